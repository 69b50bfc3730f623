// The panel moved to screens of other DPIs, as the system tells a window
// aware of each monitor's DPI: WM_GETDPISCALEDSIZE asks for the size it
// needs there, WM_DPICHANGED hands it the new DPI and a rectangle. Wine has a
// single DPI for all screens and sends neither, so the tests send them.
#include "dialog/DialogTemplate.h"
#include "res/resource.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tonarium::win32 {

namespace {

class PanelTemplateDialog : public CDialogEx {
public:
    PanelTemplateDialog() : CDialogEx(IDD_TONARIUM_DIALOG) {}
    void OnOK() override {}
};

struct ControlState {
    RECT rect;        // in the dialog's client coordinates
    LONG fontHeight;  // the font the control draws its text in
    bool combo;       // a combo box, whose height its font decides
    bool operator==(const ControlState& o) const { return EqualRect(&rect, &o.rect) && fontHeight == o.fontHeight; }
};

struct Layout {
    SIZE client;
    std::vector<ControlState> controls;  // in template order
};

LOGFONTA FontOf(HWND window) {
    LOGFONTA lf{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return lf;
}

Layout Measure(HWND dialog) {
    Layout layout;
    RECT client;
    GetClientRect(dialog, &client);
    layout.client = {client.right, client.bottom};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        ControlState c{};
        GetWindowRect(child, &c.rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
        c.fontHeight = FontOf(child).lfHeight;
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        c.combo = lstrcmpiA(cls, "ComboBox") == 0;
        layout.controls.push_back(c);
    }
    return layout;
}

// Whether the text of a static control fits it, line by line, in its own font.
bool CaptionFits(HWND control) {
    char text[256] = "";
    GetWindowTextA(control, text, sizeof text);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT need{0, 0, 0, 0};
    DrawTextA(dc, text, -1, &need, DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT box;
    GetClientRect(control, &box);
    return need.right <= box.right && need.bottom <= box.bottom;
}

std::vector<bool> CaptionsFit(HWND dialog) {
    std::vector<bool> fits;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(child, cls, sizeof cls);
        fits.push_back(lstrcmpiA(cls, "Static") != 0 || CaptionFits(child));
    }
    return fits;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

class Win32Dpi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        ASSERT_TRUE(ui.Create(nullptr));
        Pump();
        startDpi = GetDpiForWindow(ui.Hwnd());
        ASSERT_GT(startDpi, 0u);
        start = Measure(ui.Hwnd());
        ASSERT_EQ(start.controls.size(), TonariumDialogTemplate().controls.size());
    }

    // The way the system moves a window to a screen of `dpi`: it asks the
    // size, then suggests a rectangle of that size on the new screen.
    RECT MoveTo(unsigned dpi, POINT at = {40, 30}) {
        SIZE size{};
        EXPECT_TRUE(SendMessageA(ui.Hwnd(), WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)));
        RECT suggested{at.x, at.y, at.x + size.cx, at.y + size.cy};
        SendMessageA(ui.Hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        Pump();
        return suggested;
    }

    PanelTemplateDialog dialog;
    Win32Dialog ui{dialog};
    unsigned startDpi = 0;
    Layout start;
};

}  // namespace

// The manifest asks for each monitor's own DPI, so that the system sends the
// panel WM_DPICHANGED instead of stretching its pixels on another screen;
// systems before per-monitor awareness read the older setting. Read here as
// the system reads them, from the program's activation context.
TEST(Win32DpiAwareness, ProgramFollowsEachMonitorsDpi) {
    auto setting = [](const wchar_t* ns, const wchar_t* name) {
        wchar_t value[64] = L"";
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, nullptr, ns, name, value, std::size(value), &written)) return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
              L"PerMonitorV2, system");
    EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"true");
    // Wine 8 knows per-monitor awareness of the first version only.
    if (IsValidDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        EXPECT_TRUE(
            AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    }
}

// Laid out again from the template at every move, never scaled from the last
// layout: back on a screen it was on, every control is where it was to the
// pixel, however often it went back and forth; at the DPI it was created at,
// that is exactly where the dialog manager put it.
TEST_F(Win32Dpi, MovesBackAndForthWithoutDrift) {
    const std::vector<unsigned> dpis = {144, 120, 192, startDpi, 144, 120, 192, startDpi, 96, 144, 96};
    std::vector<std::pair<unsigned, Layout>> seen = {{startDpi, start}};
    for (unsigned dpi : dpis) {
        SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
        MoveTo(dpi);
        const Layout now = Measure(ui.Hwnd());
        bool compared = false;
        for (const auto& [earlierDpi, earlier] : seen) {
            if (earlierDpi != dpi) continue;
            compared = true;
            EXPECT_EQ(now.client.cx, earlier.client.cx);
            EXPECT_EQ(now.client.cy, earlier.client.cy);
            ASSERT_EQ(now.controls.size(), earlier.controls.size());
            for (std::size_t i = 0; i < now.controls.size(); ++i)
                EXPECT_EQ(now.controls[i], earlier.controls[i])
                    << "control " << i << ": " << Describe(now.controls[i].rect) << ", font "
                    << now.controls[i].fontHeight << "; was " << Describe(earlier.controls[i].rect) << ", font "
                    << earlier.controls[i].fontHeight;
            break;
        }
        if (!compared) seen.emplace_back(dpi, now);
    }
}

