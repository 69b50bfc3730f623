// A long session at the panel, on the fake window: what the panel does on its
// own reaches the engine with the window minimised; pause keeps the mix; the
// desktop's media controls, its sleep lock and suspend; the mix and the
// settings kept between runs.
#include "mix/MixFile.h"
#include "mix/Settings.h"
#include "panel/TonariumDlg.h"
#include "tests/panel/FakeBackend.h"
#include "tests/panel/MenuTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonarium {
namespace {

namespace fs = std::filesystem;
using desktop::PlayerCommand;
using desktop::PlayerStatus;

// What the panel told the desktop, in order.
struct SessionLog {
    std::vector<bool> sounding;
    std::vector<PlayerStatus> statuses;
    int suspends = 0;
    std::function<void(PlayerCommand)> command;  // the desktop's way in
    bool alive = false;
};

class RecordingSession final : public Session {
public:
    explicit RecordingSession(SessionLog& log) : m_log(log) { m_log.alive = true; }
    ~RecordingSession() override { m_log.alive = false; }
    void PlayerChanged(const PlayerStatus& status) override { m_log.statuses.push_back(status); }
    void SetSounding(bool sounding) override { m_log.sounding.push_back(sounding); }
    void Suspend() override { ++m_log.suspends; }

private:
    SessionLog& m_log;
};

class PanelSession : public ::testing::Test {
protected:
    PanelSession() {
        m_dir = fs::temp_directory_path() /
                ("tonarium_session_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "mixes");
        config = m_dir / "config" / "tonarium";
        CTonariumDlg::SetSessionFactory(
            [this](DialogBackend&, const PlayerStatus& initial, std::function<void(PlayerCommand)> command) {
                log.statuses.push_back(initial);
                log.command = std::move(command);
                return std::make_unique<RecordingSession>(log);
            });
    }
    ~PanelSession() override {
        CTonariumDlg::SetSessionFactory(nullptr);
        g_DACBuffer.Play();
        fs::remove_all(m_dir);
    }

    // A new process's panel, with the configuration folder and, if given, a
    // mix named on its command line.
    void Start(const std::string& mixToOpen = "") {
        ui.reset();
        dlg = std::make_unique<CTonariumDlg>();
        g_DACBuffer.SetDefaults();
        g_DACBuffer.Play();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
        CTonariumDlg::SetSleepSecondMs(1000);
        dlg->SetConfigFolder(config.string());
        dlg->SetMixToOpen(mixToOpen);
        ui = std::make_unique<FakeBackend>(*dlg);
        ASSERT_TRUE(dlg->OnInitDialog());
        ui->Pump();
    }
    // The window closed with Escape, and gone.
    void Close() {
        ui->Click(IDCANCEL);
        ui.reset();
    }
    void Command(int id) {
        dlg->OnMenuCommand(id);
        ui->Pump();
    }
    // The desktop asks, from its thread; the panel runs it on the window's.
    void Ask(PlayerCommand c) {
        ui->Post([this, c] { log.command(c); });
        ui->Pump();
    }
    void Mix(const std::string& name, int toneOneLevel) {
        std::ofstream(m_dir / "mixes" / name) << "levels = [" << toneOneLevel << ", 0, 0, 0, 0, 0, 0, 0, 0]\n"
                                              << "arp = []\n";
    }
    std::string Menu(int id) {
        for (const MenuItem& item : dlg->GetMenuItems()) {
            if (item.id == id) return item.text + (item.checked ? " [x]" : "");
            for (const MenuItem& sub : item.submenu)
                if (sub.id == id) return sub.text + (sub.checked ? " [x]" : "");
        }
        return "(none)";
    }

    SessionLog log;
    fs::path m_dir, config;
    std::unique_ptr<CTonariumDlg> dlg;
    std::unique_ptr<FakeBackend> ui;
};

// A minimised or unmapped window paints nothing, so a fader's paint never
// comes: the sleep timer's glide, a mix opened and a pause asked for from the
// media controls must reach the engine without one.
TEST_F(PanelSession, WhatThePanelDoesOnItsOwnIsHeardWithTheWindowMinimised) {
    Start();
    ui->Drag(IDC_TONE_5, 400);
    ui->Drag(IDC_WHITE_NOISE, 800);
    ui->shown = false;
    const int paints = ui->At(IDC_TONE_5).paints;

    Command(SleepCommand(15));
    for (int s = 0; s < 15 * 60 + kSleepFadeSteps / 2; ++s) {
        ui->Tick(kSleepTimerId);
        ui->Pump();
    }
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 300) << "half way down the glide";
    EXPECT_EQ(g_DACBuffer.m_nNoiseLevel, 100);
    for (int s = 0; s < kSleepFadeSteps; ++s) {
        ui->Tick(kSleepTimerId);
        ui->Pump();
    }
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(g_DACBuffer.m_nToneLevel[i], 0) << i;
    EXPECT_EQ(g_DACBuffer.m_nNoiseLevel, 0);
    EXPECT_EQ(g_DACBuffer.m_nArpLevel, 0);
    EXPECT_EQ(g_DACBuffer.m_nEchoLevel, 0);
    EXPECT_EQ(ui->At(IDC_TONE_5).paints, paints) << "nothing painted while minimised";

