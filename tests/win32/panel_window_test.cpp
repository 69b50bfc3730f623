// The real panel in the Win32 dialog, under Wine, played from the keyboard as
// the system delivers it: keys sent as input, through the dialog's own loop.
#include "panel/TonariumDlg.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// The panel's engine; the tests read its fields and play nothing.
OBJ_DACBuffer g_DACBuffer{OBJ_DACBuffer::NoDevice{}};

namespace tonarium::win32 {

namespace {

// Keys as the keyboard sends them: down in order, up in reverse.
void Keys(std::initializer_list<WORD> keys, bool down) {
    std::vector<INPUT> inputs;
    for (WORD vk : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    if (!down) std::reverse(inputs.begin(), inputs.end());
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

class Win32Panel : public ::testing::Test {
protected:
    Win32Panel() {
        g_DACBuffer.SetDefaults();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
    }
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        ASSERT_TRUE(ui.Create(nullptr));
        ASSERT_TRUE(Activate(ui.Hwnd()));
        ASSERT_TRUE(PumpUntil([] { return g_DACBuffer.m_nArpLevel == 220; })) << "the first paint";
    }
    void TearDown() override {
        if (other) DestroyWindow(other);
    }

    // The dialog's loop, as DoModal runs it, until `done` or a second passes.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (ui.PreTranslate(msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    void PumpFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        PumpUntil([until] { return std::chrono::steady_clock::now() > until; });
    }
    bool Activate(HWND hwnd) {
        SetForegroundWindow(hwnd);
        return PumpUntil([hwnd] { return GetForegroundWindow() == hwnd && GetActiveWindow() == hwnd; });
    }
    void Focus(int id) {
        SetFocus(GetDlgItem(ui.Hwnd(), id));
        ASSERT_EQ(GetFocus(), GetDlgItem(ui.Hwnd(), id));
    }
    int Pos(int id) { return ui.GetTrackbarPos(id); }
    std::string Text(int id) {
        char text[64] = "";
        GetDlgItemTextA(ui.Hwnd(), id, text, sizeof text);
        return text;
    }
    // Another program's window, which takes the activation when shown.
    HWND MakeOther() {
        other = CreateWindowExA(0, "STATIC", "another program", WS_POPUP | WS_VISIBLE | WS_CAPTION, 600, 500, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
        return other;
    }

    CTonariumDlg panel;
    Win32Dialog ui{panel};
    HWND other = nullptr;
};

TEST_F(Win32Panel, AKeyPlaysItsToneWhileHeld) {
    Focus(IDC_FREQ_3);
    Keys({'G'}, true);
    EXPECT_TRUE(PumpUntil([] { return g_DACBuffer.m_nToneLevel[4] == 500; }));
    EXPECT_EQ(Pos(IDC_TONE_5), 500);
    Keys({'G'}, false);
    EXPECT_TRUE(PumpUntil([] { return g_DACBuffer.m_nToneLevel[4] == 0; }));
    EXPECT_EQ(Text(IDC_FREQ_3), "396") << "the letter reached the box";
}

// Another window activated while G is held takes its release: the panel ends
// the tone as it loses the activation, and hears nothing of the key-up.
TEST_F(Win32Panel, AHeldToneEndsWhenAnotherWindowIsActivated) {
    Keys({'G'}, true);
    ASSERT_TRUE(PumpUntil([] { return g_DACBuffer.m_nToneLevel[4] == 500; }));
    ASSERT_NE(MakeOther(), nullptr);
    ASSERT_TRUE(Activate(other));
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);
    EXPECT_EQ(Pos(IDC_TONE_5), 1000);
    Keys({'G'}, false);
    PumpFor(100);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);
    EXPECT_EQ(Pos(IDC_TONE_5), 1000);
}

// Ctrl+A in a frequency box selects its text, as in any edit, and plays
// nothing; the digits typed next replace the number instead of joining it.
// Ctrl with a letter plays nothing on other controls either.
TEST_F(Win32Panel, CtrlWithALetterIsTheControlsShortcut) {
    Focus(IDC_FREQ_1);
    SendDlgItemMessageA(ui.Hwnd(), IDC_FREQ_1, EM_SETSEL, 3, 3);
    Keys({VK_CONTROL, 'A'}, true);
    PumpFor(100);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 0);
    EXPECT_EQ(Pos(IDC_TONE_1), 1000);
    Keys({VK_CONTROL, 'A'}, false);
    PumpFor(50);
    DWORD start = 0, end = 0;
    SendDlgItemMessageA(ui.Hwnd(), IDC_FREQ_1, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                        reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u);
    for (WORD vk : {'4', '4', '0'}) {
        Keys({vk}, true);
        Keys({vk}, false);
    }
    EXPECT_TRUE(PumpUntil([] { return g_DACBuffer.m_dFrequency[0] == 440.0; })) << g_DACBuffer.m_dFrequency[0];
    EXPECT_EQ(Text(IDC_FREQ_1), "440");

    Focus(IDC_TONE_1);
    Keys({VK_CONTROL, 'G'}, true);
    PumpFor(100);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);
    Keys({VK_CONTROL, 'G'}, false);
    PumpFor(50);
    EXPECT_EQ(Pos(IDC_TONE_1), 1000);
    EXPECT_EQ(Pos(IDC_TONE_5), 1000);
}

}  // namespace

}  // namespace tonarium::win32
