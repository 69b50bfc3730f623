// Looks at the running panel from another process: the size of its client
// area, and whether the scale caption fits its control on one line in the
// dialog's font (8-point MS Shell Dlg, as the template asks). A missing face
// makes the system fall back to another, which shrinks the dialog and wraps
// the caption out of sight.
//
// usage: win32_panel_probe CLIENT_WIDTH CLIENT_HEIGHT
// Prints what it measured. Exit 0 when both are right, 1 when not, 2 when no
// panel is showing.
#include "PanelWindow.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tonarium::win32::kPanelCaption;

constexpr char kScaleCaption[] = "Tonarium Scale:";

BOOL CALLBACK FindScaleCaption(HWND hwnd, LPARAM found) {
    char cls[32], text[64];
    if (GetClassNameA(hwnd, cls, sizeof cls) && lstrcmpiA(cls, "Static") == 0 &&
        GetWindowTextA(hwnd, text, sizeof text) && std::strcmp(text, kScaleCaption) == 0) {
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: win32_panel_probe CLIENT_WIDTH CLIENT_HEIGHT\n");
        return 2;
    }
    const long wantWidth = std::strtol(argv[1], nullptr, 10), wantHeight = std::strtol(argv[2], nullptr, 10);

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

    HWND caption = nullptr;
    EnumChildWindows(panel, FindScaleCaption, reinterpret_cast<LPARAM>(&caption));
    if (!caption) {
        std::printf("no static control \"%s\"\n", kScaleCaption);
        return 1;
    }
    RECT box;
    GetClientRect(caption, &box);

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
    SIZE text{};
    GetTextExtentPoint32A(dc, kScaleCaption, static_cast<int>(std::strlen(kScaleCaption)), &text);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);

    // A static text wraps what is wider than its control, and the line that
    // wraps falls below it, out of sight.
    const bool fits = text.cx <= box.right && text.cy <= box.bottom;
    std::printf("\"%s\" in %s is %ldx%ld, its control %ldx%ld: %s\n", kScaleCaption, face, text.cx, text.cy, box.right,
                box.bottom, fits ? "fits" : "clipped");
    ok = ok && fits;
    return ok ? 0 : 1;
}
