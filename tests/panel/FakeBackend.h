// An in-memory window for the panel: the controls of the real template, with
// the semantics a real backend must deliver, and the user's actions.
#pragma once

#include "dialog/DialogEx.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tonarium {

class FakeBackend : public DialogBackend {
public:
    struct Control {
        std::string windowClass;
        int pos = 0, min = 0, max = 100;  // a new trackbar's range, as on Windows
        int selStart = 0, selEnd = 0;
        int shownSelStart = 0, shownSelEnd = 0;  // the selection as of the last paint
        int paints = 0;
        bool paintPending = false;
        bool checked = false;
        std::string text;
        std::vector<std::string> items;
        int curSel = -1;
    };

    explicit FakeBackend(CDialogEx& dlg);
    ~FakeBackend() override;

    Control& At(int id);

    // DialogBackend
    int GetTrackbarPos(int id) override;
    void SetTrackbarPos(int id, int pos) override;
    void SetTrackbarRange(int id, int min, int max) override;
    void SetTrackbarSelection(int id, int start, int end) override;
    void RedrawNow(int id) override;
    bool IsChecked(int id) override;
    void SetCheck(int id, bool checked) override;
    void AddString(int id, const std::string& text) override;
    int SelectString(int id, const std::string& prefix) override;
    int GetCurSel(int id) override;
    void SetDlgItemInt(int id, unsigned value) override;
    int GetDlgItemInt(int id) override;
    std::string GetDlgItemText(int id) override { return Expect(id, "Edit").text; }
    void SetDlgItemText(int id, const std::string& text) override;
    void SetLabelOf(int id, const std::string& text) override { labelOf[id] = text; }
    void SetWindowText(const std::string& text) override;
    void SetProgressPos(int id, int permille) override;
    void SetTimer(std::uintptr_t id, unsigned periodMs) override;
    void KillTimer(std::uintptr_t id) override;
    bool OpenUrl(const std::string& url) override;
    void SetIcon(bool big) override;
    void EndDialog(int result) override;
    std::string AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                            const std::string& folder) override;
    void ShowMessage(const std::string& text, bool error) override;
    void Post(std::function<void()> task) override;
    void BringToFront() override;
    bool IsKeyDown(unsigned vk) override;
    std::optional<WindowPlace> GetWindowPlace() override { return place; }
    void PlaceWindow(const std::optional<WindowPlace>& asked) override { placeAsks.push_back(asked); }

    // The user's side.
    void Drag(int id, int pos);                  // moves a thumb; the drag lasts until all has painted
    void Click(int id);                          // an auto check box toggles itself first
    void Type(int id, const std::string& text);  // the edit's text becomes `text`
    void Choose(int id, int index);              // picks a list entry
    bool Key(unsigned message, unsigned vk);     // returns whether the panel consumed it
    void Tick(std::uintptr_t id);                // one timer message, whatever the clock

    // The event loop. A position set from code only invalidates the trackbar,
    // as on the real windows; Pump runs what the next pass would: the posted
    // tasks, then the waiting paints, in order. RedrawNow still paints at once.
    // While not `shown` (minimised, unmapped) nothing paints.
    void Pump();
    // Runs the loop for `ms` of the fake's own clock: the timers fire at their
    // periods, with the paints they cause before the next one.
    void Elapse(unsigned ms);

    std::string caption;
    std::map<std::uintptr_t, unsigned> timers;  // id -> effective period
    std::vector<std::string> timerLog;          // "set <id> <requested ms>", "kill <id>"
    std::vector<std::string> urls;
    bool browser = true;      // whether OpenUrl finds one
    std::vector<bool> icons;  // big?, in call order
    std::vector<int> endResults;
    std::deque<std::string> fileAnswers;                // what the file dialogs answer, in turn; none: cancelled
    std::vector<std::string> fileAsks;                  // "open|save <title> <ext>..."
    std::vector<std::string> fileFolders;               // the folder each file dialog was to start in
    std::optional<WindowPlace> place;                   // where the window is; none: cannot be told
    std::vector<std::optional<WindowPlace>> placeAsks;  // PlaceWindow's arguments
    std::vector<std::string> messages;
    std::map<int, std::string> labelOf;  // SetLabelOf's texts, by the control they label
    bool shown = true;
    int raised = 0;               // BringToFront calls
    std::set<unsigned> keysDown;  // the modifier keys held with the keys sent

    // Runs a nested dialog's DoModal: the test plays the user there. Without
    // one, DoModal fails as a window that cannot come up does.
    static std::function<int(CDialogEx&)> modal;

private:
    Control& Expect(int id, const char* windowClass);
    void Invalidate(int id);
    void Paint(int id);

    CDialogEx& m_dlg;
    std::map<int, Control> m_controls;
    std::vector<int> m_pending;
    std::mutex m_postedMutex;
    std::vector<std::function<void()>> m_posted;
    std::uint64_t m_now = 0;
    std::map<std::uintptr_t, std::uint64_t> m_due;  // id -> next tick on the fake clock
};

}  // namespace tonarium
