/*
 * Drives the mixer dialog through a fake window backend and checks that its controls, the global
 * sound buffer and the arpeggio timer stay in step. The fixture resets the state that outlives a
 * test, opens the dialog and paints it once. The tests then drag, click, type, tick or press keys
 * through the backend and compare the controls with g_DACBuffer. A fader moved by the dialog's own
 * code may reach the buffer only at its next paint, so many checks come after a Pump. Fader
 * positions run from top to bottom: a stored value is 1000 minus the position, except for the key
 * volume, which is the position itself.
 */
#include "panel/TonariumDlg.h"
#include "tests/panel/FakeBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The test program defines this global itself, built with the NoDevice tag. It is shared by all
// tests, so SetUp has to put it back to its defaults.
OBJ_DACBuffer g_DACBuffer{OBJ_DACBuffer::NoDevice{}};

namespace tonarium {

namespace {

// The order is that of the values in FaderValues, since the two lists are matched by index.
constexpr int kEffectIds[] = {IDC_ARP_SPEED, IDC_ARP_LEVEL, IDC_ECHO_DELAY, IDC_ECHO_LEVEL, IDC_WHITE_NOISE};

const std::vector<std::string> kDefaultFreqTexts = {"174", "285", "396", "417", "528", "639", "741", "852", "963"};
// Tone indexes 3 to 7 are on, the same set as the Default pick case.
const std::vector<bool> kDefaultArp = {false, false, false, true, true, true, true, true, false};

class PanelTest : public ::testing::Test {
protected:
    // The buffer, the arpeggio chooser and the timer state are globals that a former test may have
    // changed, so they are reset before OnInitDialog reads them. ASSERT stops a test whose dialog
    // failed to open.
    void SetUp() override {
        g_DACBuffer.SetDefaults();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
        // The clock is read before and after the dialog starts, so that a seed taken from the time
        // must lie between the two readings.
        m_tBefore = static_cast<std::uint32_t>(std::time(nullptr));
        ASSERT_TRUE(dlg.OnInitDialog());
        ui.Pump();  // the window's first paint
        m_tAfter = static_cast<std::uint32_t>(std::time(nullptr));
        // The seed has to be saved before the next line overwrites it, because
        // ShowsTheEngineDefaults checks it later.
        m_seed = WindowThreadRandom().state;
        WindowThreadRandom().state = 1;  // the same draws on every run
    }

    int Pos(int id) { return ui.At(id).pos; }
    std::string Text(int id) { return ui.At(id).text; }
    // The selection range as last shown on a fader, which serves as the arpeggio mark. Equal ends
    // mean an empty mark.
    std::pair<int, int> ShownSel(int id) { return {ui.At(id).shownSelStart, ui.At(id).shownSelEnd}; }

    std::vector<std::string> FreqTexts() {
        std::vector<std::string> v;
        for (int id : kFreqEditIds) v.push_back(Text(id));
        return v;
    }
    // Copies the elements into plain doubles so that whole vectors can be compared and printed by
    // one EXPECT_EQ.
    static std::vector<double> Frequencies() {
        std::vector<double> v;
        for (const auto& f : g_DACBuffer.m_dFrequency) v.push_back(f);
        return v;
    }
    std::vector<bool> Boxes() {
        std::vector<bool> v;
        for (int id : kArpBoxIds) v.push_back(ui.At(id).checked);
        return v;
    }
    static std::vector<bool> Enables() {
        std::vector<bool> v;
        for (const auto& b : g_DACBuffer.m_bArpEnable) v.push_back(b);
        return v;
    }
    static std::vector<int> Boosts() {
        std::vector<int> v;
        for (const auto& b : g_DACBuffer.m_nArpBoost) v.push_back(b);
        return v;
    }
    // Builds the expected boosts with one tone raised: BoostOnly(4, 220) is 220 at index 4 and 0
    // elsewhere. A negative tone leaves all of them 0.
    static std::vector<int> BoostOnly(int tone, int level) {
        std::vector<int> v(kToneCount, 0);
        if (tone >= 0) v[tone] = level;
        return v;
    }
    // Every level-like value a fader carries: nine tone levels, then arp speed,
    // arp level, echo delay, echo level, noise level, then the key volume.
    std::vector<int> FaderValues() {
        std::vector<int> v;
        for (const auto& l : g_DACBuffer.m_nToneLevel) v.push_back(l);
        // The load calls give plain ints, which the braced list can hold and the loop can copy.
        for (int f : {g_DACBuffer.m_nArpSpeed.load(), g_DACBuffer.m_nArpLevel.load(), g_DACBuffer.m_nEchoDelayMs.load(),
                      g_DACBuffer.m_nEchoLevel.load(), g_DACBuffer.m_nNoiseLevel.load()})
            v.push_back(f);
        // The key volume lives in the dialog and not in the sound buffer, so it is added apart, as
        // the last entry.
        v.push_back(dlg.m_nKeyVolume);
        return v;
    }
    // Must keep the order of FaderValues: entry k here is the control that sets entry k there.
    // Tests leave out the key volume by stopping one short of the end.
    static std::vector<int> FaderIds() {
        std::vector<int> v(std::begin(kToneFaderIds), std::end(kToneFaderIds));
        v.insert(v.end(), std::begin(kEffectIds), std::end(kEffectIds));
        v.push_back(IDC_KEY_VOLUME);
        return v;
    }
    // The tone whose fader shows the arpeggio mark; -1 for none, -2 for several.
    int MarkedTone() {
        // Marks on tones 2 and 5 take the result from -1 to 2 and then to -2, and a third mark
        // keeps it at -2. A mark of zero length does not count.
        int marked = -1;
        for (int i = 0; i < kToneCount; ++i) {
            const auto [start, end] = ShownSel(kToneFaderIds[i]);
            if (start != end) marked = marked == -1 ? i : -2;
        }
        return marked;
    }
    // Goes through clicks, so the dialog's own handling runs as it would for a user. A click
    // toggles, so boxes already in the wanted state are skipped.
    void SetArpBoxes(const std::vector<int>& tones) {
        for (int i = 0; i < kToneCount; ++i) {
            const bool want = std::find(tones.begin(), tones.end(), i) != tones.end();
            if (ui.At(kArpBoxIds[i]).checked != want) ui.Click(kArpBoxIds[i]);
        }
    }

