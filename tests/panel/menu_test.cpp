// The panel's own menu: mix files, Export Audio and the sleep timer, on the
// fake window with the real template.
#include "mix/MixFile.h"
#include "panel/ExportDialogs.h"
#include "panel/TonariumDlg.h"
#include "render/Render.h"
#include "tests/panel/FakeBackend.h"
#include "tests/panel/MenuTestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tonarium {

// Mixes compare by what a file of them would hold.
bool operator==(const Scene& a, const Scene& b) { return FormatMix(a) == FormatMix(b); }
void PrintTo(const Scene& s, std::ostream* os) { *os << FormatMix(s); }

namespace {

namespace fs = std::filesystem;

constexpr int kGlided[] = {IDC_TONE_1, IDC_TONE_2, IDC_TONE_3, IDC_TONE_4,    IDC_TONE_5,     IDC_TONE_6,
                           IDC_TONE_7, IDC_TONE_8, IDC_TONE_9, IDC_ARP_LEVEL, IDC_ECHO_LEVEL, IDC_WHITE_NOISE};

using Beat = std::pair<int, int>;  // the rate in tenths of a hertz, the kind

class PanelMenu : public ::testing::Test {
protected:
    void SetUp() override {
        g_DACBuffer.SetDefaults();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
        CTonariumDlg::SetSleepSecondMs(1000);
        ASSERT_TRUE(dlg.OnInitDialog());
        ui.Pump();
        m_dir = fs::temp_directory_path() /
                ("tonarium_menu_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        FakeBackend::modal = nullptr;
        fs::remove_all(m_dir);
    }

    // Everything a mix holds, read from the engine and the key volume.
    Scene Playing() const { return Scene::Of(g_DACBuffer, dlg.m_nKeyVolume); }
    std::vector<int> Positions() {
        std::vector<int> v;
        for (int id : kGlided) v.push_back(ui.At(id).pos);
        for (int id : {IDC_ARP_SPEED, IDC_ECHO_DELAY, IDC_KEY_VOLUME}) v.push_back(ui.At(id).pos);
        return v;
    }
    void Command(int id) {
        dlg.OnMenuCommand(id);
        ui.Pump();
    }
    // The menu's last entry; the window tests find it by its place.
    MenuItem SleepEntry() {
        const std::vector<MenuItem> menu = dlg.GetMenuItems();
        if (menu.empty() || menu.back().text.rfind("Sleep Timer", 0) != 0) {
            ADD_FAILURE() << "no Sleep Timer at the end of the menu";
            return {};
        }
        return menu.back();
    }
    std::vector<MenuItem> SleepMenu() { return SleepEntry().submenu; }
    // The Beat submenu's entries that are checked, by their text.
    std::vector<std::string> BeatChecks() {
        std::vector<std::string> checked;
        for (const MenuItem& entry : dlg.GetMenuItems())
            if (entry.text == "Beat")
                for (const MenuItem& item : entry.submenu)
                    if (item.checked) checked.push_back(item.text);
        return checked;
    }
    Beat BeatPlaying() const { return {g_DACBuffer.m_nBeatTenths, g_DACBuffer.m_nBeatKind}; }
    void OpenMix(const fs::path& file) {
        ui.fileAnswers.push_back(file.string());
        Command(kMenuOpenMix);
    }
    void SaveMix(const fs::path& file) {
        ui.fileAnswers.push_back(file.string());
        Command(kMenuSaveMix);
    }
    // A user's mix: some faders, a typed frequency, other boxes, a key volume.
    void MakeAMix() {
        ui.Drag(IDC_TONE_2, 1000 - 640);
        ui.Drag(IDC_TONE_9, 1000 - 75);
        ui.Drag(IDC_ARP_SPEED, 1000 - 900);
        ui.Drag(IDC_ECHO_DELAY, 1000 - 512);
        ui.Drag(IDC_WHITE_NOISE, 1000 - 30);
        ui.Drag(IDC_KEY_VOLUME, 321);
        ui.Type(kFreqEditIds[4], "440");
        ui.Click(IDC_ARP_1);
        ui.Click(IDC_ARP_5);
        Command(kMenuNoiseColour + 16 * kPinkNoise);
    }

    CTonariumDlg dlg;
    FakeBackend ui{dlg};
    fs::path m_dir;
};

TEST_F(PanelMenu, OffersTheMixCommandsAndTheSleepTimesWithTheRunningOneChecked) {
    const std::vector<MenuItem> menu = dlg.GetMenuItems();
    std::vector<std::string> texts;
    for (const MenuItem& item : menu) texts.push_back(item.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Pause", "", "Open Mix...", "Save Mix...", "Export Audio...", "",
                                               "Noise Colour", "Beat", "", "Start with the Last Mix", "Sleep Timer"}));
    EXPECT_EQ(menu[0].id, kMenuPlayPause);
    EXPECT_TRUE(menu[1].id == 0 && menu[5].id == 0 && menu[8].id == 0) << "separators";