// At each DPI: the font at 8 points for it in the same face, the window
// where the system suggested and of the size it was asked for, every control
// near its place scaled by the ratio of the DPIs and inside the client area,
// and every caption that fitted at the start fitting still.
TEST_F(Win32Dpi, ScalesTheFontAndEveryControlWithTheDpi) {
    const LOGFONTA startFont = FontOf(ui.Hwnd());
    const std::vector<bool> startFits = CaptionsFit(ui.Hwnd());
    for (unsigned dpi : {120u, 144u, 168u, 192u, 240u, 96u}) {
        SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
        const RECT suggested = MoveTo(dpi, {70 + static_cast<LONG>(dpi), 20});
        RECT window;
        GetWindowRect(ui.Hwnd(), &window);
        EXPECT_TRUE(EqualRect(&window, &suggested)) << Describe(window) << " for " << Describe(suggested);

        const LOGFONTA font = FontOf(ui.Hwnd());
        EXPECT_EQ(font.lfHeight, -MulDiv(8, static_cast<int>(dpi), 72));
        EXPECT_STREQ(font.lfFaceName, startFont.lfFaceName);

        const Layout now = Measure(ui.Hwnd());
        const double scale = static_cast<double>(dpi) / startDpi;
        // The base units are whole pixels, taken from the font's letters:
        // the layout follows the DPI to within their rounding.
        auto follows = [scale](LONG got, LONG was) { return std::abs(got - was * scale) <= 2 + 0.07 * was * scale; };
        EXPECT_TRUE(follows(now.client.cx, start.client.cx)) << now.client.cx << " from " << start.client.cx;
        EXPECT_TRUE(follows(now.client.cy, start.client.cy)) << now.client.cy << " from " << start.client.cy;
        const std::vector<bool> fits = CaptionsFit(ui.Hwnd());
        for (std::size_t i = 0; i < now.controls.size(); ++i) {
            const RECT& r = now.controls[i].rect;
            const RECT& was = start.controls[i].rect;
            SCOPED_TRACE("control " + std::to_string(i) + " at " + Describe(r) + ", was " + Describe(was));
            if (start.controls[i].fontHeight != 0) {  // a trackbar draws no text and has no font
                EXPECT_EQ(now.controls[i].fontHeight, font.lfHeight);
            }
            EXPECT_TRUE(follows(r.left, was.left) && follows(r.top, was.top));
            EXPECT_TRUE(follows(r.right - r.left, was.right - was.left));
            if (!now.controls[i].combo) {
                EXPECT_TRUE(follows(r.bottom - r.top, was.bottom - was.top));
            }
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= now.client.cx && r.bottom <= now.client.cy);
            if (startFits[i]) {
                EXPECT_TRUE(fits[i]) << "its caption no longer fits";
            }
        }
    }
}

// A system that does not ask the size first suggests the old window scaled
// by the ratio of the DPIs, which may fall short of what the template needs
// in the new font: the window grows, from the suggested top left, until
// nothing is cut off.
TEST_F(Win32Dpi, ShortSuggestionGrowsToHoldTheTemplate) {
    MoveTo(144);
    const Layout wanted = Measure(ui.Hwnd());
    RECT window;
    GetWindowRect(ui.Hwnd(), &window);
    MoveTo(startDpi);

    // Short of the window the template needs at 144 dpi, whatever the frame's
    // metrics make of a scaled one.
    RECT suggested{100, 50, 100 + (window.right - window.left) - 30, 50 + (window.bottom - window.top) - 20};
    SendMessageA(ui.Hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    GetWindowRect(ui.Hwnd(), &window);
    EXPECT_EQ(window.left, suggested.left);
    EXPECT_EQ(window.top, suggested.top);
    // Laid out as at 144 dpi, and holding every control. (The client need not
    // equal the one the system's own size gave: Wine's frame at 144 dpi is
    // not the one AdjustWindowRectExForDpi reckons with.)
    const Layout now = Measure(ui.Hwnd());
    for (std::size_t i = 0; i < now.controls.size(); ++i) {
        EXPECT_EQ(now.controls[i], wanted.controls[i]) << i;
        EXPECT_TRUE(now.controls[i].rect.right <= now.client.cx && now.controls[i].rect.bottom <= now.client.cy)
            << i << " at " << Describe(now.controls[i].rect) << " is cut off";
    }
    EXPECT_GT(window.bottom - window.top, suggested.bottom - suggested.top) << "the window did not grow";

    // A larger one is taken as it is.
    suggested = {60, 40, 60 + (window.right - window.left) + 24, 40 + (window.bottom - window.top) + 16};
    SendMessageA(ui.Hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    GetWindowRect(ui.Hwnd(), &window);
    EXPECT_TRUE(EqualRect(&window, &suggested)) << Describe(window) << " for " << Describe(suggested);
}

}  // namespace tonarium::win32