    // Checks both sides of the panel, controls and engine. It does not pump, so a caller sees
    // whether the engine values are already right.
    void ExpectDefaultPanel() {
        std::vector<int> positions;
        for (int id : FaderIds()) positions.push_back(Pos(id));
        // The positions mirror the values below: 250 gives speed 750, 780 gives level 220 and 667
        // gives a delay of 333 ms. The last entry, the key volume, is 500 on both sides.
        EXPECT_EQ(positions, (std::vector<int>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 250, 780, 667, 500,
                                               1000, 500}));
        EXPECT_EQ(FaderValues(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 750, 220, 333, 500, 0, 500}));
        EXPECT_EQ(FreqTexts(), kDefaultFreqTexts);
        EXPECT_EQ(Frequencies(), (std::vector<double>{174, 285, 396, 417, 528, 639, 741, 852, 963}));
        EXPECT_EQ(Boxes(), kDefaultArp);
        EXPECT_EQ(Enables(), kDefaultArp);
        // The label shows the period, 1000 minus the speed: 1000 - 750 = 250.
        EXPECT_EQ(Text(IDC_ARP_PERIOD_TEXT), "1/250 ms");
        EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), "333 ms");
        // List indexes start at 0, so 6 is the seventh scale, whose tones run from 174 to 963.
        EXPECT_EQ(ui.At(IDC_SCALE).curSel, 6);
    }

    // Must stay above ui: members are built in the order of their declaration, and the backend is
    // given the dialog.
    CTonariumDlg dlg;
    FakeBackend ui{dlg};
    std::uint32_t m_tBefore = 0, m_tAfter = 0, m_seed = 0;
};

// ---------------------------------------------------------------------------
using PanelStartup = PanelTest;

TEST_F(PanelStartup, ShowsTheEngineDefaults) {
    ExpectDefaultPanel();
    EXPECT_EQ(ui.caption, "Freeware Tonarium Mixer - V1.03 - " TONARIUM_SITE);
    EXPECT_EQ(
        ui.At(IDC_SCALE).items,
        (std::vector<std::string>{"[1] ... Angelic Scale", "[2] ... Second Scale", "[3] ... Third Scale",
                                  "[4] ... Fourth Scale", "[5] ... Universal Scale", "[6] ... Sixth Scale",
                                  "[7] ... Earthly Scale", "[8] ... Divine Scale", "[9] ... Natural Scale (432 Hz)"}));
    // The timer starts with the default arpeggio period, 1000 - 750 = 250 ms.
    EXPECT_EQ(ui.timers, (std::map<std::uintptr_t, unsigned>{{kArpTimerId, 250}}));
    EXPECT_EQ(ui.icons, (std::vector<bool>{true, false}));
    for (int id : FaderIds()) {
        // The echo delay fader stops at position 1, so the longest delay it can give is 1000 - 1 =
        // 999 ms.
        EXPECT_EQ(ui.At(id).min, id == IDC_ECHO_DELAY ? 1 : 0) << id;
        EXPECT_EQ(ui.At(id).max, 1000) << id;
    }
    EXPECT_TRUE(m_seed >= m_tBefore && m_seed <= m_tAfter) << m_seed;
}

// IDOK must add no end result at all. The vector compared after IDCANCEL then also proves that the
// dialog ended once.
TEST_F(PanelStartup, EnterKeepsThePanelOpenEscapeEndsIt) {
    ui.Click(IDOK);
    EXPECT_TRUE(ui.endResults.empty());
    ui.Click(IDCANCEL);
    EXPECT_EQ(ui.endResults, std::vector<int>{IDCANCEL});
}

// ---------------------------------------------------------------------------
using PanelControls = PanelTest;