    // The noise colour: the one playing checked, heard at once when chosen.
    auto colours = [&] {
        std::vector<std::pair<std::string, bool>> v;
        const std::vector<MenuItem> now = dlg.GetMenuItems();
        for (const MenuItem& item : now[6].submenu) v.emplace_back(item.text, item.checked);
        return v;
    };
    using Entries = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(colours(), (Entries{{"White", true}, {"Pink", false}, {"Brown", false}}));
    EXPECT_EQ(ui.labelOf.count(IDC_WHITE_NOISE), 0u) << "white keeps the template's caption";
    Command(kMenuNoiseColour + 16 * kBrownNoise);
    EXPECT_EQ(g_DACBuffer.m_nNoiseColour, kBrownNoise);
    EXPECT_EQ(colours(), (Entries{{"White", false}, {"Pink", false}, {"Brown", true}}));
    EXPECT_EQ(ui.labelOf[IDC_WHITE_NOISE], "Brown\nNoise") << "the fader's caption names its colour";
    ui.Click(IDC_DEFAULT);
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nNoiseColour, kWhiteNoise);
    EXPECT_EQ(ui.labelOf[IDC_WHITE_NOISE], "White\nNoise");
    std::vector<MenuItem> sleep = SleepMenu();
    ASSERT_EQ(sleep.size(), 9u);
    EXPECT_EQ(sleep[0].text, "Off");
    EXPECT_TRUE(sleep[0].checked);
    EXPECT_EQ(sleep[2].text, "30 minutes");
    EXPECT_TRUE(sleep[7].text.empty() && sleep[7].id == 0) << "a separator";
    EXPECT_EQ(sleep[8].text, "Then Suspend the Computer");
    EXPECT_FALSE(sleep[8].checked) << "off by default";

    EXPECT_EQ(SleepEntry().text, "Sleep Timer");

    // The entry itself tells of a running timer, without opening it.
    Command(SleepCommand(30));
    EXPECT_EQ(SleepEntry().text, "Sleep Timer (30 min left)");
    for (int s = 0; s < 61; ++s) ui.Tick(kSleepTimerId);
    EXPECT_EQ(SleepEntry().text, "Sleep Timer (29 min left)");
    sleep = SleepMenu();
    EXPECT_FALSE(sleep[0].checked);
    EXPECT_TRUE(sleep[2].checked);
    EXPECT_EQ(sleep[2].text, "30 minutes (29 left)");
    EXPECT_EQ(ui.timers.at(kSleepTimerId), 1000u);
    for (int s = 0; s < 29 * 60 - 2; ++s) ui.Tick(kSleepTimerId);
    EXPECT_EQ(SleepEntry().text, "Sleep Timer (1 min left)");
    ui.Tick(kSleepTimerId);
    EXPECT_EQ(SleepEntry().text, "Sleep Timer (fading out)");
    EXPECT_EQ(SleepMenu()[2].text, "30 minutes (fading out)");
    EXPECT_EQ(dlg.GetMenuItems().size(), 11u) << "the entries keep their places";

    Command(kMenuSleepOff);
    EXPECT_EQ(ui.timers.count(kSleepTimerId), 0u);
    EXPECT_TRUE(SleepMenu()[0].checked);
    EXPECT_EQ(SleepEntry().text, "Sleep Timer");
}

