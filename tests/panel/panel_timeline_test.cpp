// A mix file's timeline at the panel, on the fake window: the engine's block
// plan moves the mix (the tests run it in the mixing thread's place), the
// controls catch up with it, shown or not, and no paint of a control it has
// moved on from writes the engine back; a person's move stops it.
#include "mix/MixFile.h"
#include "panel/TonariumDlg.h"
#include "tests/panel/FakeBackend.h"
#include "tests/panel/MenuTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <variant>
#include <string>
#include <vector>

namespace tonarium {
namespace {

namespace fs = std::filesystem;

constexpr int kBlocksPerSecond = kSampleRate / kBlockSamples;
static_assert(kBlocksPerSecond * kBlockSamples == kSampleRate);

// Tone 1 glides down and tone 2 up over 1..3 s, with a new pitch, arpeggio
// set and speed, echo delay, key volume, noise colour and beat; at 4 s a
// scale.
constexpr char kGlidingMix[] = R"(levels = [800, 100, 0, 0, 0, 0, 0, 0, 0]
frequencies = [200, 285, 396, 417, 528, 639, 741, 852, 963]
arp = [1]
arp-level = 300
arp-speed = 500
echo-delay = 200

[[step]]
at = 1
glide = 2
levels = [200, 700, 0, 0, 0, 0, 0, 0, 0]
frequencies = [800, 285, 396, 417, 528, 639, 741, 852, 963]
arp = [1, 2]
arp-speed = 900
echo-delay = 500
key-volume = 700
noise-colour = "pink"
beat = 6

[[step]]
at = 4
scale = 3
)";

class PanelTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        g_DACBuffer.SetDefaults();
        g_DACBuffer.Play();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
        CTonariumDlg::SetSleepSecondMs(1000);
        ASSERT_TRUE(dlg.OnInitDialog());
        ui.Pump();
        m_dir = fs::temp_directory_path() /
                ("tonarium_timeline_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(m_dir / name) << text;
        return m_dir / name;
    }
    void Command(int id) {
        dlg.OnMenuCommand(id);
        ui.Pump();
    }
    // Opens the file from the menu; its timeline's clock starts at 0.
    void Open(const fs::path& file) {
        ui.fileAnswers.push_back(file.string());
        Command(kMenuOpenMix);
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front();
        m_blocks = 0;
    }
    // The mixing thread's part: the plan before each block, up to `seconds`
    // after the mix was opened.
    void PlayUntil(double seconds) {
        for (; m_blocks < std::lround(seconds * kBlocksPerSecond); ++m_blocks) g_DACBuffer.RunBlockPlan();
    }
    std::vector<std::string> MenuTexts() {
        std::vector<std::string> texts;
        for (const MenuItem& item : dlg.GetMenuItems()) texts.push_back(item.text + (item.enabled ? "" : " (off)"));
        return texts;
    }
    bool TimelineInMenu() {
        for (const std::string& t : MenuTexts())
            if (t == "Stop Timeline") return true;
        return false;
    }
    // The checked entries of a submenu.
    std::vector<std::string> Checked(const std::string& submenu) {
        std::vector<std::string> checked;
        for (const MenuItem& entry : dlg.GetMenuItems())
            if (entry.text == submenu)
                for (const MenuItem& item : entry.submenu)
                    if (item.checked) checked.push_back(item.text);
        return checked;
    }
    // Everything the engine holds: a paint or an edit that wrote anything
    // would show here.
    static std::string Heard() { return FormatMix(Scene::Of(g_DACBuffer, kDefaultKeyVolume)); }

    void ExpectControlsShowTheEngine() {
        const ToneRecord& e = g_DACBuffer;
        for (int i = 0; i < kToneCount; ++i) {
            EXPECT_EQ(ui.At(kToneFaderIds[i]).pos, 1000 - e.m_nToneLevel[i]) << "tone " << i + 1;
            EXPECT_EQ(ui.At(kFreqEditIds[i]).text, std::to_string(static_cast<long long>(e.m_dFrequency[i])))
                << "tone " << i + 1;
            EXPECT_EQ(ui.At(kArpBoxIds[i]).checked, e.m_bArpEnable[i]) << "tone " << i + 1;
        }
        EXPECT_EQ(ui.At(IDC_ARP_SPEED).pos, 1000 - e.m_nArpSpeed);
        EXPECT_EQ(ui.At(IDC_ARP_LEVEL).pos, 1000 - e.m_nArpLevel);
        EXPECT_EQ(ui.At(IDC_ECHO_DELAY).pos, 1000 - e.m_nEchoDelayMs);
        EXPECT_EQ(ui.At(IDC_ECHO_LEVEL).pos, 1000 - e.m_nEchoLevel);
        EXPECT_EQ(ui.At(IDC_WHITE_NOISE).pos, 1000 - e.m_nNoiseLevel);
        EXPECT_EQ(ui.At(IDC_KEY_VOLUME).pos, dlg.m_nKeyVolume);
        EXPECT_EQ(ui.At(IDC_ARP_PERIOD_TEXT).text, "1/" + std::to_string(ArpTimerRequestMs(e.m_nArpSpeed)) + " ms");
        EXPECT_EQ(ui.At(IDC_ECHO_DELAY_TEXT).text, std::to_string(e.m_nEchoDelayMs) + " ms");
        EXPECT_EQ(ui.timers.at(kArpTimerId), static_cast<unsigned>(ArpPeriodMs(e.m_nArpSpeed)))
            << "the arpeggio steps at the speed the timeline gives";
    }

