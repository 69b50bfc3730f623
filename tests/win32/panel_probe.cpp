// Looks at the running panel from another process: the size of its client
// area, and whether each static text fits its control, line by line, in the
// dialog's font (8-point MS Shell Dlg, as the template asks). A missing face
// makes the system fall back to another, which shrinks the dialog; a caption
// wider than its control wraps, and the line that wraps falls out of sight.
// It also checks that every control lies inside the client area. It measures
// in pixels at the screen's DPI, as the panel lays itself out.
//
// usage: win32_panel_probe CLIENT_WIDTH CLIENT_HEIGHT
// Prints what it measured. Exit 0 when all is right, 1 when not, 2 when no
// panel is showing.
#include "PanelWindow.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tonarium::win32::kPanelCaption;

BOOL CALLBACK CollectChildren(HWND hwnd, LPARAM found) {
    if (GetParent(hwnd) == GetAncestor(hwnd, GA_ROOT)) reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectStatics(HWND hwnd, LPARAM found) {
    char cls[32];
    if (GetClassNameA(hwnd, cls, sizeof cls) && lstrcmpiA(cls, "Static") == 0)
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
    return TRUE;
}

// The widest line and the height of all lines of `text` in the font selected into `dc`.
SIZE Extent(HDC dc, const std::string& text) {
    SIZE all{0, 0};
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        SIZE size{};
        GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
        if (size.cx > all.cx) all.cx = size.cx;
        all.cy += size.cy;
        if (end == std::string::npos) return all;
        from = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: win32_panel_probe CLIENT_WIDTH CLIENT_HEIGHT\n");
        return 2;
    }
    const long wantWidth = std::strtol(argv[1], nullptr, 10), wantHeight = std::strtol(argv[2], nullptr, 10);

    // A process unaware of the DPI sees other windows scaled to 96 dpi.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
    HWND panel = tonarium::win32::FindPanel();
    if (!panel) {
        std::printf("no window whose caption starts with \"%s\"\n", kPanelCaption);
        return 2;
    }
    bool ok = true;
    RECT client;
    GetClientRect(panel, &client);
    std::printf("client area %ldx%ld, expected %ldx%ld\n", client.right, client.bottom, wantWidth, wantHeight);
    ok = ok && client.right == wantWidth && client.bottom == wantHeight;

    // A control reaching past the client area is cut off there.
    std::vector<HWND> children;
    EnumChildWindows(panel, CollectChildren, reinterpret_cast<LPARAM>(&children));
    for (HWND control : children) {
        RECT r;
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
        if (r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) continue;
        std::printf("control %d at %ld,%ld %ldx%ld reaches past the client area\n", GetDlgCtrlID(control), r.left,
                    r.top, r.right - r.left, r.bottom - r.top);
        ok = false;
    }

    std::vector<HWND> statics;
    EnumChildWindows(panel, CollectStatics, reinterpret_cast<LPARAM>(&statics));
    if (statics.empty()) {
        std::printf("no static texts in the panel\n");
        return 1;
    }

    // The dialog's own font handle lives in its process; the same request
    // here resolves to the same face.
    HDC dc = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    auto makeFont = [height](const char* face) {
        return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    };
    char face[LF_FACESIZE] = "";
    HFONT font = makeFont("Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, old);
    DeleteObject(font);
    // Without it the system names the face it fell back to.
    if (std::strcmp(face, "Tahoma") != 0) {
        std::printf("no Tahoma: the dialog font falls back to %s\n", face);
        ok = false;
    }

    font = makeFont("MS Shell Dlg");
    old = SelectObject(dc, font);
    GetTextFaceA(dc, sizeof face, face);
    // A static text wraps what is wider than its control, and the line that
    // wraps falls below it, out of sight.
    for (HWND control : statics) {
        char text[256] = "";
        GetWindowTextA(control, text, sizeof text);
        RECT box;
        GetClientRect(control, &box);
        const SIZE need = Extent(dc, text);
        const bool fits = need.cx <= box.right && need.cy <= box.bottom;
        std::string shown = text;
        for (char& c : shown)
            if (c == '\n') c = '|';
        std::printf("\"%s\" in %s is %ldx%ld, its control %ldx%ld: %s\n", shown.c_str(), face, need.cx, need.cy,
                    box.right, box.bottom, fits ? "fits" : "clipped");
        ok = ok && fits;
    }
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return ok ? 0 : 1;
}