// Each choice of the Beat submenu reaches the engine at once, minimised too,
// and the checks follow: Off or a rate, and always one kind, which a rate
// turns on with. A kind chosen while off turns the beat on at the last rate.
TEST_F(PanelMenu, BeatChoicesReachTheEngineAndCheckWhatPlays) {
    std::vector<std::string> texts;
    std::vector<int> ids;
    for (const MenuItem& entry : dlg.GetMenuItems())
        if (entry.text == "Beat")
            for (const MenuItem& item : entry.submenu) {
                texts.push_back(item.text);
                ids.push_back(item.id);
            }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Off", "", "Binaural", "Isochronic", "", "2 Hz (delta)", "6 Hz (theta)",
                                        "10 Hz (alpha)", "14 Hz", "20 Hz (beta)", "40 Hz (gamma)", "Other Rate..."}));
    for (int id : ids) EXPECT_EQ(id % 16, 0) << "the system menu takes multiples of 16";
    EXPECT_EQ(BeatChecks(), (std::vector<std::string>{"Off", "Binaural"}));

    ui.shown = false;  // no paint carries any of it
    const struct {
        const char* choice;
        int command;
        int tenths, kind;
        std::vector<std::string> checked;
    } kSteps[] = {
        {"Isochronic while off, no rate yet",
         kMenuBeatKind + 16 * kIsochronicBeat,
         100,
         kIsochronicBeat,
         {"Isochronic", "10 Hz (alpha)"}},
        {"6 Hz", kMenuBeatRate + 16 * 1, 60, kIsochronicBeat, {"Isochronic", "6 Hz (theta)"}},
        {"Binaural", kMenuBeatKind + 16 * kBinauralBeat, 60, kBinauralBeat, {"Binaural", "6 Hz (theta)"}},
        {"Off", kMenuBeatOff, 0, kBinauralBeat, {"Off", "Binaural"}},
        {"Isochronic while off",
         kMenuBeatKind + 16 * kIsochronicBeat,
         60,
         kIsochronicBeat,
         {"Isochronic", "6 Hz (theta)"}},
        {"40 Hz", kMenuBeatRate + 16 * 5, 400, kIsochronicBeat, {"Isochronic", "40 Hz (gamma)"}},
        {"2 Hz", kMenuBeatRate, 20, kIsochronicBeat, {"Isochronic", "2 Hz (delta)"}},
    };
    for (const auto& step : kSteps) {
        Command(step.command);
        EXPECT_EQ(BeatPlaying(), Beat(step.tenths, step.kind)) << step.choice;
        EXPECT_EQ(BeatChecks(), step.checked) << step.choice;
    }
    ui.shown = true;

    // Default turns it off and forgets the rate used.
    ui.Click(IDC_DEFAULT);
    ui.Pump();
    EXPECT_EQ(BeatPlaying(), Beat(0, kBinauralBeat));
    Command(kMenuBeatKind + 16 * kBinauralBeat);
    EXPECT_EQ(BeatPlaying(), Beat(100, kBinauralBeat));
}

