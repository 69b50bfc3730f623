// Timelines: the steps a mix file may hold, and where a player of them puts
// the engine at any sample.
#include "mix/MixFile.h"
#include "mix/Timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tonarium {

namespace {

// A refused text is reported with its message and then gives an empty Scene, so the caller runs
// on. Google Test's fatal assertions return nothing and so cannot stand in a function that returns
// a value; a caller that indexes the steps should check their count first.
Scene ParseOk(const std::string& text) {
    auto r = ParseMix(text, "t.tonmix");
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e << "\nfrom:\n" << text;
    return std::holds_alternative<Scene>(r) ? std::get<Scene>(r) : Scene{};
}

// An evening: a tone fading, the noise turning brown, then all of it gliding out.
constexpr const char* kEvening = R"(levels = [0, 0, 0, 0, 600, 0, 0, 0, 0]
noise = 200

[[step]]
at = "10:00"           # from the start
glide = 120
levels = [0, 0, 0, 0, 300, 0, 0, 0, 0]
noise-colour = "brown"

[[step]]
at = "45:00"
glide = 600
levels = [0, 0, 0, 0, 0, 0, 0, 0, 0]
noise = 0
)";

// An engine with the file's keys applied, as a player starts from.
std::unique_ptr<ToneRecord> StartOf(const Scene& scene) {
    // The defaults come first and the scene's keys go over them, so a key the text leaves out has
    // a known value. Each player or run below takes its starting state from an engine made this
    // way.
    auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    scene.ApplyTo(*engine);
    return engine;
}

// Fractions of a sample are cut off, not rounded. Both the times asked for and the lengths
// expected go through here, so they are cut alike.
constexpr std::int64_t Second(double s) { return static_cast<std::int64_t>(s * kSampleRate); }

}  // namespace

TEST(Timeline, ClockTimesReadAsAPersonWritesThem) {
    const struct {
        const char* text;
        // Empty means refused. A bare number is seconds; with colons, each part after the first
        // needs two digits and stays below 60. So "1:01:30" is 3600 + 60 + 30 = 3690, while "1:5"
        // and "1:2:03" are refused. The highest time taken is 99:59:59, which is 359999 s.
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"0", 0},       {"90", 90},           {"1:30", 90},  {"10:00", 600}, {"1:01:30", 3690},
        {"0:05", 5},    {"99:59:59", 359999}, {"1:5", {}},   {"1:60", {}},   {"1:00:60", {}},
        {"1:2:03", {}}, {"1:00:00:00", {}},   {"", {}},      {":30", {}},    {"1:", {}},
        {"-5", {}},     {"1.5", {}},          {" 1:00", {}}, {"1:00 ", {}},  {"12345678", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseClockTime(c.text), c.seconds) << '"' << c.text << '"';
    EXPECT_EQ(ClockText(0), "0:00");
    EXPECT_EQ(ClockText(600), "10:00");
    EXPECT_EQ(ClockText(3690), "1:01:30");
}

TEST(Timeline, FilesHoldStepsAfterTheirKeys) {
    const Scene s = ParseOk(kEvening);
    ASSERT_EQ(s.timeline.steps.size(), 2u);
    EXPECT_FALSE(s.timeline.loop);
    const TimelineStep& first = s.timeline.steps[0];
    EXPECT_EQ(first.atSeconds, 600);
    EXPECT_EQ(first.glideSeconds, 120);
    EXPECT_EQ(first.line, 4);
    // Fatal, because the next lines dereference it.
    ASSERT_TRUE(first.change);
    EXPECT_EQ((*first.change)[Number::NoiseColour], kBrownNoise);
    EXPECT_FALSE((*first.change)[Number::Noise]) << "what a step leaves out stays as it was";
    EXPECT_EQ(s.timeline.steps[1].atSeconds, 2700);
    // A written 0 is a value of its own, unlike the key left out of the first step: it is what
    // takes the noise down to silence.
    EXPECT_EQ((*s.timeline.steps[1].change)[Number::Noise], 0);
    // The keys are the state at the start, as in a file without steps.
    EXPECT_EQ(s[Number::Noise], 200);

    // Both ways to write a time in one file: a bare number of seconds, and a quoted clock time.
    const Scene looped = ParseOk("loop = true\nloop-glide = 2.5\n[[step]]\nat = 90\n[[step]]\nat = '1:01:30'\n");
    EXPECT_TRUE(looped.timeline.loop);
    EXPECT_EQ(looped.timeline.loopGlideSeconds, 2.5);
    EXPECT_EQ(looped.timeline.steps[1].atSeconds, 3690);

    // A mix without steps has no timeline, and writing a scene writes none.
    EXPECT_TRUE(ParseOk("noise = 3").timeline.steps.empty());
    EXPECT_EQ(FormatMix(s).find("step"), std::string::npos);
    EXPECT_EQ(FormatMix(s).find("loop"), std::string::npos);
}

