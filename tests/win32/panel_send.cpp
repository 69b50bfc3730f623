// Acts on the running panel from another process, as the system and the
// keyboard's media keys do: posts it a window command, one of its own menu
// commands or a media key, or asks whether it is minimised.
//
// usage: win32_panel_send minimize | restore | close | menu COMMAND | media KEY | iconic | move X Y | place |
//                         centred
//   COMMAND  a menu command id, decimal or 0x hex (0x1110: Sleep Timer > 15 minutes)
//   KEY      play-pause, play, pause, stop, next or previous
//   move     puts the window's top-left corner at X,Y, as a drag of its caption does
//   place    prints "X Y", where its top-left corner is
//   centred  prints "X Y", where its top-left corner is when centred on the work area
// Exit 0 when posted (iconic: when minimised), 1 when not minimised, 2 when no
// panel is showing or the arguments are wrong.
#include "PanelWindow.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: win32_panel_send minimize | restore | close | menu COMMAND | media "
                 "play-pause|play|pause|stop|next|previous | iconic | move X Y | place | centred\n");
    return 2;
}

int AppCommand(const char* key) {
    static const struct {
        const char* name;
        int command;
    } kKeys[] = {
        {"play-pause", APPCOMMAND_MEDIA_PLAY_PAUSE}, {"play", APPCOMMAND_MEDIA_PLAY},
        {"pause", APPCOMMAND_MEDIA_PAUSE},           {"stop", APPCOMMAND_MEDIA_STOP},
        {"next", APPCOMMAND_MEDIA_NEXTTRACK},        {"previous", APPCOMMAND_MEDIA_PREVIOUSTRACK},
    };
    for (const auto& k : kKeys)
        if (std::strcmp(k.name, key) == 0) return k.command;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* what = argv[1];
    const char* arg = argc > 2 ? argv[2] : nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    HWND panel = tonarium::win32::FindPanel();
    if (std::strcmp(what, "iconic") == 0 && argc == 2) {
        if (!panel) return 2;
        return IsIconic(panel) ? 0 : 1;
    } else if (std::strcmp(what, "place") == 0 && argc == 2) {
        RECT rect;
        if (!panel || !GetWindowRect(panel, &rect)) return 2;
        std::printf("%ld %ld\n", rect.left, rect.top);
        return 0;
    } else if (std::strcmp(what, "centred") == 0 && argc == 2) {
        RECT rect, work;
        if (!panel || !GetWindowRect(panel, &rect) || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return 2;
        std::printf("%ld %ld\n", work.left + (work.right - work.left - (rect.right - rect.left)) / 2,
                    work.top + (work.bottom - work.top - (rect.bottom - rect.top)) / 2);
        return 0;
    } else if (std::strcmp(what, "move") == 0 && argc == 4) {
        if (!panel) return 2;
        const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
        return SetWindowPos(panel, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 2;
    } else if (std::strcmp(what, "minimize") == 0 && argc == 2) {
        message = WM_SYSCOMMAND;
        wParam = SC_MINIMIZE;
    } else if (std::strcmp(what, "restore") == 0 && argc == 2) {
        message = WM_SYSCOMMAND;
        wParam = SC_RESTORE;
    } else if (std::strcmp(what, "close") == 0 && argc == 2) {
        message = WM_CLOSE;
    } else if (std::strcmp(what, "menu") == 0 && argc == 3) {
        message = WM_SYSCOMMAND;
        wParam = std::strtoul(arg, nullptr, 0);
    } else if (std::strcmp(what, "media") == 0 && argc == 3 && AppCommand(arg) >= 0) {
        // As a key's DefWindowProc sends it: from the keyboard, to this window.
        message = WM_APPCOMMAND;
        wParam = reinterpret_cast<WPARAM>(panel);
        lParam = MAKELPARAM(0, FAPPCOMMAND_KEY | AppCommand(arg));
    } else {
        return Usage();
    }
    if (!panel) {
        std::fprintf(stderr, "win32_panel_send: no window whose caption starts with \"%s\"\n",
                     tonarium::win32::kPanelCaption);
        return 2;
    }
    if (!PostMessageA(panel, message, wParam, lParam)) {
        std::fprintf(stderr, "win32_panel_send: PostMessage failed (error %lu)\n", GetLastError());
        return 2;
    }
    return 0;
}