    CTonariumDlg dlg;
    FakeBackend ui{dlg};
    fs::path m_dir;
    long m_blocks = 0;
};

// The controls catch up with the engine as the steps glide, hidden or shown,
// and their paints change nothing the timeline wrote; at its end the panel
// holds its last state, with no timer left.
TEST_F(PanelTimeline, TheControlsFollowTheStepsAndTheirPaintsWriteNothing) {
    EXPECT_EQ(ui.timers.count(kTimelineTimerId), 0u) << "no timer without a timeline";
    Open(Write("gliding.tonmix", kGlidingMix));
    EXPECT_TRUE(g_DACBuffer.HasBlockPlan());
    EXPECT_EQ(ui.timers.at(kTimelineTimerId), kTimelineFollowMs);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 800) << "the mix's own keys first";

    struct Moment {
        double at;  // seconds from the start
        bool shown;
    };
    // Hidden from before the glide to its middle: nothing paints then.
    for (const Moment m : {Moment{0.5, true}, {1.2, false}, {2.0, false}, {2.5, true}, {3.5, true}}) {
        SCOPED_TRACE("at " + std::to_string(m.at) + " s" + (m.shown ? "" : ", hidden"));
        ui.shown = m.shown;
        PlayUntil(m.at);
        const std::string heard = Heard();
        ui.Elapse(kTimelineFollowMs);  // the follow timer, the arpeggio's ticks, their paints
        ExpectControlsShowTheEngine();
        EXPECT_EQ(Heard(), heard) << "a paint or an edit wrote the engine";
        // The key volume is the panel's: it glides beside the arpeggio's speed.
        EXPECT_NEAR(dlg.m_nKeyVolume, 500 + (g_DACBuffer.m_nArpSpeed - 500) / 2.0, 1);
    }
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], 700);
    EXPECT_EQ(dlg.m_nKeyVolume, 700);
    EXPECT_EQ(ui.labelOf[IDC_WHITE_NOISE], "Pink\nNoise");
    EXPECT_EQ(Checked("Beat"), (std::vector<std::string>{"Binaural", "6 Hz (theta)"}));
    EXPECT_EQ(Checked("Noise Colour"), std::vector<std::string>{"Pink"});
    EXPECT_TRUE(TimelineInMenu());

    PlayUntil(4.5);  // the scale at 4 s, the last step
    EXPECT_FALSE(g_DACBuffer.HasBlockPlan()) << "ended";
    ui.Elapse(kTimelineFollowMs);
    ExpectControlsShowTheEngine();
    EXPECT_EQ(ui.At(IDC_SCALE).curSel, 2) << "the list shows the scale the edits show";
    EXPECT_EQ(g_DACBuffer.m_dFrequency[0], kScaleTable[2].frequency[0]);
    EXPECT_EQ(ui.timers.count(kTimelineTimerId), 0u) << "no timer once it has ended";
    EXPECT_FALSE(TimelineInMenu());
}

// A paint of a fader from before a step (the arpeggio's mark, or what a
// hidden window owes once it shows) must not put the old level back: the
// timeline writes a level only when it changes it, so it would stay.
TEST_F(PanelTimeline, APaintFromBeforeAStepDoesNotPutTheOldLevelBack) {
    const fs::path mix = Write("step.tonmix",
                               "levels = [800, 0, 0, 0, 0, 0, 0, 0, 0]\narp = [1]\narp-level = 300\n"
                               "[[step]]\nat = 1\nlevels = [200, 0, 0, 0, 0, 0, 0, 0, 0]\n"
                               "[[step]]\nat = 60\nnoise = 10\n");
    struct Case {
        const char* paint;
        bool hiddenFromTheStart;
        std::function<void()> paintNow;
    };
    const Case cases[] = {
        {"the arpeggio's mark", false, [&] { ui.Tick(kArpTimerId); }},
        {"a hidden window shown again", true,
         [&] {
             ui.shown = true;
             ui.Pump();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paint);
        ui.shown = !c.hiddenFromTheStart;
        Open(mix);
        PlayUntil(1.5);
        ASSERT_EQ(g_DACBuffer.m_nToneLevel[0], 200);
        const int paints = ui.At(IDC_TONE_1).paints;
        c.paintNow();
        ASSERT_GT(ui.At(IDC_TONE_1).paints, paints) << "no paint";
        EXPECT_EQ(ui.At(IDC_TONE_1).pos, 200) << "painted as it stood before the step";
        PlayUntil(2);
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 200) << "the paint put the old level back";
        ui.Elapse(kTimelineFollowMs);
        EXPECT_EQ(ui.At(IDC_TONE_1).pos, 800);
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 200);
    }
}

