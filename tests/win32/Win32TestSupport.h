// Shared pieces of the Win32 tests, which run under Wine.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tonarium::win32 {

// Registers the common controls, as the program does at start-up, and tells
// whether windows can be made at all (Wine needs a display).
inline bool HaveDisplay() {
    static const bool have = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        if (probe) DestroyWindow(probe);
        return probe != nullptr;
    }();
    return have;
}

// Everything the thread's queue holds now, paints included: PeekMessage
// hands out WM_PAINT once nothing else waits.
inline void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Finds the dialog (a message box, a common dialog) titled `title` that a
// call on this thread shows, from a thread of its own, and hands it to `use`
// there; gives up after ten seconds.
class DialogWatcher {
public:
    DialogWatcher(const std::wstring& title, std::function<void(HWND)> use)
        : m_thread([this, title, use = std::move(use)] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (std::chrono::steady_clock::now() < deadline) {
                  if (HWND dialog = FindWindowW(L"#32770", title.c_str()); dialog && IsWindowVisible(dialog)) {
                      found = true;
                      use(dialog);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~DialogWatcher() { m_thread.join(); }
    std::atomic<bool> found{false};

private:
    std::thread m_thread;
};

// A button of a dialog on another thread, pressed as a click would press it.
inline void PressDialogButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace tonarium::win32