// Other Rate: a modal dialog that starts with the rate playing (or the one a
// kind would turn on), keeps a rate the mix cannot hold open with what it
// takes, and sets a good one with the kind checked; Cancel changes nothing.
TEST_F(PanelMenu, OtherRateTakesAnyRateTheMixCanHold) {
    struct Typed {
        const char* text;
        int tenths;  // -1: refused
    };
    std::vector<Typed> script;
    std::vector<std::string> shownAtStart, said;
    FakeBackend::modal = [&](CDialogEx& d) {
        EXPECT_EQ(d.GetTemplateId(), IDD_BEAT_RATE_DIALOG);
        FakeBackend nested(d);
        if (!d.OnInitDialog()) return -1;
        shownAtStart.push_back(nested.At(IDC_BEAT_RATE).text);
        for (const Typed& t : script) {
            nested.Type(IDC_BEAT_RATE, t.text);
            nested.Click(IDOK);
        }
        if (nested.endResults.empty()) nested.Click(IDCANCEL);
        said = nested.messages;
        return nested.endResults.back();
    };

    Command(kMenuBeatKind + 16 * kIsochronicBeat);
    Command(kMenuBeatOff);
    const Typed kCases[] = {
        {"7.5", 75}, {"7,5", 75}, {" 12 ", 120}, {"0.5", 5},  {"40", 400}, {"0", 0},
        {"0.3", -1}, {"41", -1},  {"7.55", -1},  {"abc", -1}, {"", -1},    {"-5", -1},
    };
    for (const Typed& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const auto before = BeatPlaying();
        script = {c};
        Command(kMenuBeatOtherRate);
        if (c.tenths < 0) {
            ASSERT_EQ(said.size(), 1u) << "the dialog stays open and says why";
            EXPECT_NE(said[0].find(Expected(SettingOf(Number::Beat))), std::string::npos) << said[0];
            EXPECT_EQ(BeatPlaying(), before) << "Cancel after it changes nothing";
        } else {
            EXPECT_TRUE(said.empty()) << said.front();
            EXPECT_EQ(BeatPlaying(), Beat(c.tenths, kIsochronicBeat));
        }
    }
    // It starts with the rate playing, else the one a kind would turn on.
    EXPECT_EQ(shownAtStart[0], "10");
    EXPECT_EQ(shownAtStart[1], "7.5");
    EXPECT_EQ(shownAtStart[6], "40") << "off: the last rate used";

    // A rate the menu does not list shows on its entry.
    script = {{"7,5", 75}};
    Command(kMenuBeatOtherRate);
    EXPECT_EQ(BeatChecks(), (std::vector<std::string>{"Isochronic", "Other Rate (7.5 Hz)..."}));
    script = {{"12", 120}};
    Command(kMenuBeatOtherRate);
    EXPECT_EQ(BeatChecks(), (std::vector<std::string>{"Isochronic", "Other Rate (12 Hz)..."}));

    // Refused, then a good one in the same dialog.
    script = {{"41", -1}, {"14", 140}};
    Command(kMenuBeatOtherRate);
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(BeatPlaying(), Beat(140, kIsochronicBeat));
    EXPECT_EQ(BeatChecks(), (std::vector<std::string>{"Isochronic", "14 Hz"}));
}

// Save writes what the panel shows; Open brings every control and the engine
// back to it, whatever changed in between.
TEST_F(PanelMenu, SaveThenOpenGivesBackTheSameMix) {
    MakeAMix();
    Command(kMenuBeatRate + 16 * 3);
    Command(kMenuBeatKind + 16 * kIsochronicBeat);
    const Scene saved = Playing();
    const std::vector<int> positions = Positions();
    SaveMix(m_dir / "evening.tonmix");
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
    EXPECT_EQ(ui.fileAsks.back(), "save Save Mix tonmix");

    ui.Click(IDC_RANDOM);
    ui.Pump();
    ui.Choose(IDC_SCALE, 0);
    ui.Pump();
    Command(kMenuNoiseColour + 16 * kBrownNoise);
    Command(kMenuBeatKind + 16 * kBinauralBeat);
    Command(kMenuBeatOff);
    ASSERT_NE(Playing(), saved);

    OpenMix(m_dir / "evening.tonmix");
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
    EXPECT_EQ(Playing(), saved);
    EXPECT_EQ(Positions(), positions);
    EXPECT_EQ(ui.At(kFreqEditIds[4]).text, "440");
    EXPECT_EQ(g_DACBuffer.m_nNoiseColour, kPinkNoise);
    EXPECT_EQ(ui.labelOf[IDC_WHITE_NOISE], "Pink\nNoise");
    EXPECT_EQ(BeatPlaying(), Beat(140, kIsochronicBeat));
}

TEST_F(PanelMenu, OpeningAScaleShowsItAndMissingKeysTakeTheirStartUpValues) {
    MakeAMix();
    Command(kMenuBeatRate + 16 * 1);
    Command(kMenuBeatKind + 16 * kIsochronicBeat);
    std::ofstream(m_dir / "scale.tonmix") << "scale = 2\nlevels = [0, 0, 0, 0, 700, 0, 0, 0, 0]\n";
    OpenMix(m_dir / "scale.tonmix");
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
    EXPECT_EQ(ui.At(IDC_SCALE).curSel, 1);
    Scene expected = StartupScene();
    Scene named;
    named.scale = 2;
    named.toneLevels = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 700}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};
    expected.Override(named);
    Scene playing = Playing();
    playing.scale = 2;  // the engine holds frequencies, not a scale
    expected.frequencies.clear();
    for (int i = 0; i < kToneCount; ++i) expected.frequencies.emplace_back(i, kScaleTable[1].frequency[i]);
    EXPECT_EQ(playing, expected);
}

