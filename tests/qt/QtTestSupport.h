// Shared pieces of the Qt backend tests: a dialog that records what the
// window tells it, and showing a window the way a user would meet it.
#pragma once

#include "dialog/DialogEx.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Failures show the text rather than the bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tonarium::qt {

struct Draw {
    int id;
    int pos;  // the trackbar's position as the dialog read it in the paint
    bool operator==(const Draw&) const = default;
};

class ProbeDialog : public CDialogEx {
public:
    ProbeDialog() : CDialogEx(102) {}

    void OnCustomDraw(int id) override { draws.push_back({id, GetBackend()->GetTrackbarPos(id)}); }
    void OnClicked(int id) override {
        clicks.push_back(id);
        CDialogEx::OnClicked(id);
    }
    void OnEditChange(int id) override { editChanges.push_back(id); }
    void OnSelChange(int id) override { selChanges.push_back({id, GetBackend()->GetCurSel(id)}); }
    void OnTimer(std::uintptr_t id) override { ticks.push_back(id); }
    bool PreTranslateMessage(MSG* msg) override {
        keys.push_back(*msg);
        return false;
    }

    bool DrawnWith(int id, int pos) const {
        for (const Draw& d : draws)
            if (d.id == id && d.pos == pos) return true;
        return false;
    }

    std::vector<Draw> draws;
    std::vector<int> clicks;
    std::vector<int> editChanges;
    std::vector<Draw> selChanges;  // id and the selection the dialog saw
    std::vector<std::uintptr_t> ticks;
    std::vector<MSG> keys;
};

// Shows the window, waits until it is painted and active.
inline bool ShowActive(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A key as the window system delivers it: to the window, which hands it to
// the focused control.
inline void Press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyPress(window.windowHandle(), key, mods);
}
inline void Release(QWidget& window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyRelease(window.windowHandle(), key, mods);
}
inline void Click(QWidget& window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), key, mods);
}

}  // namespace tonarium::qt