TEST(Timeline, BadStepsAreRefusedAtTheirLineAndGiveNoScene) {
    const struct {
        std::string text;
        // Looked for anywhere in the message, so a case may give only the part it is about. Where
        // a line is given, it is the line of the bad key, or of the [[step]] header when 'at' is
        // missing.
        std::string says;
    } cases[] = {
        {"noise = 3\n[[step]]\nglide = 5", "t.tonmix:2: a step needs 'at'"},
        {"[[step]]\nat = '1:5'",
         "t.tonmix:2: key 'at': expected a time from the start: seconds, \"m:ss\" or "
         "\"h:mm:ss\" up to 99:59:59, got '1:5'"},
        {"[[step]]\nat = -1", "t.tonmix:2: key 'at': expected a time from the start"},
        {"[[step]]\nat = 1.5", "key 'at': expected a time from the start"},
        {"[[step]]\nat = 360000", "got 360000"},
        {"[[step]]\nat = 5\nglide = -1", "t.tonmix:3: key 'glide': expected seconds 0..359999, got -1"},
        {"[[step]]\nat = 5\nglide = 'long'", "key 'glide': expected seconds 0..359999, got a string"},
        {"[[step]]\nat = 5\nglide = nan", "key 'glide'"},
        {"[[step]]\nat = 5\nvolume = 3", "t.tonmix:3: key 'volume': not a step setting"},
        {"[[step]]\nat = 5\nformat = 1", "key 'format': not a step setting"},
        {"[[step]]\nat = 5\nnoise = 1001", "t.tonmix:3: key 'noise': expected a level 0..1000, got 1001"},
        {"[[step]]\nat = 5\n[[step.step]]\nat = 6", "key 'step': not a step setting"},
        {"step = 3", "t.tonmix:1: key 'step': expected [[step]] tables, got a whole number"},
        {"step = [1]", "key 'step': expected [[step]] tables, got a whole number"},
        {"loop = 1", "t.tonmix:1: key 'loop': expected true or false, got a whole number"},
        {"loop-glide = -2", "key 'loop-glide': expected seconds"},
        // In time order, never overlapping a glide.
        {"[[step]]\nat = 600\nglide = 120\n\n[[step]]\nat = '11:59'",
         "t.tonmix:6: key 'at': this step at 11:59 starts before the step before it (line 1, at 10:00 with a glide "
         "of 120 s) has ended its glide; steps go in time order"},
        {"[[step]]\nat = 60\n[[step]]\nat = 60",
         "t.tonmix:4: key 'at': this step at 1:00 starts before the step "
         "before it (line 1, at 1:00) has started"},
        {"[[step]]\nat = 60\n[[step]]\nat = 30", "(line 1, at 1:00)"},
    };
    // Each text must give the error side of the result. One bad step spoils the whole file: no
    // scene comes back with the good steps kept.
    for (const auto& c : cases) {
        const auto r = ParseMix(c.text, "t.tonmix");
        const auto* e = std::get_if<std::string>(&r);
        ASSERT_NE(e, nullptr) << "accepted: " << c.text;
        EXPECT_NE(e->find(c.says), std::string::npos) << *e << "\nwanted: " << c.says;
    }
    // A step may start the moment the glide before it ends.
    EXPECT_EQ(ParseOk("[[step]]\nat = 600\nglide = 120\n[[step]]\nat = '12:00'").timeline.steps.size(), 2u);
}