// A file the reader refuses: its message, naming the line and key, and the
// panel exactly as it was.
TEST_F(PanelMenu, ABadMixIsReportedAndChangesNothing) {
    const struct {
        const char* text;
        const char* says;
    } kCases[] = {
        {"noise = 5\necho-delay = 5000\n", ":2: key 'echo-delay'"},
        {"levels = [1, 2, 3]\n", ":1: key 'levels'"},
        {"noise = 5\nvolume = 3\n", ":2: key 'volume'"},
    };
    MakeAMix();
    const Scene before = Playing();
    const std::vector<int> positions = Positions();
    for (const auto& c : kCases) {
        std::ofstream(m_dir / "bad.tonmix") << c.text;
        ui.messages.clear();
        OpenMix(m_dir / "bad.tonmix");
        ASSERT_EQ(ui.messages.size(), 1u) << c.text;
        EXPECT_NE(ui.messages[0].find(c.says), std::string::npos) << ui.messages[0];
        EXPECT_EQ(Playing(), before) << c.text;
        EXPECT_EQ(Positions(), positions) << c.text;
    }
    ui.messages.clear();
    OpenMix(m_dir / "missing.tonmix");
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(Playing(), before);
}

TEST_F(PanelMenu, CancelledFileDialogsDoNothing) {
    MakeAMix();
    const Scene before = Playing();
    Command(kMenuOpenMix);
    Command(kMenuSaveMix);
    EXPECT_EQ(ui.fileAsks.size(), 2u);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(Playing(), before);
    EXPECT_TRUE(fs::is_empty(m_dir));
}

// At the end of the time every level glides to 0 over 600 tenth-second steps,
// fader by fader as a hand would, and the panel ends as Zero leaves it.
TEST_F(PanelMenu, SleepTimerGlidesEveryLevelToSilenceThenZeroes) {
    MakeAMix();
    ui.Drag(IDC_ECHO_LEVEL, 1000 - 800);
    Command(SleepCommand(15));
    for (int s = 0; s < 15 * 60 - 1; ++s) ui.Tick(kSleepTimerId);
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], 640) << "nothing moves before the time is up";
    ui.Tick(kSleepTimerId);
    EXPECT_EQ(ui.timers.at(kSleepTimerId), 100u) << "ten steps a second";

    std::vector<int> last;
    for (int step = 1; step < kSleepFadeSteps; ++step) {
        ui.Tick(kSleepTimerId);
        ui.Pump();
        std::vector<int> now = {g_DACBuffer.m_nToneLevel[1], g_DACBuffer.m_nToneLevel[8], g_DACBuffer.m_nNoiseLevel,
                                g_DACBuffer.m_nEchoLevel, g_DACBuffer.m_nArpLevel};
        for (std::size_t k = 0; k < last.size(); ++k) {
            ASSERT_LE(now[k], last[k]) << "step " << step;
        }
        if (step == kSleepFadeSteps / 2) {
            EXPECT_EQ(now, (std::vector<int>{320, 37, 15, 400, 110}));
        }
        last = now;
    }
    ASSERT_EQ(SleepMenu()[1].text, "15 minutes (fading out)");
    ui.Tick(kSleepTimerId);
    ui.Pump();
    EXPECT_EQ(ui.timers.count(kSleepTimerId), 0u);
    for (int id : kGlided) EXPECT_EQ(ui.At(id).pos, 1000) << id;
    for (int id : kArpBoxIds) EXPECT_FALSE(ui.At(id).checked);
    for (int i = 0; i < kToneCount; ++i) EXPECT_FALSE(g_DACBuffer.m_bArpEnable[i]);
    EXPECT_EQ(g_DACBuffer.m_nArpSpeed, 0) << "as Zero leaves it";
    EXPECT_TRUE(SleepMenu()[0].checked);
}

