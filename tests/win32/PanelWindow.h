// The running panel, found from another process by its caption.
#pragma once

#include <windows.h>

#include <cstring>

namespace tonarium::win32 {

inline constexpr char kPanelCaption[] = "Freeware Tonarium Mixer";

// The visible top-level window whose caption starts with kPanelCaption, or null.
inline HWND FindPanel() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM result) -> BOOL {
            char text[256];
            if (!IsWindowVisible(hwnd) || !GetWindowTextA(hwnd, text, sizeof text)) return TRUE;
            if (std::strncmp(text, kPanelCaption, sizeof kPanelCaption - 1) != 0) return TRUE;
            *reinterpret_cast<HWND*>(result) = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace tonarium::win32
