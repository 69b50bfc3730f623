#include "cli/Options.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

cli::Options ParseOk(std::vector<std::string> args) {
    auto r = cli::Parse(args);
    if (auto* e = std::get_if<cli::UsageError>(&r)) ADD_FAILURE() << e->message;
    return std::get_if<cli::Options>(&r) ? std::get<cli::Options>(r) : cli::Options{};
}

TEST(CliOptions, SceneOptionsApplyOnTopOfTheDefaults) {
    const auto o = ParseOk({"render", "out.wav", "--scale", "1", "--freq", "9=2147483647", "--freq", "2=0",
                            "--tone", "5=1000", "--noise", "3", "--echo-level", "0", "--echo-delay", "1333",
                            "--arp-level", "1000", "--arp-speed", "1000", "--arp", "1,9", "--seconds", "2.3"});
    EXPECT_EQ(o.command, cli::Command::Render);
    EXPECT_EQ(o.file, "out.wav");
    EXPECT_EQ(o.samples, 101430);
    EXPECT_EQ(o.scene.ArpPeriodMs(), 10) << "a period of 0 ms runs at the timer minimum";

    auto e = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    o.scene.ApplyTo(*e);
    const double expected[kToneCount] = {111, 0, 333, 444, 555, 666, 777, 888, 2147483647};
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_dFrequency[i], expected[i]) << i;
    EXPECT_EQ(e->m_nToneLevel[4], 1000);
    EXPECT_EQ(e->m_nNoiseLevel, 3);
    EXPECT_EQ(e->m_nEchoLevel, 0);
    EXPECT_EQ(e->m_nEchoDelayMs, 1333);
    EXPECT_EQ(e->m_nArpLevel, 1000);
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_bArpEnable[i], i == 0 || i == 8) << i;

    const auto d = ParseOk({"render", "x.wav"});
    EXPECT_EQ(d.samples, 441000) << "ten seconds by default";
    EXPECT_EQ(d.scene.ArpPeriodMs(), 250);
    auto fresh = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    d.scene.ApplyTo(*fresh);
    EXPECT_EQ(fresh->m_dFrequency[4], 528);
    EXPECT_TRUE(fresh->m_bArpEnable[3]);

    EXPECT_FALSE(ParseOk({"play"}).samples) << "play runs until stopped";
    EXPECT_EQ(ParseOk({"render", "--seconds", "1", "y.raw"}).file, "y.raw");
}

TEST(CliOptions, BadInputNamesTheOptionAndItsValues) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "missing command"},
        {{"paly"}, "unknown command 'paly'"},
        {{"render"}, "missing FILE"},
        {{"render", "a.wav", "b.wav"}, "unexpected argument 'b.wav'"},
        {{"devices", "--scale", "1"}, "devices takes no options"},
        {{"play", "--volume", "3"}, "unknown option '--volume'"},
        {{"play", "--scale"}, "--scale: missing value"},
        {{"play", "--scale", "10"}, "--scale: expected a preset 1..9"},
        {{"play", "--freq", "0=100"}, "--freq: expected T=HZ with tone T 1..9 and whole hertz 0..2147483647"},
        {{"play", "--freq", "1=2147483648"}, "--freq:"},
        {{"play", "--freq", "1=12.5"}, "--freq:"},
        {{"play", "--tone", "3=1001"}, "--tone: expected T=LEVEL with tone T 1..9 and level 0..1000"},
        {{"play", "--tone", "3"}, "--tone:"},
        {{"play", "--noise", "-1"}, "--noise: expected a level 0..1000, got '-1'"},
        {{"play", "--echo-delay", "1334"}, "--echo-delay: expected milliseconds 0..1333"},
        {{"play", "--arp-speed", "fast"}, "--arp-speed: expected a speed 0..1000"},
        {{"play", "--arp", "1,,2"}, "--arp: expected a comma list of tones 1..9, or none"},
        {{"play", "--arp", "0"}, "--arp:"},
        {{"play", "--seconds", "0"}, "--seconds: expected a number of seconds above 0"},
        {{"play", "--seconds", "-2"}, "--seconds:"},
        {{"play", "--seconds", "1e3"}, "--seconds:"},
        {{"play", "--seconds", "."}, "--seconds:"},
    };
    for (const auto& c : cases) {
        const auto r = cli::Parse(c.args);
        const auto* e = std::get_if<cli::UsageError>(&r);
        ASSERT_NE(e, nullptr) << testing::PrintToString(c.args);
        EXPECT_NE(e->message.find(c.says), std::string::npos) << e->message;
    }
}

TEST(CliOptions, SecondsBecomeAnExactSampleCount) {
    const struct {
        const char* text;
        std::int64_t samples;
    } cases[] = {{"10", 441000}, {"2.3", 101430}, {"0.5", 22050}, {".1", 4410},
                 {"1.00002267573", 44100}, {"1.0000227", 44101}, {"0.00001", 0}, {"31536000", 31536000LL * 44100}};
    for (const auto& c : cases) EXPECT_EQ(cli::SecondsToSamples(c.text), c.samples) << c.text;
    for (const char* bad : {"", "0", "0.0", "31536000.5", "31536001", "1,5", "+1", "1.2.3"})
        EXPECT_FALSE(cli::SecondsToSamples(bad)) << bad;
}

}  // namespace