// Moving any control, by hand or key, ends the timer and the glide; the
// panel's own changes (a mix opened, the glide's steps) do not.
TEST_F(PanelMenu, TheUsersOwnMoveCancelsTheSleepTimer) {
    std::ofstream(m_dir / "calm.tonmix") << "levels = [100, 100, 100, 100, 100, 100, 100, 100, 100]\n";
    const std::vector<std::pair<const char*, std::function<void(FakeBackend&)>>> kMoves = {
        {"a fader", [](FakeBackend& w) { w.Drag(IDC_TONE_3, 500); }},
        {"an effect fader", [](FakeBackend& w) { w.Drag(IDC_ECHO_DELAY, 500); }},
        {"a box", [](FakeBackend& w) { w.Click(IDC_ARP_2); }},
        {"a typed frequency", [](FakeBackend& w) { w.Type(kFreqEditIds[0], "200"); }},
        {"the scale list", [](FakeBackend& w) { w.Choose(IDC_SCALE, 3); }},
        {"a button", [](FakeBackend& w) { w.Click(IDC_DEFAULT); }},
        {"a key", [](FakeBackend& w) { w.Key(WM_KEYDOWN, 'A'); }},
        {"a noise colour", [this](FakeBackend&) { dlg.OnMenuCommand(kMenuNoiseColour + 16 * kPinkNoise); }},
        {"a beat", [this](FakeBackend&) { dlg.OnMenuCommand(kMenuBeatRate); }},
    };
    for (const auto& [what, move] : kMoves) {
        for (bool gliding : {false, true}) {
            Command(SleepCommand(15));
            OpenMix(m_dir / "calm.tonmix");
            for (int s = 0; s < (gliding ? 15 * 60 + 5 : 10); ++s) {
                ui.Tick(kSleepTimerId);
                ui.Pump();
            }
            ASSERT_EQ(ui.timers.count(kSleepTimerId), 1u) << what << ": the panel's own changes kept it";
            move(ui);
            ui.Pump();
            EXPECT_EQ(ui.timers.count(kSleepTimerId), 0u) << what << (gliding ? " while gliding" : "");
            EXPECT_TRUE(SleepMenu()[0].checked) << what;
            ui.Key(WM_KEYUP, 'A');
            ui.Pump();
        }
    }
}

// Export Audio: the length dialog, then the file, then the render on a worker
// thread under the progress dialog; the file equals a render of the saved mix.
class PanelExport : public PanelMenu {
protected:
    // Plays the user in the two dialogs: types `minutes`, then waits for the
    // render or cancels it at once.
    void Script(std::string minutes, bool cancel) {
        FakeBackend::modal = [this, minutes, cancel](CDialogEx& d) {
            FakeBackend nested(d);
            if (!d.OnInitDialog()) return -1;
            if (d.GetTemplateId() == IDD_EXPORT_DIALOG) {
                nested.Type(IDC_EXPORT_MINUTES, minutes);
                nested.Click(IDOK);
                lengthMessages = nested.messages;
            } else {
                ++progressDialogs;
                if (cancel) nested.Click(IDCANCEL);
                for (int i = 0; nested.endResults.empty() && i < 6000; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    nested.Tick(1);
                    if (nested.endResults.empty())
                        progress.push_back({nested.At(IDC_PROGRESS_TEXT).text, nested.At(IDC_PROGRESS_BAR).pos});
                }
                progressText = nested.At(IDC_PROGRESS_TEXT).text;
            }
            return nested.endResults.empty() ? IDCANCEL : nested.endResults.back();
        };
    }
    std::vector<std::string> lengthMessages;
    std::string progressText;
    std::vector<std::pair<std::string, int>> progress;  // the text and the bar at each tick
    int progressDialogs = 0;
};