    Mix("a.tonmix", 0);
    Mix("b.tonmix", 700);
    ui->fileAnswers.push_back((m_dir / "mixes" / "a.tonmix").string());
    Command(kMenuOpenMix);
    Ask(PlayerCommand::Next);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 700) << "the next mix is heard at once";
    Ask(PlayerCommand::Pause);
    EXPECT_TRUE(g_DACBuffer.IsPaused());

    // Shown again, the faders show what plays, and their paints change nothing.
    ui->shown = true;
    ui->Pump();
    EXPECT_EQ(ui->At(IDC_TONE_1).pos, 300);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 700);
    EXPECT_EQ(Menu(kMenuSleepOff), "Off [x]") << "the panel's own moves leave no timer to cancel";
}

// Pause is not Zero: the faders and the engine's levels stay; the panel works
// while paused; a running sleep timer counts on, and a pause holds its glide.
TEST_F(PanelSession, PauseKeepsTheMixAndHoldsTheSleepGlide) {
    Start();
    ui->Drag(IDC_TONE_2, 200);
    EXPECT_EQ(Menu(kMenuPlayPause), "Pause");
    Command(kMenuPlayPause);
    EXPECT_TRUE(g_DACBuffer.IsPaused());
    EXPECT_EQ(Menu(kMenuPlayPause), "Play");
    EXPECT_EQ(ui->At(IDC_TONE_2).pos, 200);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], 800);
    EXPECT_EQ(ui->timers.count(kArpTimerId), 0u) << "the arpeggio rests with the sound";
    ui->Drag(IDC_TONE_3, 500);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[2], 500) << "heard on Play";

    Command(SleepCommand(15));
    for (int s = 0; s < 15 * 60 - 1; ++s) ui->Tick(kSleepTimerId);
    EXPECT_EQ(Menu(SleepCommand(15)), "15 minutes (1 left) [x]") << "counting while paused";
    Command(kMenuPlayPause);
    EXPECT_EQ(ui->timers.at(kArpTimerId), 250u) << "and steps again on Play";
    for (int s = 0; s < 1 + 100; ++s) ui->Tick(kSleepTimerId);
    const int gliding = g_DACBuffer.m_nToneLevel[1];
    EXPECT_LT(gliding, 800);
    Command(kMenuPlayPause);
    for (int s = 0; s < 1000; ++s) ui->Tick(kSleepTimerId);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], gliding) << "held while paused";
    EXPECT_EQ(Menu(SleepCommand(15)), "15 minutes (fading out) [x]");
    Command(kMenuPlayPause);
    for (int s = 0; s < kSleepFadeSteps; ++s) ui->Tick(kSleepTimerId);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], 0);
}

