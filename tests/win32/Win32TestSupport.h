// Shared pieces of the Win32 tests, which run under Wine.
#pragma once

#include <windows.h>
#include <commctrl.h>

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

}  // namespace tonarium::win32