TEST_F(PanelExport, WritesTheMixAsARenderOfTheSavedMixWould) {
    MakeAMix();
    SaveMix(m_dir / "mix.tonmix");
    // The same mix with a binaural beat, opened from a file, exports in stereo.
    std::ofstream(m_dir / "binaural.tonmix")
        << ReadAll(m_dir / "mix.tonmix") << "beat = 10.5\nbeat-kind = \"binaural\"\n";
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string name = channels == 1 ? "mix" : "binaural";
        if (channels == 2) OpenMix(m_dir / "binaural.tonmix");
        const fs::path saved = m_dir / (name + " saved.tonmix");
        SaveMix(saved);
        Script("1", false);
        ui.fileAnswers.push_back((m_dir / (name + ".wav")).string());
        Command(kMenuExportAudio);
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
        EXPECT_EQ(ui.fileAsks.back().rfind("save Export Audio wav", 0), 0u) << ui.fileAsks.back();

        auto read = ReadMixFile(saved.string());
        ASSERT_TRUE(std::holds_alternative<Scene>(read)) << std::get<std::string>(read);
        const fs::path rendered = m_dir / (name + " render.wav");
        ASSERT_EQ(RenderToFile(std::get<Scene>(read), 60LL * kSampleRate, rendered.string()).outcome, Outcome::Done);
        const std::string exported = ReadAll(m_dir / (name + ".wav"));
        EXPECT_GT(exported.size(), 2u * channels * 60 * kSampleRate) << "a minute of 16-bit frames";
        ASSERT_GT(exported.size(), 22u);
        EXPECT_EQ(exported[22], channels) << "the WAV's channel count";
        EXPECT_TRUE(exported == ReadAll(rendered)) << "the export differs from the render";
    }
}

