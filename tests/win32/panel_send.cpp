// Acts on the running panel from another process, as the system and the
// keyboard's media keys do: posts it a window command, one of its own menu
// commands or a media key, or asks whether it is minimised.
//
// usage: win32_panel_send minimize | close | menu COMMAND | media KEY | iconic
//   COMMAND  a menu command id, decimal or 0x hex (0x1110: Sleep Timer > 15 minutes)
//   KEY      play-pause, play, pause, stop, next or previous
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
                 "usage: win32_panel_send minimize | close | menu COMMAND | media "
                 "play-pause|play|pause|stop|next|previous | iconic\n");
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
    } else if (std::strcmp(what, "minimize") == 0 && argc == 2) {
        message = WM_SYSCOMMAND;
        wParam = SC_MINIMIZE;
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
