// Where the Win32 panel opens and where its file dialogs start, under Wine:
// the real window, the real common dialogs, driven from another thread as a
// user would drive them.
#include "panel/TonariumDlg.h"
#include "platform/WideText.h"
#include "tests/win32/Win32TestSupport.h"
#include "ui/win32/Win32Dialog.h"

#include <commdlg.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonarium::win32 {

namespace {

namespace fs = std::filesystem;

RECT WorkArea() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

POINT TopLeft(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return {rect.left, rect.top};
}

POINT Centred(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    const RECT work = WorkArea();
    return {work.left + (work.right - work.left - (rect.right - rect.left)) / 2,
            work.top + (work.bottom - work.top - (rect.bottom - rect.top)) / 2};
}

// Runs the thread's messages until `done` or two seconds pass.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

class Win32Place : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display: run under Xvfb";
        m_dir = fs::temp_directory_path() / ("tonarium_place_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string Utf8Path(const fs::path& path) const { return platform::Utf8(path.wstring().c_str()); }

    fs::path m_dir;
};

// Exactly where asked when any of the window is then on the work area;
// centred on it otherwise.
TEST_F(Win32Place, PlacedWhereAskedWhenOnAScreenElseCentred) {
    const RECT work = WorkArea();
    const struct {
        std::optional<WindowPlace> asked;
        bool kept;  // else centred
    } kCases[] = {
        {std::nullopt, false},
        {WindowPlace{work.left + 40, work.top + 30}, true},
        {WindowPlace{work.right - 10, work.bottom - 10}, true},  // mostly off, still reachable
        {WindowPlace{work.left - 300, work.top + 5}, true},
        {WindowPlace{work.right + 1, work.top}, false},  // a screen since unplugged
        {WindowPlace{-30000, -30000}, false},
    };
    for (const auto& c : kCases) {
        CDialogEx dialog(IDD_TONARIUM_DIALOG);
        Win32Dialog ui(dialog);
        ASSERT_TRUE(ui.Create(nullptr));
        ui.PlaceWindow(c.asked);
        const POINT expected = c.kept ? POINT{c.asked->x, c.asked->y} : Centred(ui.Hwnd());
        const POINT at = TopLeft(ui.Hwnd());
        EXPECT_EQ(at.x, expected.x) << (c.asked ? c.asked->x : 0) << "," << (c.asked ? c.asked->y : 0);
        EXPECT_EQ(at.y, expected.y) << (c.asked ? c.asked->x : 0) << "," << (c.asked ? c.asked->y : 0);
        EXPECT_EQ(ui.GetWindowPlace(), (WindowPlace{expected.x, expected.y}));
        ui.Destroy();
    }
}

// The panel opens centred the first time, then where it was closed, even
// closed while minimised.
TEST_F(Win32Place, ThePanelOpensWhereItWasLeft) {
    const RECT work = WorkArea();
    auto run = [&](const std::function<void(HWND)>& use) {
        g_DACBuffer.SetDefaults();
        CTonariumDlg::ResetArpTimerState();
        CTonariumDlg panel;
        panel.SetConfigFolder(Utf8Path(m_dir / "config"));
        Win32Dialog ui(panel);
        ASSERT_TRUE(ui.Create(nullptr));
        Pump();
        use(ui.Hwnd());
        SendMessageW(ui.Hwnd(), WM_COMMAND, IDCANCEL, 0);  // Escape
        ui.Destroy();
    };
    run([&](HWND hwnd) {
        const POINT at = TopLeft(hwnd), centred = Centred(hwnd);
        EXPECT_EQ(at.x, centred.x);
        EXPECT_EQ(at.y, centred.y);
        SetWindowPos(hwnd, nullptr, work.left + 17, work.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    });
    run([&](HWND hwnd) {
        const POINT at = TopLeft(hwnd);
        EXPECT_EQ(at.x, work.left + 17);
        EXPECT_EQ(at.y, work.top + 23);
        SetWindowPos(hwnd, nullptr, work.left + 50, work.top + 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(hwnd, SW_MINIMIZE);
        EXPECT_TRUE(PumpUntil([hwnd] { return IsIconic(hwnd) != FALSE; }));
    });
    run([&](HWND hwnd) {
        const POINT at = TopLeft(hwnd);
        EXPECT_EQ(at.x, work.left + 50);
        EXPECT_EQ(at.y, work.top + 60);
    });
}

// The common dialogs: opening offers mix files and all files, without the
// read-only box; saving offers only its types and adds the chosen one's
// extension to a name without one. Each starts in the folder given, else in
// the user's Music folder.
TEST_F(Win32Place, FileDialogsStartWhereAskedAndOfferWhatTheyShould) {
    const std::vector<FileType> mixes = {{"Mix files", "tonmix"}};
    const std::string folder = Utf8Path(m_dir);
    const std::string music = Win32Dialog::DefaultFolder();
    EXPECT_FALSE(music.empty()) << "no Music or Documents folder";
    const struct {
        bool save;
        std::string folder;
        std::string startsIn;
        std::vector<std::wstring> filters;
        const wchar_t* typed;  // then OK; null: cancelled
        std::string chosen;
    } kCases[] = {
        {false, folder, folder, {L"Mix files (*.tonmix)", L"All files (*.*)"}, nullptr, ""},
        {false, folder + "\\gone", music, {L"Mix files (*.tonmix)", L"All files (*.*)"}, nullptr, ""},
        {true, folder, folder, {L"Mix files (*.tonmix)"}, L"evening", folder + "\\evening.tonmix"},
        {true, "", music, {L"Mix files (*.tonmix)"}, nullptr, ""},
    };
    CDialogEx dialog(IDD_TONARIUM_DIALOG);
    Win32Dialog ui(dialog);
    ASSERT_TRUE(ui.Create(nullptr));
    for (const auto& c : kCases) {
        const std::wstring title = c.save ? L"Save Mix" : L"Open Mix";
        std::wstring startedIn;
        std::vector<std::wstring> filters;
        bool readOnlyBox = true;
        std::string chosen;
        {
            DialogWatcher watcher(title, [&](HWND files) {
                wchar_t path[MAX_PATH] = L"";
                SendMessageW(files, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
                startedIn = path;
                HWND types = GetDlgItem(files, cmb1);
                const int count = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
                for (int i = 0; i < count; ++i) {
                    wchar_t text[256] = L"";
                    SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                    filters.push_back(text);
                }
                HWND box = GetDlgItem(files, chx1);
                readOnlyBox = box && IsWindowVisible(box);
                if (c.typed) {
                    // The name box: an editable list in the Explorer-style dialog, an edit in the older one.
                    SetDlgItemTextW(files, GetDlgItem(files, cmb13) ? cmb13 : edt1, c.typed);
                    PressDialogButton(files, IDOK);
                    // A dialog the name did not end is cancelled rather than left to hang the test.
                    for (int i = 0; i < 250 && IsWindow(files); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (IsWindow(files)) PressDialogButton(files, IDCANCEL);
            });
            chosen = ui.AskFileName(c.save, platform::Utf8(title.c_str()), mixes, c.folder);
            ASSERT_TRUE(watcher.found) << "no dialog titled " << platform::Utf8(title.c_str());
        }
        EXPECT_EQ(platform::Utf8(startedIn.c_str()), c.startsIn) << c.folder;
        EXPECT_EQ(filters, c.filters) << c.folder;
        EXPECT_FALSE(readOnlyBox) << c.folder;
        EXPECT_EQ(chosen, c.chosen) << c.folder;
    }
    ui.Destroy();
}

}  // namespace

}  // namespace tonarium::win32