TEST_F(PanelControls, EachFaderWritesOnlyItsOwnValue) {
    const std::vector<int> ids = FaderIds();
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // Taken afresh for each fader, since the values set in earlier rounds stay. A drag that
        // touched a second value would show up as a difference here.
        std::vector<int> expected = FaderValues();
        // Position 123 is stored as 1000 - 123 = 877, but the key volume keeps 123 as it is.
        expected[k] = ids[k] == IDC_KEY_VOLUME ? 123 : 877;
        ui.Drag(ids[k], 123);
        EXPECT_EQ(FaderValues(), expected) << "fader " << ids[k];
    }
}

TEST_F(PanelControls, TimingLabelsFollowTheirFaders) {
    // The period in the label equals the fader position, as the speed is 1000 minus it.
    ui.Drag(IDC_ARP_SPEED, 400);
    EXPECT_EQ(Text(IDC_ARP_PERIOD_TEXT), "1/400 ms");
    ui.Drag(IDC_ECHO_DELAY, 1000);  // bottom
    EXPECT_EQ(g_DACBuffer.m_nEchoDelayMs, 0);
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), "0 ms");
    ui.Drag(IDC_ECHO_DELAY, 0);  // top: the range stops at 1
    EXPECT_EQ(g_DACBuffer.m_nEchoDelayMs, 999);
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), "999 ms");
}

TEST_F(PanelControls, AFaderMovedFromCodeReachesTheEngineAtItsPaint) {
    const std::vector<int> before = FaderValues();
    ui.Click(IDC_RANDOM);
    // Random has moved the faders, but the engine values and the two labels are still the old ones
    // until the paint.
    EXPECT_EQ(FaderValues(), before);
    EXPECT_EQ(Text(IDC_ARP_PERIOD_TEXT), "1/250 ms");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), "333 ms");

    ui.Pump();
    const std::vector<int> ids = FaderIds();
    const std::vector<int> after = FaderValues();
    // The bound k + 1 leaves out the key volume, whose value is not reversed.
    for (std::size_t k = 0; k + 1 < ids.size(); ++k) EXPECT_EQ(after[k], 1000 - Pos(ids[k])) << ids[k];
    EXPECT_EQ(Text(IDC_ARP_PERIOD_TEXT), "1/" + std::to_string(Pos(IDC_ARP_SPEED)) + " ms");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), std::to_string(1000 - Pos(IDC_ECHO_DELAY)) + " ms");
}

TEST_F(PanelControls, ArpBoxClickStoresItsTone) {
    for (int i = 0; i < kToneCount; ++i) {
        std::vector<bool> expected = Enables();
        // Each pass flips one box and keeps the flips before it, so a click stored under the wrong
        // tone shows at once.
        expected[i] = !expected[i];
        ui.Click(kArpBoxIds[i]);
        EXPECT_EQ(Enables(), expected) << "box " << i + 1;
        EXPECT_EQ(Boxes(), Enables());
    }
}

TEST_F(PanelControls, FrequencyEditIsReadAtEveryChange) {
    // The first three entries follow the typing of 528 digit by digit. Empty, negative and
    // non-numeric text counts as 0, and the last entry is the largest signed 32-bit number.
    const std::pair<const char*, double> cases[] = {{"5", 5},   {"52", 52}, {"528", 528}, {"", 0},
                                                    {"-40", 0}, {"abc", 0}, {"0", 0},     {"2147483647", 2147483647.0}};
    for (const auto& [text, hz] : cases) {
        ui.Type(IDC_FREQ_5, text);
        // The fifth frequency alone may change, whatever is typed in its box.
        std::vector<double> expected = {174, 285, 396, 417, hz, 639, 741, 852, 963};
        EXPECT_EQ(Frequencies(), expected) << '"' << text << '"';
    }

    std::vector<double> expected;
    for (int i = 0; i < kToneCount; ++i) {
        // Every tone gets a different number, so two boxes wired to each other's tones would fail.
        ui.Type(kFreqEditIds[i], std::to_string(1000 + i));
        expected.push_back(1000 + i);
    }
    EXPECT_EQ(Frequencies(), expected);
}

TEST_F(PanelControls, RefreshLeavesWholeHertzMatchingTheEdits) {
    // The fractions are put straight into the engine, since the edits show whole hertz. The
    // refresh cuts 440.7 to 440 and 0.5 to 0, both in the text and in the engine, so what is heard
    // is what is shown.
    g_DACBuffer.m_dFrequency[0] = 440.7;
    g_DACBuffer.m_dFrequency[1] = 0.5;
    ui.Click(IDC_DELAY_FROM_ARP);  // refreshes every control
    EXPECT_EQ(FreqTexts()[0], "440");
    EXPECT_EQ(FreqTexts()[1], "0");
    EXPECT_EQ(g_DACBuffer.m_dFrequency[0], 440.0);
    EXPECT_EQ(g_DACBuffer.m_dFrequency[1], 0.0);
}

// ---------------------------------------------------------------------------
using PanelScale = PanelTest;