TEST(Timeline, LevelsGlideInALineAndKindsChangeAtTheStart) {
    const Scene s = ParseOk(kEvening);
    const auto start = StartOf(s);
    const TimelinePlayer player(s.timeline, *start, 500);
    // The length runs to the end of the last glide: 2700 s + 600 s = 3300 s.
    EXPECT_EQ(player.Length(), Second(45 * 60 + 600));
    const struct {
        double second;
        int level, noise, colour;
    } checks[] = {
        {0, 600, 200, kWhiteNoise},   {599.96, 600, 200, kWhiteNoise},  // the block before the step
        {600, 600, 200, kBrownNoise},                                   // its start: the kind at once
        {630, 525, 200, kBrownNoise}, {660, 450, 200, kBrownNoise},    {690, 375, 200, kBrownNoise},
        {720, 300, 200, kBrownNoise}, {2700, 300, 200, kBrownNoise},   {3000, 150, 100, kBrownNoise},
        {3300, 0, 0, kBrownNoise},    {99999, 0, 0, kBrownNoise},
    };
    // The first step takes level 4 from 600 to 300 over 120 s, so at 630 s a quarter of the way is
    // done: 600 - 75 = 525. At 3000 s the second glide is half done, which gives level 150 and
    // noise 100. The second step names no colour, so brown stays to the end and after it.
    for (const auto& c : checks) {
        const TimelineState at = player.At(Second(c.second));
        EXPECT_EQ(at.level[4], c.level) << c.second << " s";
        EXPECT_EQ(at.number[static_cast<std::size_t>(Number::Noise)], c.noise) << c.second << " s";
        EXPECT_EQ(at.number[static_cast<std::size_t>(Number::NoiseColour)], c.colour) << c.second << " s";
        EXPECT_EQ(at.level[0], 0);
    }
    // The step counts those already begun: 0 before the first, then 1 from the very sample it
    // starts on. What is left is measured to the end of the whole timeline, not of the step (3300
    // - 600 = 2700), and stays at 0 once that has passed.
    const struct {
        double second;
        int step;
        double left;
    } where[] = {{0, 0, 3300}, {600, 1, 2700}, {2699, 1, 601}, {2700, 2, 600}, {4000, 2, 0}};
    for (const auto& w : where) {
        const auto p = player.PositionAt(Second(w.second));
        EXPECT_EQ(p.step, w.step) << w.second << " s";
        EXPECT_EQ(p.samplesLeft, Second(w.left)) << w.second << " s";
    }
}

TEST(Timeline, FrequenciesAndRatesGlideByEqualRatios) {
    const Scene s = ParseOk(
        "frequencies = [100, 200, 0, 300, 300, 300, 300, 300, 300]\nbeat = 10\narp = [1, 2]\n"
        "[[step]]\nat = 10\nglide = 20\nfrequencies = [400, 0, 500, 300, 300, 300, 300, 300, 300]\nbeat = 2.5\n"
        "arp = [3]\nscale = 2\n");
    const auto start = StartOf(s);
    const TimelinePlayer player(s.timeline, *start, 500);
    const TimelineState middle = player.At(Second(20));
    EXPECT_NEAR(middle.frequency[0], 200, 1e-9) << "half way from 100 to 400 by ratio";
    // A quarter of the way through the glide: 100 * 4^(1/4) = 100 * sqrt(2), about 141.4. A
    // straight line would give 175.
    EXPECT_NEAR(player.At(Second(15)).frequency[0], 100 * std::sqrt(2.0), 1e-9);
    EXPECT_EQ(middle.frequency[1], 0) << "to 0 there is no ratio: the new value from the start";
    EXPECT_EQ(middle.frequency[2], 500) << "and from 0";
    // The beat is held in tenths of a hertz: from 100 to 25 by ratio, half way is sqrt(100 * 25) =
    // 50.
    EXPECT_EQ(middle.number[static_cast<std::size_t>(Number::Beat)], 50) << "10 Hz to 2.5 Hz, half way: 5 Hz";
    // The file numbers tones from 1 and the array from 0, so arp = [3] sets index 2. On and off
    // have nothing between them, so the new set holds from the start of the glide.
    EXPECT_EQ(middle.arp, (std::array<bool, kToneCount>{false, false, true}));
    EXPECT_EQ(player.At(Second(30)).frequency[0], 400);
    EXPECT_EQ(player.At(Second(9.96)).frequency[0], 100);

    // Written block by block, each glide value lands on the engine; what the
    // timeline does not move is left to whoever set it.
    auto engine = StartOf(s);
    TimelinePlayer writer(s.timeline, *engine, 500);
    // Set after the player is made, so that a player writing back a value it saw at the start
    // would be caught.
    engine->m_nEchoLevel = 77;
    writer.Apply(*engine, Second(20));
    EXPECT_NEAR(engine->m_dFrequency[0], 200, 1e-9);
    EXPECT_EQ(engine->m_nBeatTenths, 50);
    EXPECT_TRUE(engine->m_bArpEnable[2]);
    EXPECT_FALSE(engine->m_bArpEnable[0]);
    EXPECT_EQ(engine->m_nEchoLevel, 77);
}

