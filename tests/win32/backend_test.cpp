// The Win32 backend on the real dialog, created from the program's own
// resources: what each control operation delivers to the dialog's handlers,
// and when.
#include "dialog/DialogTemplate.h"
#include "panel/BeatRateDialog.h"
#include "platform/WideText.h"
#include "res/resource.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tonarium::win32 {

namespace {

enum class Ev { Draw, Click, Edit, Sel, Timer, Key, Media };

struct Event {
    Ev kind;
    int id;
    int value;  // what the handler read back: position, check state, integer, selection, key; the media key
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    static const char* const names[] = {"Draw", "Click", "Edit", "Sel", "Timer", "Key", "Media"};
    return os << names[static_cast<int>(e.kind)] << '(' << e.id << ", " << e.value << ')';
}

// Logs every handler call with the control state the handler sees.
class RecordingDialog : public CDialogEx {
public:
    RecordingDialog() : CDialogEx(IDD_TONARIUM_DIALOG) {}

    std::vector<Event> log;

    void OnCustomDraw(int id) override { log.push_back({Ev::Draw, id, GetBackend()->GetTrackbarPos(id)}); }
    void OnClicked(int id) override {
        log.push_back({Ev::Click, id, id > IDCANCEL ? GetBackend()->IsChecked(id) : 0});
        CDialogEx::OnClicked(id);
    }
    void OnEditChange(int id) override { log.push_back({Ev::Edit, id, GetBackend()->GetDlgItemInt(id)}); }
    void OnSelChange(int id) override { log.push_back({Ev::Sel, id, GetBackend()->GetCurSel(id)}); }
    void OnTimer(std::uintptr_t id) override { log.push_back({Ev::Timer, static_cast<int>(id), 0}); }
    bool PreTranslateMessage(MSG* msg) override {
        if (msg->message != WM_KEYDOWN || msg->wParam != 'G') return false;
        log.push_back({Ev::Key, 0, 'G'});
        return true;
    }
    void OnMediaKey(MediaKey key) override { log.push_back({Ev::Media, 0, static_cast<int>(key)}); }
    void OnActivate(bool active) override { activations.push_back(active); }
    std::vector<bool> activations;
    void OnOK() override {}  // as the panel: Enter leaves it open

    std::vector<Event> Take() { return std::exchange(log, {}); }
};

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        ASSERT_TRUE(ui.Create(nullptr));
        Pump();  // the first paint of every control
        dialog.log.clear();
    }
    HWND Item(int id) const { return GetDlgItem(ui.Hwnd(), id); }

    RecordingDialog dialog;
    Win32Dialog ui{dialog};
};