TEST_F(PanelScale, ChoosingAScaleChangesOnlyTheFrequencies) {
    // These changes move the panel away from its defaults, so a scale that reset more than the
    // frequencies and the key volume would be noticed.
    ui.Drag(IDC_TONE_2, 300);
    ui.Drag(IDC_ARP_LEVEL, 600);
    ui.Drag(IDC_KEY_VOLUME, 100);
    ui.Click(IDC_ARP_1);
    std::vector<int> expected = FaderValues();
    expected.back() = 500;  // the key volume goes back to the middle
    const std::vector<bool> enables = Enables();

    ui.Choose(IDC_SCALE, 0);
    EXPECT_EQ(FreqTexts(), (std::vector<std::string>{"111", "222", "333", "444", "555", "666", "777", "888", "999"}));
    EXPECT_EQ(Frequencies(), (std::vector<double>{111, 222, 333, 444, 555, 666, 777, 888, 999}));
    EXPECT_EQ(FaderValues(), expected);
    EXPECT_EQ(Pos(IDC_KEY_VOLUME), 500);
    EXPECT_EQ(Pos(IDC_TONE_2), 300);
    EXPECT_EQ(Enables(), enables);
    EXPECT_EQ(Boxes(), enables);
}

TEST_F(PanelScale, ListIndexSelectsItsRow) {
    // The first and last tones differ from row to row, so this pair is enough to tell which row
    // was loaded.
    const std::pair<double, double> firstAndLast[] = {{111, 999}, {123, 912}, {135, 924}, {147, 936}, {159, 948},
                                                      {162, 951}, {174, 963}, {186, 975}, {198, 987}};
    for (int k = 0; k < 9; ++k) {
        ui.Choose(IDC_SCALE, k);
        EXPECT_EQ(g_DACBuffer.m_dFrequency[0], firstAndLast[k].first) << "row " << k + 1;
        EXPECT_EQ(g_DACBuffer.m_dFrequency[8], firstAndLast[k].second) << "row " << k + 1;
    }
}

TEST_F(PanelScale, NoSelectionChangesNothing) {
    ui.Type(IDC_FREQ_1, "100");
    ui.Drag(IDC_KEY_VOLUME, 100);
    // An index of -1 means that nothing is selected. Even the key volume stays at 100 here, though
    // a real choice would put it back to 500.
    ui.Choose(IDC_SCALE, -1);
    EXPECT_EQ(g_DACBuffer.m_dFrequency[0], 100.0);
    EXPECT_EQ(Text(IDC_FREQ_1), "100");
    EXPECT_EQ(dlg.m_nKeyVolume, 100);
}

TEST_F(PanelScale, DefaultRestoresEveryDefaultAfterHandTypedFrequencies) {
    ui.Choose(IDC_SCALE, 0);
    ui.Click(IDC_RANDOM);
    ui.Type(IDC_FREQ_1, "1234");
    ui.Type(IDC_FREQ_9, "");
    ui.Drag(IDC_KEY_VOLUME, 100);
    // No Pump follows, so Default must have set the engine values itself by the time the click
    // returns. It also has to undo the cleared ninth frequency and the unchecked or checked boxes
    // that Random left.
    ui.Click(IDC_DEFAULT);
    ExpectDefaultPanel();
}

// ---------------------------------------------------------------------------
using PanelCommands = PanelTest;

TEST_F(PanelCommands, ZeroSilencesAllButKeyVolumeFrequenciesAndBoost) {
    ui.Tick(kArpTimerId);  // tone index 4 takes the boost
    ui.Drag(IDC_KEY_VOLUME, 300);
    // Dragging to the top gives level 1000, so that Zero has a tone to silence.
    ui.Drag(IDC_TONE_1, 0);
    ui.Type(IDC_FREQ_2, "300");

    ui.Click(IDC_ZERO);
    ui.Pump();
    for (std::size_t k = 0; k + 1 < FaderIds().size(); ++k) EXPECT_EQ(Pos(FaderIds()[k]), 1000);
    EXPECT_EQ(FaderValues(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300}));
    EXPECT_EQ(Boxes(), std::vector<bool>(kToneCount, false));
    EXPECT_EQ(Enables(), std::vector<bool>(kToneCount, false));
    // Zero sets the speed to 0, which is the longest period, 1000 - 0 = 1000 ms.
    EXPECT_EQ(Text(IDC_ARP_PERIOD_TEXT), "1/1000 ms");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), "0 ms");
    EXPECT_EQ(g_DACBuffer.m_dFrequency[1], 300.0);
    // The boost given by the earlier tick stays, as no tick has come since the boxes were cleared.
    EXPECT_EQ(Boosts(), BoostOnly(4, 220));
}