TEST(Timeline, ALoopGlidesBackToTheFirstStateAndGoesRoundAgain) {
    const Scene s = ParseOk(
        "levels = [100, 0, 0, 0, 0, 0, 0, 0, 0]\nloop = true\nloop-glide = 10\n"
        "[[step]]\nat = 0\nglide = 10\nlevels = [300, 0, 0, 0, 0, 0, 0, 0, 0]\n"
        "[[step]]\nat = 20\nlevels = [500, 0, 0, 0, 0, 0, 0, 0, 0]\n");
    const auto start = StartOf(s);
    const TimelinePlayer player(s.timeline, *start, 500);
    EXPECT_TRUE(player.Loops());
    // The way back is not part of the length: the last step is at 20 s without a glide, and the 10
    // s of loop-glide come on top.
    EXPECT_EQ(player.Length(), Second(20));
    // A round is 30 s: up to 300 over 10 s, 500 at 20 s, back to 100 by 30 s.
    const struct {
        double second;
        int level;
    } checks[] = {{0, 100},  {5, 200},  {10, 300}, {19.96, 300}, {20, 500},
                  {25, 300}, {30, 100}, {35, 200}, {50, 500},    {3000 + 25, 300}};
    // At 25 s the way back is half done, from 500 towards the 100 of the file's keys, which gives
    // 300. Later times fold into the 30 s round: 50 s is 20 s into the second, and 3025 s is 25 s
    // into a round after a hundred whole ones.
    for (const auto& c : checks) EXPECT_EQ(player.At(Second(c.second)).level[0], c.level) << c.second << " s";
    EXPECT_EQ(player.PositionAt(Second(35)).step, 1);
    // 35 s is 5 s into the second round, and 20 - 5 = 15: what is left is counted to the end of
    // the steps, without the glide back.
    EXPECT_EQ(player.PositionAt(Second(35)).samplesLeft, Second(15));

    // A run goes on while it loops, and ends after the last glide when not.
    auto engine = StartOf(s);
    TimelineRun looping(s.timeline, *engine, 500);
    for (int b = 0; b < 2000; ++b) ASSERT_TRUE(looping.BeforeBlock(*engine));
    Timeline once = s.timeline;
    once.loop = false;
    // A fresh engine, since the looping run has moved the levels of the old one. This destroys the
    // engine that run was made with, so it must not be used from here on.
    engine = StartOf(s);
    TimelineRun run(once, *engine, 500);
    int blocks = 0;
    while (run.BeforeBlock(*engine)) ++blocks;
    // 20 s of blocks and not 30: with the loop off, the loop-glide still in the copy adds nothing.
    EXPECT_EQ(blocks, 20 * kSampleRate / kBlockSamples);
    // The last step falls exactly on the end, after the start of the last block counted. A run
    // that ended without writing its final state would leave 300 here.
    EXPECT_EQ(engine->m_nToneLevel[0], 500);
}

}  // namespace tonarium