// The live window against the template text the other backends lay out from:
// same controls in the same order, classes, texts, tab stops and places.
TEST_F(Win32Backend, DialogMatchesItsTemplate) {
    const DlgTemplate& t = TonariumDialogTemplate();
    ASSERT_EQ(t.controls.size(), 48u);

    char text[256];
    GetWindowTextA(ui.Hwnd(), text, sizeof text);
    EXPECT_STREQ(text, "Tonarium Mixer");
    const LONG style = GetWindowLongA(ui.Hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(GetWindowLongA(ui.Hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT client, size{0, 0, t.cx, t.cy};
    GetClientRect(ui.Hwnd(), &client);
    MapDialogRect(ui.Hwnd(), &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    HWND child = GetWindow(ui.Hwnd(), GW_CHILD);
    for (const DlgControl& c : t.controls) {
        SCOPED_TRACE("control " + std::to_string(c.id) + " \"" + c.text + "\"");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        GetClassNameA(child, text, sizeof text);
        EXPECT_EQ(lstrcmpiA(text, c.windowClass.c_str()), 0) << text;
        if (c.windowClass != "ComboBox") {
            GetWindowTextA(child, text, sizeof text);
            EXPECT_EQ(text, c.text);
        }
        const LONG cs = GetWindowLongA(child, GWL_STYLE);
        EXPECT_EQ((cs & WS_TABSTOP) != 0, c.Has("WS_TABSTOP"));
        EXPECT_EQ((cs & WS_GROUP) != 0, c.Has("WS_GROUP"));
        EXPECT_TRUE(cs & WS_VISIBLE);

        // The dialog manager converts the origin and the size, each rounded on its own.
        RECT at{c.x, c.y, 0, 0}, extent{0, 0, c.cx, c.cy}, got;
        MapDialogRect(ui.Hwnd(), &at);
        MapDialogRect(ui.Hwnd(), &extent);
        GetWindowRect(child, &got);
        MapWindowPoints(nullptr, ui.Hwnd(), reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, at.left);
        EXPECT_EQ(got.top, at.top);
        EXPECT_EQ(got.right - got.left, extent.right);
        if (c.windowClass != "ComboBox") {  // a combo box's height in the template is its dropped list's
            EXPECT_EQ(got.bottom - got.top, extent.bottom);
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
}

// What the contract cannot see from outside: the selection reaches the
// trackbar itself, and a user's move reports through the paint as well.
TEST_F(Win32Backend, TrackbarKeepsSelectionAndPaintsUserMoves) {
    ui.SetTrackbarRange(IDC_ECHO_DELAY, 1, 1000);
    ui.SetTrackbarSelection(IDC_ECHO_DELAY, 400, 1000);
    EXPECT_EQ(SendMessageA(Item(IDC_ECHO_DELAY), TBM_GETSELSTART, 0, 0), 400);
    EXPECT_EQ(SendMessageA(Item(IDC_ECHO_DELAY), TBM_GETSELEND, 0, 0), 1000);

    SendMessageA(Item(IDC_TONE_1), WM_KEYDOWN, VK_END, 0);
    Pump();
    const std::vector<Event> log = dialog.Take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (Event{Ev::Draw, IDC_TONE_1, 100}));  // the default range 0..100
}

TEST_F(Win32Backend, EditTakesTheWholeUnsignedRange) {
    ui.SetDlgItemInt(IDC_FREQ_9, 4000000000u);
    char text[16];
    GetDlgItemTextA(ui.Hwnd(), IDC_FREQ_9, text, sizeof text);
    EXPECT_STREQ(text, "4000000000");
}

// The system's sort, unlike Qt's, ranks "[1] b" before "[10] c"; the panel's
// scale names never meet the difference.
TEST_F(Win32Backend, ComboSortsAsTheSystemDoes) {
    for (const char* s : {"[2] b", "[10] c", "[1] a", "[1] b"}) ui.AddString(IDC_SCALE, s);
    std::vector<std::string> items;
    for (int i = 0; i < 4; ++i) {
        char text[16];
        SendMessageA(Item(IDC_SCALE), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"[1] a", "[1] b", "[10] c", "[2] b"}));
}

// The caption under a fader, rewritten by the control it labels: the static
// just above it in the template, not another one.
TEST_F(Win32Backend, LabelOfAControlIsItsCaption) {
    auto texts = [&] {
        std::vector<std::string> v;
        for (HWND w = GetWindow(ui.Hwnd(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
            char text[64] = "";
            GetWindowTextA(w, text, sizeof text);
            v.emplace_back(text);
        }
        return v;
    };
    std::vector<std::string> expected = texts();
    const auto white = std::find(expected.begin(), expected.end(), "White\nNoise");
    ASSERT_NE(white, expected.end());
    *white = "Pink\nNoise";
    ui.SetLabelOf(IDC_WHITE_NOISE, "Pink\nNoise");
    EXPECT_EQ(texts(), expected);
}

TEST_F(Win32Backend, IconFromTheIconGroup) {
    ui.SetIcon(true);
    ui.SetIcon(false);
    const LRESULT big = SendMessageA(ui.Hwnd(), WM_GETICON, ICON_BIG, 0);
    EXPECT_NE(big, 0);
    EXPECT_EQ(SendMessageA(ui.Hwnd(), WM_GETICON, ICON_SMALL, 0), big);
    EXPECT_EQ(SendMessageA(ui.Hwnd(), WM_QUERYDRAGICON, 0, 0), big);

    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bm{};
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, size);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(static_cast<HICON>(icon));
    }
}

// The manifest selects the version 6 controls (a wrong architecture in it
// would keep the program from starting at all) and DPI awareness; the version
// resource names the product.
TEST_F(Win32Backend, ResourcesOfTheProgram) {
    SIZE ideal{};  // a request that only version 6 buttons know
    EXPECT_TRUE(SendMessageA(Item(IDC_ARP_1), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
    EXPECT_TRUE(IsProcessDPIAware());

    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::vector<char> block(GetFileVersionInfoSizeA(path, nullptr));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, static_cast<DWORD>(block.size()), block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1u));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 0u));
    char* product = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductName",
                               reinterpret_cast<void**>(&product), &len));
    EXPECT_STREQ(product, "Tonarium Mixer");
}