TEST_F(PanelCommands, RandomTakesTwentyThreeDrawsAndTheBoxesReachTheEngine) {
    WindowThreadRandom().state = 12345;
    // Stops at the first press that fails, since the later ones would only repeat the report.
    for (int press = 0; press < 300 && !HasFailure(); ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        // A copy of the generator, so drawing from it foretells the panel's numbers without using
        // them up. The checks below must draw in the same order as the dialog does.
        NoiseGenerator replay = WindowThreadRandom();
        ui.Click(IDC_RANDOM);
        ui.Pump();

        // Remainders of 0 to 199 give positions 801 to 1000, hence quiet levels of at most 199.
        for (int id : kToneFaderIds) EXPECT_EQ(Pos(id), 1000 - replay.Next() % 200);
        // The speed fader takes the remainder itself as its position, 0 to 332, so the speed is
        // 668 to 1000. The other four effects are reversed and stay at 332 or less.
        EXPECT_EQ(Pos(IDC_ARP_SPEED), replay.Next() % 333);
        for (int id : {IDC_ARP_LEVEL, IDC_ECHO_DELAY, IDC_ECHO_LEVEL, IDC_WHITE_NOISE})
            EXPECT_EQ(Pos(id), 1000 - replay.Next() % 333);
        std::vector<bool> boxes;
        // An odd draw checks the box.
        for (int i = 0; i < kToneCount; ++i) boxes.push_back(replay.Next() % 2 == 1);
        // The draws are 9 tones, 1 speed, 4 other effects and 9 boxes, 23 in all. One more or one
        // fewer leaves the two states different.
        EXPECT_EQ(WindowThreadRandom().state, replay.state) << "not exactly 23 draws";

        EXPECT_EQ(Boxes(), boxes);
        EXPECT_EQ(Enables(), boxes);
        const std::vector<int> v = FaderValues();
        for (int i = 0; i < kToneCount; ++i) EXPECT_LE(v[i], 199);
        EXPECT_GE(v[9], 668);
        for (int k = 10; k < 14; ++k) EXPECT_LE(v[k], 332);
        EXPECT_EQ(v[14], 500);  // key volume untouched
    }
}

TEST_F(PanelCommands, AfterRandomTheArpeggioPicksOnlyTonesWhoseBoxIsShown) {
    for (int press = 0; press < 40; ++press) {
        ui.Click(IDC_RANDOM);
        ui.Pump();
        ui.Tick(kArpTimerId);
        const int t = g_nArpLastTone;  // the mark may be empty: Random can draw arp level 0
        // A negative last tone is allowed just when Random left all nine boxes unchecked.
        if (t >= 0) {
            EXPECT_TRUE(Boxes()[t]) << "press " << press << " picked tone index " << t;
        } else {
            EXPECT_EQ(Boxes(), std::vector<bool>(kToneCount, false)) << "press " << press;
        }
    }
}

TEST_F(PanelCommands, DelayFromArpSetsFourThirdsOfThePeriod) {
    struct Case {
        // The delay right after the click, and the delay once the paint has read the fader back.
        int speed, delay, delayAfterPaint;
    };
    // The period is 1000 minus the speed, and a third is added with the fraction dropped: 250 * 4
    // / 3 gives 333 for speed 750. Speeds 0 and 250 give 1333 and 1000 ms, more than the fader can
    // show, so the paint brings both down to 999.
    for (const Case& c : {Case{750, 333, 333}, Case{1000, 0, 0}, Case{0, 1333, 999}, Case{250, 1000, 999}}) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        ui.Drag(IDC_ARP_SPEED, 1000 - c.speed);
        ui.Drag(IDC_KEY_VOLUME, 100);
        ui.Click(IDC_DELAY_FROM_ARP);
        EXPECT_EQ(g_DACBuffer.m_nEchoDelayMs, c.delay);
        EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), std::to_string(c.delay) + " ms");
        // This command puts the key volume back to the middle, as choosing a scale does.
        EXPECT_EQ(dlg.m_nKeyVolume, 500);
        EXPECT_EQ(Pos(IDC_KEY_VOLUME), 500);

        ui.Pump();
        EXPECT_EQ(g_DACBuffer.m_nEchoDelayMs, c.delayAfterPaint);
        EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT), std::to_string(c.delayAfterPaint) + " ms");
    }
}

TEST_F(PanelCommands, DonateOpensTheDonationPage) {
    const std::vector<int> before = FaderValues();
    ui.Click(IDC_DONATE);
    EXPECT_EQ(ui.urls, std::vector<std::string>{TONARIUM_SITE "/tonarium/donate.htm"});
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(FaderValues(), before);
}

// With no browser to open, the address is shown, so the click is not lost.
TEST_F(PanelCommands, DonateWithoutABrowserShowsTheAddress) {
    ui.browser = false;
    ui.Click(IDC_DONATE);
    // ASSERT rather than EXPECT, because the next line reads the first message.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find(TONARIUM_SITE "/tonarium/donate.htm"), std::string::npos) << ui.messages[0];
}