// Any move of a person ends the timeline where it stands: the move is heard,
// and the controls it did not touch show where the timeline left the engine,
// so their paints keep it there.
TEST_F(PanelTimeline, APersonsMoveEndsItWhereItStands) {
    const fs::path plain = Write("plain.tonmix", "levels = [0, 0, 0, 0, 0, 0, 0, 0, 333]\n");
    struct Move {
        const char* what;
        std::function<void()> act;
        std::function<bool()> heard;
        bool othersFollow;  // false: the move sets every control itself
    };
    const Move moves[] = {
        {"a fader dragged", [&] { ui.Drag(IDC_TONE_1, 1000 - 50); }, [] { return g_DACBuffer.m_nToneLevel[0] == 50; },
         true},
        {"an arpeggio box clicked", [&] { ui.Click(IDC_ARP_3); }, [] { return g_DACBuffer.m_bArpEnable[2] == true; },
         true},
        {"a frequency typed", [&] { ui.Type(kFreqEditIds[4], "300"); },
         [] { return g_DACBuffer.m_dFrequency[4] == 300; }, true},
        {"a scale chosen", [&] { ui.Choose(IDC_SCALE, 3); },
         [] { return g_DACBuffer.m_dFrequency[0] == kScaleTable[3].frequency[0]; }, true},
        {"a noise colour", [&] { Command(kMenuNoiseColour + 16 * kBrownNoise); },
         [] { return g_DACBuffer.m_nNoiseColour == kBrownNoise; }, true},
        {"a beat rate", [&] { Command(kMenuBeatRate + 16 * 4); }, [] { return g_DACBuffer.m_nBeatTenths == 200; },
         true},
        {"a tone key", [&] { ui.Key(WM_KEYDOWN, 'D'); },
         [&] { return g_DACBuffer.m_nToneLevel[2] == dlg.m_nKeyVolume; }, true},
        {"Stop Timeline", [&] { Command(kMenuStopTimeline); }, [] { return true; }, true},
        {"Zero", [&] { ui.Click(IDC_ZERO); }, [] { return g_DACBuffer.m_nToneLevel[1] == 0; }, false},
        {"Default", [&] { ui.Click(IDC_DEFAULT); }, [] { return g_DACBuffer.m_dFrequency[0] == 174; }, false},
        {"Random", [&] { ui.Click(IDC_RANDOM); }, [] { return true; }, false},
        {"another mix opened", [&] { Open(plain); }, [] { return g_DACBuffer.m_nToneLevel[8] == 333; }, false},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        Open(Write("gliding.tonmix", kGlidingMix));
        PlayUntil(2);  // in the glide; the controls not caught up yet
        ASSERT_EQ(ui.At(IDC_TONE_2).pos, 900);
        m.act();
        ui.Pump();
        EXPECT_FALSE(g_DACBuffer.HasBlockPlan());
        EXPECT_EQ(ui.timers.count(kTimelineTimerId), 0u);
        EXPECT_FALSE(TimelineInMenu());
        EXPECT_TRUE(m.heard());
        if (m.othersFollow) {
            const int level = g_DACBuffer.m_nToneLevel[1];
            EXPECT_GT(level, 100);
            EXPECT_LT(level, 700);
            EXPECT_EQ(ui.At(IDC_TONE_2).pos, 1000 - level) << "shows where the timeline stopped";
            ui.RedrawNow(IDC_TONE_2);
            EXPECT_EQ(g_DACBuffer.m_nToneLevel[1], level);
        }
        ui.Key(WM_KEYUP, 'D');
    }
}