// The modal loop: a modeless dialog and our own loop, which hands every
// message to PreTranslateMessage before the dialog manager sees it.
class ModalDialog : public RecordingDialog {
public:
    explicit ModalDialog(UINT ender) : m_ender(ender) {}
    bool OnInitDialog() override {
        GetBackend()->SetTimer(7, 1);
        return true;
    }
    void OnTimer(std::uintptr_t id) override {
        RecordingDialog::OnTimer(id);
        GetBackend()->KillTimer(id);
        HWND focus = GetFocus();
        HWND self = GetAncestor(focus, GA_ROOT);
        owner = GetWindow(self, GW_OWNER);
        ownerEnabled = IsWindowEnabled(owner);
        PostMessageA(focus, WM_KEYDOWN, 'G', 0);
        PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0);
        if (m_ender == WM_CLOSE)
            PostMessageA(self, WM_CLOSE, 0, 0);
        else
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    HWND owner = nullptr;
    bool ownerEnabled = true;

private:
    UINT m_ender;
};

TEST(Win32Modal, KeysPassPreTranslateAndCancelEndsTheDialog) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    HWND owner =
        CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    for (UINT ender : {UINT{WM_KEYDOWN}, UINT{WM_CLOSE}}) {
        SCOPED_TRACE(ender == WM_CLOSE ? "close box" : "Escape");
        SetActiveWindow(owner);
        ModalDialog dialog(ender);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        std::erase_if(dialog.log, [](const Event& e) { return e.kind == Ev::Draw; });
        EXPECT_EQ(
            dialog.log,
            (std::vector<Event>{{Ev::Timer, 7, 0}, {Ev::Key, 0, 'G'}, {Ev::Click, IDOK, 0}, {Ev::Click, IDCANCEL, 0}}));
        EXPECT_EQ(dialog.owner, owner);
        EXPECT_FALSE(dialog.ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(dialog.GetBackend(), nullptr);
    }
    DestroyWindow(owner);
}

// A dialog whose template is not in the program's resources never comes up:
// DoModal says why on stderr and, as a program with a window has no console,
// in a message box, in the system's words; it returns -1.
TEST(Win32Modal, DialogThatCannotComeUpSaysWhy) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    class Orphan : public CDialogEx {
    public:
        Orphan() : CDialogEx(999) {}
    } orphan;
    std::wstring shown;
    int result = 0;
    ::testing::internal::CaptureStderr();
    {
        DialogWatcher box(L"Tonarium Mixer", [&](HWND dialog) {
            wchar_t text[1024] = L"";
            GetDlgItemTextW(dialog, 0xFFFF, text, static_cast<int>(std::size(text)));  // the box's text
            shown = text;
            PressDialogButton(dialog, IDOK);
        });
        result = orphan.DoModal();
        EXPECT_TRUE(box.found) << "no message box";
    }
    const std::string reason = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(reason.find("dialog template 999"), std::string::npos) << reason;
    EXPECT_NE(reason.find("cannot show the panel"), std::string::npos) << reason;
    // The system's words for the error it names, whole; the box says the same.
    const auto number = reason.rfind("(error ");
    ASSERT_NE(number, std::string::npos) << reason;
    wchar_t system[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(std::stoul(reason.substr(number + 7))), 0, system,
                   static_cast<DWORD>(std::size(system)), nullptr);
    std::string words = platform::Utf8(system);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    EXPECT_NE(reason.find(words), std::string::npos) << reason;
    EXPECT_EQ(platform::Utf8(shown.c_str()),
              "C" + reason.substr(reason.find("cannot") + 1, reason.find('\n') - reason.find("cannot") - 1));
}