// ---------------------------------------------------------------------------
struct PickCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::vector<int> enabled;
    // Tone indexes counted from 0, one for each tick. The length also sets how many ticks the test
    // runs.
    std::vector<int> picks;
};
// GoogleTest finds this by the argument's namespace, so it has to stay beside PickCase. Without it
// a failure would print the bytes of the struct.
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PanelArpPicks : public PanelTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PanelArpPicks, EachTickMovesBoostAndMarkToThePick) {
    // The boxes are set before the first tick, so the first pick already comes from the wanted
    // set.
    SetArpBoxes(GetParam().enabled);
    for (std::size_t k = 0; k < GetParam().picks.size(); ++k) {
        SCOPED_TRACE("pick " + std::to_string(k + 1));
        const int t = GetParam().picks[k];
        ui.Tick(kArpTimerId);
        EXPECT_EQ(Boosts(), BoostOnly(t, 220));
        EXPECT_EQ(MarkedTone(), t);
        // The mark covers the boost measured from the bottom: level 220 starts at 1000 - 220 = 780
        // and ends at 1000. The arpeggio level fader shows the same range.
        EXPECT_EQ(ShownSel(kToneFaderIds[t]), std::make_pair(780, 1000));
        EXPECT_EQ(ShownSel(IDC_ARP_LEVEL), std::make_pair(780, 1000));
    }
    // The marks' repaints read the faders back without changing a level.
    EXPECT_EQ(FaderValues(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 750, 220, 333, 500, 0, 500}));
}

// The picks depend on the sequence starting from the state that SetUp resets, and on their order.
// A change to the chooser or to that reset changes these lists.
INSTANTIATE_TEST_SUITE_P(
    Sets, PanelArpPicks,
    ::testing::Values(PickCase{"Default", {3, 4, 5, 6, 7}, {4, 4, 5, 6, 3, 6, 6, 4, 7, 3, 7, 7}},
                      PickCase{"AllNine", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 2, 3, 5, 8, 4, 3, 7, 1, 8, 0}},
                      PickCase{"FirstFour", {0, 1, 2, 3}, {1, 2, 3, 3, 3, 2, 3, 2, 1, 1, 3, 0}},
                      PickCase{"OnlyOne", {6}, {6, 6, 6}}),
    [](const ::testing::TestParamInfo<PickCase>& p) { return std::string(p.param.name); });

using PanelArp = PanelTest;

TEST_F(PanelArp, SpeedAndLevelChangesTakeEffectAtTheNextTick) {
    ui.timerLog.clear();
    ui.Tick(kArpTimerId);  // the first tick always restarts the timer
    EXPECT_EQ(ui.timerLog, (std::vector<std::string>{"kill 102", "set 102 250"}));

    ui.timerLog.clear();
    ui.Drag(IDC_ARP_SPEED, 400);
    ui.Drag(IDC_ARP_LEVEL, 500);
    // The drags alone touch neither the timer nor the boost, and the tick below applies both.
    EXPECT_TRUE(ui.timerLog.empty());
    EXPECT_EQ(Boosts(), BoostOnly(4, 220));
    ui.Tick(kArpTimerId);
    EXPECT_EQ(ui.timerLog, (std::vector<std::string>{"kill 102", "set 102 400"}));
    EXPECT_EQ(ui.timers.at(kArpTimerId), 400u);
    // The pick stays at tone 4, as in the Default case, and takes the new level.
    EXPECT_EQ(Boosts(), BoostOnly(4, 500));
    EXPECT_EQ(ShownSel(IDC_TONE_5), std::make_pair(500, 1000));
    EXPECT_EQ(ShownSel(IDC_ARP_LEVEL), std::make_pair(500, 1000));

    ui.timerLog.clear();
    // What counts is the speed found at the tick compared with the one last applied, so a detour
    // between ticks must not restart the timer.
    ui.Drag(IDC_ARP_SPEED, 300);
    ui.Drag(IDC_ARP_SPEED, 400);
    ui.Tick(kArpTimerId);
    EXPECT_TRUE(ui.timerLog.empty()) << "moved away and back between ticks";

    ui.Drag(IDC_ARP_SPEED, 0);  // speed 1000: a period of 0 ms, raised by the platform
    // The tick arrives under another id. That id is the one killed, while the new timer is set
    // under the panel's own id.
    ui.Tick(55);
    EXPECT_EQ(ui.timerLog, (std::vector<std::string>{"kill 55", "set 102 0"}));
    // Windows raises timer periods below 10 ms to 10 ms.
    EXPECT_EQ(ui.timers.at(kArpTimerId), 10u);
}

TEST_F(PanelArp, NoToneEnabledClearsBoostAndMarkAndHoldsTheSequence) {
    ui.Tick(kArpTimerId);
    SetArpBoxes({});
    // Ticks without an enabled tone must not use up the sequence, so its state is compared after
    // both of them.
    const std::uint32_t seq = g_uArpSeqCur;
    for (int tick = 0; tick < 2; ++tick) {
        ui.Tick(kArpTimerId);
        EXPECT_EQ(Boosts(), BoostOnly(-1, 0));
        EXPECT_EQ(MarkedTone(), -1);
        EXPECT_EQ(g_uArpSeqCur, seq);
    }
    SetArpBoxes({8});
    ui.Tick(kArpTimerId);
    EXPECT_EQ(Boosts(), BoostOnly(8, 220));
    EXPECT_EQ(MarkedTone(), 8);
}