// The desktop hears whether sound plays (for its sleep lock) and what the
// player shows; it is gone with the window.
TEST_F(PanelSession, TheDesktopFollowsPlayAndPauseAndTheOpenMix) {
    Mix("a.tonmix", 500);
    Mix("b.tonmix", 600);
    Mix("c.tonmix", 700);
    Start((m_dir / "mixes" / "b.tonmix").string());
    ASSERT_TRUE(ui->messages.empty()) << ui->messages.front();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 600) << "the command line's mix";
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_EQ(log.statuses.back().title, "b");
    EXPECT_TRUE(log.statuses.back().playing && log.statuses.back().canRaise);
    EXPECT_TRUE(log.statuses.back().canGoNext && log.statuses.back().canGoPrevious);
    EXPECT_EQ(log.sounding, std::vector<bool>{true});

    for (auto [command, playing] : {std::pair{PlayerCommand::PlayPause, false},
                                    {PlayerCommand::Play, true},
                                    {PlayerCommand::Stop, false},
                                    {PlayerCommand::PlayPause, true}}) {
        Ask(command);
        EXPECT_EQ(!g_DACBuffer.IsPaused(), playing);
        EXPECT_EQ(log.statuses.back().playing, playing);
        EXPECT_EQ(log.sounding.back(), playing);
    }
    EXPECT_EQ(log.sounding, (std::vector<bool>{true, false, true, false, true}));

    Ask(PlayerCommand::Next);
    EXPECT_EQ(log.statuses.back().title, "c");
    EXPECT_FALSE(log.statuses.back().canGoNext);
    Ask(PlayerCommand::Next);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 700) << "no mix after the last";
    Ask(PlayerCommand::Previous);
    Ask(PlayerCommand::Previous);
    EXPECT_EQ(log.statuses.back().title, "a");
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 500);

    ui->shown = false;
    Ask(PlayerCommand::Raise);
    EXPECT_EQ(ui->raised, 1);
    const std::size_t told = log.statuses.size();
    ui->Pump();
    EXPECT_EQ(log.statuses.size(), told) << "nothing changed, nothing told";

    Ask(PlayerCommand::Quit);
    ASSERT_EQ(ui->endResults, std::vector<int>{IDCANCEL});
    ui.reset();
    EXPECT_FALSE(log.alive) << "the session ends with the window";
    EXPECT_EQ(log.sounding.back(), false) << "the lock let go first";
}

// After the glide the computer is suspended only when the person asked for
// it; the choice is kept.
TEST_F(PanelSession, TheSleepTimerSuspendsOnlyWhenAsked) {
    // Runs a sleep timer to the end of its glide; whether it suspended.
    const auto glideSuspends = [this] {
        const int before = log.suspends;
        Command(SleepCommand(15));
        for (int s = 0; s < 15 * 60 + kSleepFadeSteps - 1; ++s) ui->Tick(kSleepTimerId);
        EXPECT_EQ(log.suspends, before) << "not before the glide's end";
        ui->Tick(kSleepTimerId);
        return log.suspends > before;
    };
    Start();
    EXPECT_EQ(Menu(kMenuSuspendAfterSleep), "Then Suspend the Computer") << "off by default";
    EXPECT_FALSE(glideSuspends());
    Command(kMenuSuspendAfterSleep);
    Close();

    Start();
    EXPECT_EQ(Menu(kMenuSuspendAfterSleep), "Then Suspend the Computer [x]") << "kept";
    EXPECT_TRUE(glideSuspends());
    Command(kMenuSuspendAfterSleep);
    Close();

    Start();
    EXPECT_FALSE(glideSuspends());
}