// The dialog's own menu goes after the system menu's entries, as the dialog
// gives it each time the menu opens; its commands reach OnMenuCommand, and an
// entry that only tells something is grayed.
TEST(Win32Menu, DialogEntriesJoinTheSystemMenuAndRunTheirCommands) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    class MenuDialog : public RecordingDialog {
    public:
        std::vector<MenuItem> GetMenuItems() override {
            return {{0x1050, "Timeline: step 1 of 2, 3 min left", false, {}, false},
                    {0x1010, "Open Mix...", false, {}},
                    {},
                    {0, "Sleep Timer", false, {{0x1100, "Off", !running, {}}, {0x1110, "15 minutes", running, {}}}}};
        }
        void OnMenuCommand(int id) override { commands.push_back(id); }
        bool running = false;
        std::vector<int> commands;
    } dialog;
    Win32Dialog ui{dialog};
    ASSERT_TRUE(ui.Create(nullptr));
    HMENU menu = GetSystemMenu(ui.Hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 5);
    auto text = [](HMENU m, int pos) {
        char buffer[64] = "";
        GetMenuStringA(m, static_cast<UINT>(pos), buffer, sizeof buffer, MF_BYPOSITION);
        return std::string(buffer);
    };
    EXPECT_EQ(text(menu, count - 3), "Open Mix...");
    EXPECT_EQ(GetMenuItemID(menu, count - 3), 0x1010u);
    EXPECT_EQ(text(menu, count - 4), "Timeline: step 1 of 2, 3 min left");
    EXPECT_EQ(GetMenuState(menu, 0x1050, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED)) << "tells only";
    EXPECT_EQ(GetMenuState(menu, 0x1010, MF_BYCOMMAND) & MF_GRAYED, 0u);
    HMENU sleep = GetSubMenu(menu, count - 1);
    ASSERT_NE(sleep, nullptr);
    EXPECT_EQ(text(menu, count - 1), "Sleep Timer");
    EXPECT_EQ(GetMenuState(sleep, 0x1100, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));

    // Opening the menu again shows the state as it is then, without doubling it.
    dialog.running = true;
    SendMessageA(ui.Hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
    EXPECT_EQ(GetMenuItemCount(menu), count);
    sleep = GetSubMenu(menu, count - 1);
    EXPECT_EQ(GetMenuState(sleep, 0x1110, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(sleep, 0x1100, MF_BYCOMMAND) & MF_CHECKED, 0u);

    SendMessageA(ui.Hwnd(), WM_SYSCOMMAND, 0x1110, 0);
    SendMessageA(ui.Hwnd(), WM_SYSCOMMAND, 0x1010 | 0x3, 0);  // the low bits are the system's
    SendMessageA(ui.Hwnd(), WM_COMMAND, 0x1100, 0);
    EXPECT_EQ(dialog.commands, (std::vector<int>{0x1110, 0x1010, 0x1100}));
    ui.Destroy();
}

// A media key reaches the dialog once, whether sent to the dialog or to the
// control that has the focus (whose DefWindowProc passes it up), and is
// answered as handled; any other command is left to the system.
TEST_F(Win32Backend, MediaKeysReachTheDialogOnceFromAnyControl) {
    const std::pair<int, MediaKey> keys[] = {
        {APPCOMMAND_MEDIA_PLAY_PAUSE, MediaKey::PlayPause}, {APPCOMMAND_MEDIA_PLAY, MediaKey::Play},
        {APPCOMMAND_MEDIA_PAUSE, MediaKey::Pause},          {APPCOMMAND_MEDIA_STOP, MediaKey::Stop},
        {APPCOMMAND_MEDIA_NEXTTRACK, MediaKey::Next},       {APPCOMMAND_MEDIA_PREVIOUSTRACK, MediaKey::Previous},
    };
    const int others[] = {APPCOMMAND_VOLUME_UP, APPCOMMAND_BROWSER_BACKWARD, APPCOMMAND_MEDIA_RECORD,
                          APPCOMMAND_MEDIA_CHANNEL_UP};
    // 0: the dialog itself.
    for (int target : {0, IDC_FREQ_1, IDC_TONE_1, IDC_SCALE, IDC_ARP_1}) {
        SCOPED_TRACE("sent to control " + std::to_string(target));
        HWND to = ui.Hwnd();
        if (target) {
            SetFocus(Item(target));
            ASSERT_EQ(GetFocus(), Item(target));
            to = GetFocus();
        }
        for (auto [command, key] : keys) {
            SCOPED_TRACE("command " + std::to_string(command));
            const LRESULT result =
                SendMessageW(to, WM_APPCOMMAND, reinterpret_cast<WPARAM>(to), MAKELPARAM(0, FAPPCOMMAND_KEY | command));
            EXPECT_EQ(dialog.Take(), (std::vector<Event>{{Ev::Media, 0, static_cast<int>(key)}}));
            if (!target) {
                EXPECT_EQ(result, TRUE);
            }
        }
        for (int command : others) {
            SCOPED_TRACE("command " + std::to_string(command));
            const LRESULT result =
                SendMessageW(to, WM_APPCOMMAND, reinterpret_cast<WPARAM>(to), MAKELPARAM(0, FAPPCOMMAND_KEY | command));
            EXPECT_EQ(dialog.Take(), std::vector<Event>{});
            EXPECT_EQ(result, 0);
        }
    }
}

// A message box is titled with the program's name, not the panel's long
// caption, and comes up over the middle of the dialog that owns it.
TEST_F(Win32Backend, MessageIsTitledWithTheProgramsNameOverItsDialog) {
    SetWindowPos(ui.Hwnd(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ui.SetWindowText("Freeware Tonarium Mixer - a caption far too long for the title of a message box");
    static HWND owner;
    static char title[128];
    static char text[128];
    static RECT box;
    owner = ui.Hwnd();
    title[0] = text[0] = '\0';
    box = {};
    // Runs inside the message box's own loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND active = GetActiveWindow();
        if (!active || active == owner) return;
        KillTimer(nullptr, id);
        GetWindowTextA(active, title, sizeof title);
        GetDlgItemTextA(active, 0xFFFF, text, sizeof text);  // the message's static text
        GetWindowRect(active, &box);
        PostMessageA(active, WM_COMMAND, IDOK, 0);
    });
    ui.ShowMessage("The setting is not kept.", true);
    KillTimer(nullptr, timer);
    EXPECT_STREQ(title, "Tonarium Mixer");
    EXPECT_STREQ(text, "The setting is not kept.");
    RECT panel;
    GetWindowRect(ui.Hwnd(), &panel);
    ASSERT_GT(box.right, box.left) << "no message box came up";
    EXPECT_LE(std::abs((box.left + box.right) - (panel.left + panel.right)), 2);
    EXPECT_LE(std::abs((box.top + box.bottom) - (panel.top + panel.bottom)), 2);
}

// With nothing registered to open an address, OpenUrl says so.
TEST_F(Win32Backend, OpenUrlTellsWhenNothingOpensTheAddress) {
    EXPECT_FALSE(ui.OpenUrl("tonarium-nothing-opens-this:page"));
}

// The panel hears when it stops being the active window, and when it is again.
TEST_F(Win32Backend, ActivationReachesTheDialog) {
    HWND other =
        CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(ui.Hwnd());
    Pump();
    dialog.activations.clear();
    SetActiveWindow(other);
    Pump();
    SetActiveWindow(ui.Hwnd());
    Pump();
    EXPECT_EQ(dialog.activations, (std::vector<bool>{false, true}));
    DestroyWindow(other);
}

// Export Audio's progress dialog: a common-controls bar under the text, in
// thousandths of its length.
TEST(Win32Progress, TheDialogHasABarUnderTheTextThatTakesThousandths) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    class Progress : public CDialogEx {
    public:
        Progress() : CDialogEx(IDD_PROGRESS_DIALOG) {}
    } dialog;
    Win32Dialog ui{dialog};
    ASSERT_TRUE(ui.Create(nullptr));
    HWND bar = GetDlgItem(ui.Hwnd(), IDC_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    char cls[32];
    GetClassNameA(bar, cls, sizeof cls);
    EXPECT_EQ(lstrcmpiA(cls, PROGRESS_CLASSA), 0) << cls;
    RECT barRect, textRect;
    GetWindowRect(bar, &barRect);
    GetWindowRect(GetDlgItem(ui.Hwnd(), IDC_PROGRESS_TEXT), &textRect);
    EXPECT_GE(barRect.top, textRect.bottom);
    EXPECT_EQ(barRect.left, textRect.left);
    const std::pair<int, int> cases[] = {{0, 0}, {137, 137}, {1000, 1000}, {1500, 1000}, {-3, 0}};
    for (const auto& [set, shown] : cases) {
        ui.SetProgressPos(IDC_PROGRESS_BAR, set);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), shown) << set;
    }
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 1000);
    ui.Destroy();
}