// An idle arpeggio must not wake the window; any change that gives it work
// starts the timer again at the speed shown.
TEST_F(PanelArp, TimerRunsOnlyWhileTheArpeggioHasWork) {
    // Puts a mark and a boost on a tone, so that there is something to clear once the boxes are
    // off.
    ui.Tick(kArpTimerId);
    SetArpBoxes({});
    EXPECT_EQ(ui.timers.count(kArpTimerId), 1u) << "the mark is still to clear";
    ui.Tick(kArpTimerId);
    EXPECT_EQ(ui.timers.count(kArpTimerId), 0u) << "cleared, nothing to step";

    // With no tone enabled the level fader still shows its mark, so a new level needs one tick,
    // after which the timer stops again.
    ui.Drag(IDC_ARP_LEVEL, 500);
    EXPECT_EQ(ui.timers.count(kArpTimerId), 1u) << "a new level to show";
    ui.Tick(kArpTimerId);
    EXPECT_EQ(ShownSel(IDC_ARP_LEVEL), std::make_pair(500, 1000));
    EXPECT_EQ(ui.timers.count(kArpTimerId), 0u);

    ui.Drag(IDC_ARP_SPEED, 400);
    EXPECT_EQ(ui.timers.count(kArpTimerId), 0u) << "speed alone gives no work";
    SetArpBoxes({2});
    // The speed was changed while the timer was stopped, and the restart must use the new period.
    EXPECT_EQ(ui.timers.at(kArpTimerId), 400u);
    ui.Tick(kArpTimerId);
    EXPECT_EQ(MarkedTone(), 2);
    EXPECT_EQ(Boosts(), BoostOnly(2, 500));
}

TEST_F(PanelArp, ArpLevelZeroGivesAnEmptyMark) {
    ui.Drag(IDC_ARP_LEVEL, 1000);
    ui.Tick(kArpTimerId);
    EXPECT_EQ(Boosts(), BoostOnly(-1, 0));
    // The mark is still placed on the picked tone, but at level 0 it starts and ends at 1000, so
    // nothing is visible.
    EXPECT_EQ(ShownSel(IDC_TONE_5), std::make_pair(1000, 1000));
    EXPECT_EQ(ShownSel(IDC_ARP_LEVEL), std::make_pair(1000, 1000));
}

TEST_F(PanelArp, Pick48WithAllNineEnabledWrapsModulo2To32) {
    SetArpBoxes({0, 1, 2, 3, 4, 5, 6, 7, 8});
    // Runs well past the 12 picks of the AllNine case. The last tick alone is checked, and its
    // tone depends on all the steps before it.
    for (int k = 0; k < 48; ++k) ui.Tick(kArpTimerId);
    EXPECT_EQ(MarkedTone(), 5);
    EXPECT_EQ(Boosts(), BoostOnly(5, 220));
}

// ---------------------------------------------------------------------------
using PanelKeys = PanelTest;

TEST_F(PanelKeys, EachLetterPlaysItsToneWhileHeld) {
    const std::pair<unsigned, int> keys[] = {{'A', 0}, {'S', 1}, {'D', 2}, {'F', 3}, {'G', 4},
                                             {'H', 5}, {'J', 6}, {'K', 7}, {'L', 8}};
    for (const auto& [vk, tone] : keys) {
        SCOPED_TRACE(std::string("key ") + static_cast<char>(vk));
        std::vector<int> levels(kToneCount, 0);
        EXPECT_TRUE(ui.Key(WM_KEYDOWN, vk));
        ui.Pump();
        // The level is the key volume, 500 by default.
        levels[tone] = 500;
        const std::vector<int> values = FaderValues();
        EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + kToneCount), levels);
        EXPECT_TRUE(ui.Key(WM_KEYUP, vk));
        ui.Pump();
        // Comparing all values after the release shows that the key left nothing behind for the
        // next one.
        EXPECT_EQ(FaderValues(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 750, 220, 333, 500, 0, 500}));
    }
}

TEST_F(PanelKeys, KeyVolumeSetsTheLevelAndReleaseAlwaysSilences) {
    // Volume 0 matters too: the key then replaces the hand-set level of 800 with silence.
    for (int volume : {0, 250, 1000}) {
        ui.Drag(IDC_KEY_VOLUME, volume);
        ui.Drag(IDC_TONE_1, 200);  // set by hand beforehand
        EXPECT_TRUE(ui.Key(WM_KEYDOWN, 'A'));
        ui.Pump();
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], volume);
        EXPECT_TRUE(ui.Key(WM_KEYUP, 'A'));
        ui.Pump();
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 0);
    }

    ui.Drag(IDC_KEY_VOLUME, 700);
    // Two keys held together are tracked apart: releasing A silences its own tone and leaves L
    // sounding.
    ui.Key(WM_KEYDOWN, 'A');
    ui.Key(WM_KEYDOWN, 'L');
    ui.Key(WM_KEYUP, 'A');
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 0);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[8], 700);
}