// A mix opened with a timeline exports from its start, as tonarium-cli render
// --mix renders its file, while the timeline runs and once it has ended with
// nobody changing what it left; after a person's move, the mix of the moment.
TEST_F(PanelExport, ATimelineExportsFromItsStartAsItsFileRenders) {
    const fs::path file = m_dir / "timeline.tonmix";
    std::ofstream(file) << "levels = [600, 0, 0, 0, 0, 0, 0, 0, 0]\narp = []\n"
                           "[[step]]\nat = 5\nglide = 10\nlevels = [100, 500, 0, 0, 0, 0, 0, 0, 0]\n"
                           "beat = 8\nbeat-kind = \"isochronic\"\n";
    auto read = ReadMixFile(file.string());
    ASSERT_TRUE(std::holds_alternative<Scene>(read)) << std::get<std::string>(read);
    const fs::path rendered = m_dir / "render.wav";
    ASSERT_EQ(RenderToFile(std::get<Scene>(read), 60LL * kSampleRate, rendered.string()).outcome, Outcome::Done);
    OpenMix(file);
    const auto blocks = [](int n) {
        for (int b = 0; b < n; ++b) g_DACBuffer.RunBlockPlan();
    };
    struct Case {
        const char* when;
        std::function<void()> before;
        bool timeline;
    };
    const Case cases[] = {
        {"while it runs, in its glide", [&] { blocks(200); }, true},
        {"once it has ended", [&] { blocks(300); }, true},
        {"after a person's move", [&] { ui.Drag(IDC_TONE_3, 1000 - 10); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        c.before();
        Script("1", false);
        ui.fileAnswers.push_back((m_dir / "export.wav").string());
        Command(kMenuExportAudio);
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
        EXPECT_EQ(ReadAll(m_dir / "export.wav") == ReadAll(rendered), c.timeline);
    }
}

// The bar moves with the text, which says the same in whole percent.
TEST_F(PanelExport, TheProgressBarShowsWhatTheTextSays) {
    Script("10", false);
    ui.fileAnswers.push_back((m_dir / "ten minutes.wav").string());
    Command(kMenuExportAudio);
    ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
    ASSERT_GE(progress.size(), 2u) << "too fast to watch";
    int last = 0;
    for (const auto& [text, pos] : progress) {
        EXPECT_EQ(text, "Writing the file... " + std::to_string(pos / 10) + "%");
        EXPECT_GE(pos, last);
        last = pos;
    }
    EXPECT_GT(last, 0);
}

TEST_F(PanelExport, CancellingLeavesNoFileAndTheEngineUntouched) {
    MakeAMix();
    const Scene before = Playing();
    Script("600", true);
    ui.fileAnswers.push_back((m_dir / "long.wav").string());
    Command(kMenuExportAudio);
    EXPECT_EQ(progressDialogs, 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(fs::is_empty(m_dir)) << "a cancelled export leaves nothing";
    EXPECT_EQ(Playing(), before);
}

// The panel's own close button while the render runs (its window blocked by
// the progress dialog): the export stops, leaves nothing, and the panel ends.
TEST_F(PanelExport, ClosingThePanelDuringAnExportCancelsItAndEndsThePanel) {
    dlg.OnCloseWhileBlocked();
    EXPECT_TRUE(ui.endResults.empty()) << "with no export running it is ignored";
    FakeBackend::modal = [this](CDialogEx& d) {
        FakeBackend nested(d);
        if (!d.OnInitDialog()) return -1;
        if (d.GetTemplateId() == IDD_EXPORT_DIALOG) {
            nested.Type(IDC_EXPORT_MINUTES, "600");
            nested.Click(IDOK);
        } else {
            dlg.OnCloseWhileBlocked();
        }
        return nested.endResults.empty() ? IDCANCEL : nested.endResults.back();
    };
    ui.fileAnswers.push_back((m_dir / "long.wav").string());
    Command(kMenuExportAudio);
    EXPECT_TRUE(fs::is_empty(m_dir)) << "a cancelled export leaves nothing";
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.endResults, std::vector<int>{IDCANCEL});
}

TEST_F(PanelExport, ALengthOutOfRangeIsRefusedAndAFailureIsReported) {
    Script("0", false);
    Command(kMenuExportAudio);
    ASSERT_EQ(lengthMessages.size(), 1u);
    EXPECT_EQ(progressDialogs, 0) << "no length, no export";

    Script("1", false);
    ui.fileAnswers.push_back((m_dir / "no such dir" / "x.wav").string());
    Command(kMenuExportAudio);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_FALSE(fs::exists(m_dir / "no such dir"));
}

// A name of a type the render cannot write is refused as the file dialog
// closes, naming only what it offers, and the dialog comes again where that
// name was; nothing is written until a name it can write is given.
TEST_F(PanelExport, ANameOfATypeItCannotWriteIsRefusedAtOnceAndAskedForAgain) {
    Script("1", false);
    ui.fileAnswers = {(m_dir / "evening.mp3").string(), (m_dir / "evening.wav").string()};
    Command(kMenuExportAudio);
    ASSERT_EQ(ui.messages.size(), 1u);
    const std::string& said = ui.messages[0];
    EXPECT_NE(said.find("evening.mp3"), std::string::npos) << said;
    EXPECT_NE(said.find(".wav"), std::string::npos) << said;
    EXPECT_EQ(said.find(".raw"), std::string::npos) << "not offered: " << said;
    ASSERT_EQ(ui.fileAsks.size(), 2u);
    EXPECT_EQ(ui.fileAsks[1], ui.fileAsks[0]);
    EXPECT_EQ(ui.fileFolders.back(), m_dir.string());
    EXPECT_FALSE(fs::exists(m_dir / "evening.mp3"));
    EXPECT_TRUE(fs::exists(m_dir / "evening.wav"));

    // Refused, then cancelled: no render at all.
    ui.messages.clear();
    progressDialogs = 0;
    ui.fileAnswers = {(m_dir / "night.MP3").string()};
    Command(kMenuExportAudio);
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(progressDialogs, 0);
    EXPECT_FALSE(fs::exists(m_dir / "night.MP3"));
}

// What the render refuses before it writes anything (no room for the file, a
// folder in the way) is told at once, with no progress window on the way.
TEST_F(PanelExport, ARenderRefusedAtTheStartIsToldWithoutAProgressWindow) {
    fs::create_directories(m_dir / "folder.wav");
    std::vector<std::pair<fs::path, std::string>> cases = {{m_dir / "folder.wav", "it is a"}};
#ifndef _WIN32
    // A file system without room for ten minutes of WAV, where one can be made.
    const fs::path small = m_dir / "small";
    fs::create_directories(small);
    const bool mounted = ::mount("tonarium-test", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (mounted) cases.push_back({small / "ten minutes.wav", " free"});
#endif
    for (const auto& [path, says] : cases) {
        progressDialogs = 0;
        ui.messages.clear();
        Script("10", false);
        ui.fileAnswers.push_back(path.string());
        Command(kMenuExportAudio);
        EXPECT_EQ(progressDialogs, 0) << path;
        ASSERT_EQ(ui.messages.size(), 1u) << path;
        EXPECT_NE(ui.messages[0].find(says), std::string::npos) << ui.messages[0];
    }
#ifndef _WIN32
    if (mounted)
        ::umount2(small.c_str(), MNT_DETACH);
    else
        std::printf("note: no small file system could be mounted; the case of no room was not run\n");
#endif
}

}  // namespace

}  // namespace tonarium