// The mix is written a few seconds after a change and at exit, and opened at
// the next start when the person asked for that; a damaged file is passed by.
TEST_F(PanelSession, TheLastMixIsKeptAndOpenedAtTheNextStartWhenAsked) {
    const fs::path last = config / kLastMixFile;
    Start();
    ui->Elapse(10000);
    EXPECT_FALSE(fs::exists(last)) << "nothing changed, nothing written";
    ui->Drag(IDC_TONE_7, 123);
    ui->Elapse(kSaveDelayMs - 100);
    EXPECT_FALSE(fs::exists(last));
    ui->Elapse(200);
    ASSERT_TRUE(fs::exists(last)) << "a few seconds after the change";
    EXPECT_NE(ReadAll(last).find("[0, 0, 0, 0, 0, 0, 877, 0, 0]"), std::string::npos) << ReadAll(last);
    ui->Drag(IDC_ECHO_LEVEL, 900);
    Command(kMenuStartWithLastMix);
    EXPECT_EQ(Menu(kMenuStartWithLastMix), "Start with the Last Mix [x]");
    Close();
    EXPECT_NE(ReadAll(last).find("echo-level  = 100"), std::string::npos) << "written at exit";

    Start();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[6], 877);
    EXPECT_EQ(g_DACBuffer.m_nEchoLevel, 100);
    EXPECT_EQ(ui->At(IDC_TONE_7).pos, 123);
    Close();

    std::ofstream(last, std::ios::binary) << "levels = [1, 2\n";
    testing::internal::CaptureStderr();
    Start();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(kLastMixFile), std::string::npos) << said;
    EXPECT_TRUE(ui->messages.empty()) << "the panel starts as it always has";
    EXPECT_EQ(g_DACBuffer.m_nEchoLevel, 500);
    Close();
    EXPECT_EQ(ReadAll(last), "levels = [1, 2\n") << "unchanged: nothing was changed";
}

// The glide to silence is not the person's mix: the one before it is kept.
TEST_F(PanelSession, TheSleepGlideKeepsTheMixFromBeforeIt) {
    Start();
    ui->Drag(IDC_TONE_1, 250);
    Command(SleepCommand(15));
    for (int s = 0; s < 15 * 60 + kSleepFadeSteps + 50; ++s) {
        ui->Tick(kSleepTimerId);
        ui->Pump();
    }
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 0);
    Close();
    EXPECT_NE(ReadAll(config / kLastMixFile).find("= [750, 0,"), std::string::npos) << ReadAll(config / kLastMixFile);
}

// The file dialogs start where the last file chosen was, in this run and the
// next; the very first one where the window's backend chooses (no folder).
TEST_F(PanelSession, FileDialogsStartInTheFolderOfTheLastFileChosen) {
    Start();
    Mix("a.tonmix", 500);
    fs::create_directories(m_dir / "saved");
    ui->fileAnswers = {(m_dir / "mixes" / "a.tonmix").string(), (m_dir / "saved" / "b.tonmix").string()};
    Command(kMenuOpenMix);
    Command(kMenuSaveMix);
    Command(kMenuOpenMix);  // cancelled
    ASSERT_TRUE(ui->messages.empty()) << ui->messages.front();
    EXPECT_EQ(ui->fileFolders, (std::vector<std::string>{"", (m_dir / "mixes").string(), (m_dir / "saved").string()}));
    Close();

    Start();
    Command(kMenuSaveMix);  // cancelled
    EXPECT_EQ(ui->fileFolders, std::vector<std::string>{(m_dir / "saved").string()});
}

// Centred the first time (no place asked for), then where it was left,
// however it was closed; a window that cannot tell where it is keeps the
// place kept before.
TEST_F(PanelSession, TheWindowOpensWhereItWasLastLeft) {
    using Places = std::vector<std::optional<WindowPlace>>;
    Start();
    EXPECT_EQ(ui->placeAsks, Places{std::nullopt});
    ui->place = WindowPlace{-1200, 40};
    Close();

    Start();
    EXPECT_EQ(ui->placeAsks, (Places{WindowPlace{-1200, 40}}));
    ui->place = std::nullopt;
    Close();

    Start();
    EXPECT_EQ(ui->placeAsks, (Places{WindowPlace{-1200, 40}}));
    ui->place = WindowPlace{300, 200};
    Ask(PlayerCommand::Quit);
    EXPECT_EQ(ui->endResults, std::vector<int>{IDCANCEL});

    Start();
    EXPECT_EQ(ui->placeAsks, (Places{WindowPlace{300, 200}}));
    const std::string text = ReadAll(config / kSettingsFile);
    EXPECT_NE(text.find("window-x = 300\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tonarium