// Ctrl with a letter is the focused control's: in a frequency box Ctrl+A
// selects the text, so the digits typed next replace it. Nothing plays, and
// the release leaves a fader set by hand where it is, whichever key goes up
// first. Shift with a letter still plays.
TEST_F(PanelKeys, CtrlWithALetterIsTheControlsAndPlaysNothing) {
    // The A key belongs to this tone, so a key press or release that got through would change its
    // level of 800.
    ui.Drag(IDC_TONE_1, 200);
    const std::vector<int> before = FaderValues();
    for (const unsigned vk : {'A', 'C', 'L'}) {
        SCOPED_TRACE(std::string("Ctrl+") + static_cast<char>(vk));
        ui.keysDown = {VK_CONTROL};
        EXPECT_FALSE(ui.Key(WM_KEYDOWN, vk));
        EXPECT_FALSE(ui.Key(WM_KEYDOWN, vk)) << "a repeat";
        ui.Pump();
        EXPECT_EQ(FaderValues(), before);
        // The first release comes with Ctrl still down, the second after Ctrl has gone up. Both
        // must return false, since no tone was started by the key.
        for (const bool ctrlFirst : {false, true}) {
            if (ctrlFirst) ui.keysDown.clear();
            EXPECT_FALSE(ui.Key(WM_KEYUP, vk));
            ui.Pump();
            EXPECT_EQ(FaderValues(), before);
        }
    }

    // Held, then Ctrl pressed: the release still ends the tone.
    ui.keysDown.clear();
    EXPECT_TRUE(ui.Key(WM_KEYDOWN, 'G'));
    ui.Pump();
    ui.keysDown = {VK_CONTROL};
    EXPECT_TRUE(ui.Key(WM_KEYUP, 'G'));
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);

    ui.keysDown = {VK_SHIFT};
    EXPECT_TRUE(ui.Key(WM_KEYDOWN, 'H'));
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[5], 500);
    EXPECT_TRUE(ui.Key(WM_KEYUP, 'H'));
    ui.Pump();
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[5], 0);
}

// The key-ups of keys held when the panel loses the activation go to the
// other window: every tone key play holds ends then, in the engine at once
// (a minimised panel paints no more), and a fader set by hand stays. The
// key-up that comes back later changes nothing.
TEST_F(PanelKeys, LosingTheActivationEndsEveryHeldTone) {
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "another window");
        // Stands for a level set by hand, 1000 - 300 = 700, which must outlast the loss of
        // activation.
        ui.Drag(IDC_TONE_3, 300);
        ui.Key(WM_KEYDOWN, 'G');
        ui.Key(WM_KEYDOWN, 'L');
        // This key is already up again when the activation goes, so G and L are the ones still
        // held.
        ui.Key(WM_KEYDOWN, 'A');
        ui.Key(WM_KEYUP, 'A');
        ui.Pump();
        ASSERT_EQ(g_DACBuffer.m_nToneLevel[4], 500);
        ASSERT_EQ(g_DACBuffer.m_nToneLevel[8], 500);
        dlg.OnActivate(true);
        ui.Pump();
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 500) << "activated: nothing ends";

        ui.shown = !minimised;
        dlg.OnActivate(false);
        std::vector<int> expected = {0, 0, 700, 0, 0, 0, 0, 0, 0, 750, 220, 333, 500, 0, 500};
        // Checked before any Pump, because the engine must be silent without waiting for a paint.
        EXPECT_EQ(FaderValues(), expected);
        EXPECT_EQ(Pos(IDC_TONE_5), 1000);
        EXPECT_EQ(Pos(IDC_TONE_9), 1000);
        ui.shown = true;
        ui.Pump();
        EXPECT_EQ(FaderValues(), expected);

        // Tone 5 is now set by hand to 400. The late key-up of G must not silence it, so the
        // dialog has to have forgotten the key.
        ui.Drag(IDC_TONE_5, 600);
        expected[4] = 400;
        EXPECT_FALSE(ui.Key(WM_KEYUP, 'G'));
        EXPECT_FALSE(ui.Key(WM_KEYUP, 'L'));
        ui.Pump();
        EXPECT_EQ(FaderValues(), expected);
        ui.Drag(IDC_TONE_5, 1000);
    }
}

TEST_F(PanelKeys, OtherMessagesAndKeysGoToTheBase) {
    const std::vector<int> before = FaderValues();
    // The list has near misses as well as plain strangers: Alt with a tone letter, a character
    // message, and keypad 7, whose key code 0x67 is also the character code of a small g. A false
    // result leaves the message to the base class.
    const std::pair<unsigned, unsigned> messages[] = {{WM_SYSKEYDOWN, 'G'}, {WM_SYSKEYUP, 'G'},
                                                      {WM_CHAR, 'g'},       {WM_KEYDOWN, 'Z'},
                                                      {WM_KEYDOWN, '1'},    {WM_KEYDOWN, 0x67 /* numeric keypad 7 */},
                                                      {WM_KEYUP, 'Q'}};
    for (const auto& [message, vk] : messages) EXPECT_FALSE(ui.Key(message, vk)) << message << " " << vk;
    EXPECT_EQ(FaderValues(), before);
}

}  // namespace

}  // namespace tonarium