// The beat's Other Rate from the program's own resources: it starts with the
// rate, its edit lets a decimal point or comma be typed (no ES_NUMBER), and
// OK ends it with the rate the edit holds.
TEST(Win32BeatRate, TheDialogShowsTheRateAndTakesADecimal) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    BeatRateDialog dialog(75);
    std::string shown, label;
    LONG style = ES_NUMBER;
    DialogWatcher watcher(L"Beat Rate", [&](HWND d) {
        const HWND edit = GetDlgItem(d, IDC_BEAT_RATE);
        wchar_t text[64] = {};
        GetWindowTextW(edit, text, 64);
        shown = platform::Utf8(text);
        GetWindowTextW(GetWindow(edit, GW_HWNDPREV), text, 64);
        label = platform::Utf8(text);
        style = GetWindowLongW(edit, GWL_STYLE);
        SetWindowTextW(edit, L"12,5");
        PressDialogButton(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(watcher.found) << "no Beat Rate dialog came up";
    EXPECT_EQ(shown, "7.5");
    EXPECT_EQ(label, "Beat rate (0.5 to 40 Hz):");
    EXPECT_FALSE(style & ES_NUMBER);
    EXPECT_EQ(dialog.Tenths(), 125);
}

TEST_F(Win32Backend, BringToFrontRestoresAMinimisedWindow) {
    ShowWindow(ui.Hwnd(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(ui.Hwnd()));
    ui.BringToFront();
    EXPECT_FALSE(IsIconic(ui.Hwnd()));
    EXPECT_TRUE(IsWindowVisible(ui.Hwnd()));
    EXPECT_EQ(GetForegroundWindow(), ui.Hwnd());

    ShowWindow(ui.Hwnd(), SW_HIDE);
    ui.BringToFront();
    EXPECT_TRUE(IsWindowVisible(ui.Hwnd()));
}

// Tasks still waiting when the window goes are freed without running, and
// one posted afterwards is dropped at once.
TEST_F(Win32Backend, TasksLeftWhenTheWindowGoesAreFreed) {
    auto token = std::make_shared<int>(0);
    int ran = 0;
    for (int i = 0; i < 3; ++i) ui.Post([token, &ran] { ++ran; });
    EXPECT_EQ(token.use_count(), 4);
    ui.Destroy();
    EXPECT_EQ(token.use_count(), 1);
    ui.Post([token, &ran] { ++ran; });
    EXPECT_EQ(token.use_count(), 1);
    Pump();
    EXPECT_EQ(ran, 0);
}

// Tasks posted from another thread run on the window thread, in order, while
// the dialog runs its modal loop.
TEST(Win32Post, TasksFromAnotherThreadRunOnTheWindowThread) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    constexpr int kTasks = 200;
    class PostingDialog : public RecordingDialog {
    public:
        bool OnInitDialog() override {
            windowThread = GetCurrentThreadId();
            GetBackend()->SetTimer(1, 5000);  // a dialog that hears nothing still ends
            DialogBackend* backend = GetBackend();
            poster = std::thread([this, backend] {
                posterThread = GetCurrentThreadId();
                for (int i = 0; i < kTasks; ++i) {
                    backend->Post([this, i] {
                        ran.emplace_back(i, GetCurrentThreadId());
                        if (i == kTasks - 1) GetBackend()->EndDialog(IDOK);
                    });
                }
            });
            return true;
        }
        void OnTimer(std::uintptr_t) override { GetBackend()->EndDialog(IDABORT); }

        DWORD windowThread = 0, posterThread = 0;
        std::thread poster;
        std::vector<std::pair<int, DWORD>> ran;
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    dialog.poster.join();
    EXPECT_NE(dialog.posterThread, dialog.windowThread);
    ASSERT_EQ(dialog.ran.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(dialog.ran[i].first, i);
        EXPECT_EQ(dialog.ran[i].second, dialog.windowThread);
    }
}

// A thread that keeps posting while the window goes: each task either runs
// on the window thread while the window is there, or is freed unrun.
TEST(Win32Post, PostingFromAnotherThreadWhileTheWindowGoes) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RecordingDialog dialog;
        Win32Dialog ui{dialog};
        ASSERT_TRUE(ui.Create(nullptr));
        auto token = std::make_shared<int>(0);
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        int ran = 0, ranWithoutWindow = 0;
        std::thread poster([&] {
            while (!stop) {
                ui.Post([token, &ran, &ranWithoutWindow, &ui] {
                    ++ran;
                    if (!ui.Hwnd()) ++ranWithoutWindow;
                });
                ++posted;
            }
        });
        auto waitForPosts = [&posted](int count) {
            const int until = posted + count;
            while (posted < until) Sleep(0);
        };
        waitForPosts(50);
        // Some run; the poster outpaces a pump that waits for an empty queue.
        MSG msg;
        for (int i = 0; i < 50 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageA(&msg);
        ui.Destroy();
        waitForPosts(50);  // to a window that has gone
        stop = true;
        poster.join();
        Pump();
        EXPECT_GT(ran, 0);
        EXPECT_EQ(ranWithoutWindow, 0);
        EXPECT_EQ(token.use_count(), 1);
    }
}

}  // namespace

}  // namespace tonarium::win32
