// What every window backend must deliver to the dialog, written once as a
// table of cases and run on each backend through a small harness that
// creates the window, runs its event loop and acts as the user.
#pragma once

#include "dialog/DialogEx.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tonarium::contract {

enum class Ev { Draw, Click, Edit, Sel, Timer };

struct Event {
    Ev kind;
    int id;
    int value;  // what the handler read back: position, check state, integer, selection
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    static const char* const names[] = {"Draw", "Click", "Edit", "Sel", "Timer"};
    return os << names[static_cast<int>(e.kind)] << '(' << e.id << ", " << e.value << ')';
}

// Logs every handler call with the control state the handler sees.
class RecordingDialog : public CDialogEx {
public:
    RecordingDialog() : CDialogEx(IDD_TONARIUM_DIALOG) {}

    void OnCustomDraw(int id) override { log.push_back({Ev::Draw, id, GetBackend()->GetTrackbarPos(id)}); }
    void OnClicked(int id) override { log.push_back({Ev::Click, id, id > IDCANCEL ? GetBackend()->IsChecked(id) : 0}); }
    void OnEditChange(int id) override { log.push_back({Ev::Edit, id, GetBackend()->GetDlgItemInt(id)}); }
    void OnSelChange(int id) override { log.push_back({Ev::Sel, id, GetBackend()->GetCurSel(id)}); }
    void OnTimer(std::uintptr_t id) override { log.push_back({Ev::Timer, static_cast<int>(id), 0}); }

    std::vector<Event> Take() { return std::exchange(log, {}); }
    // Everything but paints, which a real window may add whenever it likes.
    std::vector<Event> TakeNotifications() {
        std::vector<Event> v;
        for (const Event& e : Take())
            if (e.kind != Ev::Draw) v.push_back(e);
        return v;
    }
    bool Drawn(int id, int pos) const {
        for (const Event& e : log)
            if (e.kind == Ev::Draw && e.id == id && e.value == pos) return true;
        return false;
    }

    std::vector<Event> log;
};

// One backend's window on the panel's template, shown and painted once.
class Harness {
public:
    virtual ~Harness() = default;
    virtual DialogBackend& Window() = 0;
    // Lets the event loop do what it has to do now: waiting paints included.
    virtual void Pump() = 0;
    // Runs the event loop for about `ms`; returns the milliseconds that passed.
    virtual long RunFor(int ms) = 0;
    // The user clicks a button with the mouse.
    virtual void UserClick(int id) = 0;
    // The user steps a closed list one entry down with the keyboard.
    virtual void UserSelectNext(int id) = 0;

    // Pumps until `done`, for at most a second of real time.
    bool PumpUntil(const std::function<bool()>& done);
};

struct Case {
    const char* name;
    void (*run)(Harness&, RecordingDialog&);
};
const std::vector<Case>& Cases();

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Each backend derives its fixture from this, makes its harness, and
// instantiates the fixture over Cases().
class BackendContract : public ::testing::TestWithParam<Case> {
protected:
    virtual std::unique_ptr<Harness> MakeHarness(RecordingDialog& recorder) = 0;

    void SetUp() override {
        harness = MakeHarness(dialog);
        if (!harness) return;  // the backend failed to come up; it said why
        harness->Pump();       // the first paint of every control
        dialog.log.clear();
    }
    void RunCase() {
        if (harness) GetParam().run(*harness, dialog);
    }

    RecordingDialog dialog;
    std::unique_ptr<Harness> harness;
};

}  // namespace tonarium::contract

// Declares the contract's test over a fixture derived from BackendContract.
#define TONARIUM_BACKEND_CONTRACT(Prefix, Fixture)                                                \
    TEST_P(Fixture, Holds) { RunCase(); }                                                         \
    INSTANTIATE_TEST_SUITE_P(Prefix, Fixture, ::testing::ValuesIn(::tonarium::contract::Cases()), \
                             ::tonarium::contract::CaseName)