// The menu tells where the timeline stands (the last step begun, the minutes
// to the end of its last glide, rounded up) and stops it.
TEST_F(PanelTimeline, TheMenuTellsWhereItStandsAndStopsIt) {
    Open(Write("long.tonmix",
               "[[step]]\nat = 1\nnoise = 10\n[[step]]\nat = 10\nnoise = 20\n"
               "[[step]]\nat = \"35:00\"\nglide = 60\nnoise = 30\n"));
    const std::pair<double, const char*> moments[] = {
        {0, "Timeline: step 0 of 3, 36 min left"},   {1, "Timeline: step 1 of 3, 36 min left"},
        {60, "Timeline: step 2 of 3, 35 min left"},  {60.04, "Timeline: step 2 of 3, 35 min left"},
        {2100, "Timeline: step 3 of 3, 1 min left"}, {2159, "Timeline: step 3 of 3, 1 min left"},
    };
    for (const auto& [seconds, text] : moments) {
        PlayUntil(seconds);
        EXPECT_EQ(MenuTexts(),
                  (std::vector<std::string>{"Pause", "", "Open Mix...", "Save Mix...", "Export Audio...", "",
                                            std::string(text) + " (off)", "Stop Timeline", "", "Noise Colour", "Beat",
                                            "", "Start with the Last Mix", "Sleep Timer"}));
    }
    Command(kMenuStopTimeline);
    EXPECT_FALSE(g_DACBuffer.HasBlockPlan());
    EXPECT_FALSE(TimelineInMenu());
    EXPECT_EQ(g_DACBuffer.m_nNoiseLevel, 30) << "the engine keeps where it stood";

    Open(Write("loop.tonmix",
               "loop = true\nloop-glide = 10\n[[step]]\nat = 0\nnoise = 10\n[[step]]\nat = 5\nnoise = 20\n"));
    PlayUntil(7);
    EXPECT_EQ(MenuTexts()[6], "Timeline: step 2 of 2, looping (off)");
}

// The sleep timer counts down beside a timeline; its glide to silence takes
// the levels over from where the timeline left them, and ends it.
TEST_F(PanelTimeline, TheSleepGlideStartsWhereTheTimelineStandsAndEndsIt) {
    Open(Write("sleep.tonmix",
               "levels = [800, 0, 0, 0, 0, 0, 0, 0, 0]\n[[step]]\nat = 1\n"
               "levels = [400, 0, 0, 0, 0, 0, 0, 0, 0]\n[[step]]\nat = 3600\nnoise = 10\n"));
    Command(SleepCommand(15));
    PlayUntil(2);  // no follow yet: the fader still shows 800
    for (int s = 0; s < 15 * 60 - 1; ++s) ui.Tick(kSleepTimerId);
    EXPECT_TRUE(g_DACBuffer.HasBlockPlan()) << "the countdown leaves it be";
    ui.Tick(kSleepTimerId);
    EXPECT_FALSE(g_DACBuffer.HasBlockPlan()) << "the glide ends it";
    ui.Tick(kSleepTimerId);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 400 * (kSleepFadeSteps - 1) / kSleepFadeSteps)
        << "one step down from where the timeline stood";
}

// Save Mix and the mix kept for the next start hold the panel's state of the
// moment, without the steps: the timeline is the file's.
TEST_F(PanelTimeline, SavedAndKeptMixesAreTheMomentWithoutSteps) {
    dlg.SetConfigFolder((m_dir / "config").string());
    Open(Write("gliding.tonmix", kGlidingMix));
    const auto expectTheMoment = [&](const fs::path& file) {
        SCOPED_TRACE(file.filename().string());
        auto read = ReadMixFile(file.string());
        ASSERT_TRUE(std::holds_alternative<Scene>(read)) << std::get<std::string>(read);
        const Scene& s = std::get<Scene>(read);
        EXPECT_TRUE(s.timeline.steps.empty());
        EXPECT_EQ(ReadAll(file).find("step"), std::string::npos);
        for (auto [tone, level] : s.toneLevels) EXPECT_EQ(level, g_DACBuffer.m_nToneLevel[tone]) << tone;
        for (auto [tone, hz] : s.frequencies) EXPECT_EQ(hz, std::trunc(g_DACBuffer.m_dFrequency[tone])) << tone;
        EXPECT_EQ(s[Number::ArpSpeed], g_DACBuffer.m_nArpSpeed.load());
        EXPECT_EQ(s[Number::KeyVolume], dlg.m_nKeyVolume);
    };
    PlayUntil(2);  // in the glide, the controls not caught up yet
    ui.fileAnswers.push_back((m_dir / "saved.tonmix").string());
    Command(kMenuSaveMix);
    expectTheMoment(m_dir / "saved.tonmix");
    PlayUntil(2.6);
    ui.Click(IDCANCEL);
    expectTheMoment(m_dir / "config" / kLastMixFile);
}

}  // namespace
}  // namespace tonarium
