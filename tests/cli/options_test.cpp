/*
 * Runs argument lists through the command-line parser and compares the options, messages and help
 * text that come out with literal expectations. Parse hands back either options or a usage error,
 * so the tests of good input go through ParseOk, which unwraps the first and reports the second.
 * Where a mix file is named, ResolveScene has to run on the parsed options before their length and
 * fades are final. The CliPlay tests drive TimelinePlay block by block: a plan first steps the
 * engine's record, Step then takes the mixed block, and a return of 0 frames ends the stream.
 */
#include "cli/Options.h"
#include "cli/Play.h"
#include "engine/Scales.h"
#include "mix/MixFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

namespace tonarium {

namespace {

// Unwraps the variant that Parse returns. A usage error is recorded with ADD_FAILURE, which does
// not end the test, and default options come back so that the caller's remaining checks still run.
tonarium::cli::Options ParseOk(std::vector<std::string> args) {
    auto r = tonarium::cli::Parse(args);
    if (auto* e = std::get_if<tonarium::cli::UsageError>(&r)) ADD_FAILURE() << e->message;
    return std::get_if<tonarium::cli::Options>(&r) ? std::get<tonarium::cli::Options>(r) : tonarium::cli::Options{};
}

TEST(CliOptions, SceneOptionsApplyOnTopOfTheDefaults) {
    // Both spellings are mixed on purpose: a value as the next argument, and a value after '='. In
    // "--freq=2=0" only the first '=' parts the option from its value; the second belongs to the
    // value, tone 2 at 0 Hz.
    const auto o = ParseOk({"render",       "out.wav", "--scale=1",    "--freq", "9=2147483647", "--freq=2=0",
                            "--tone",       "5=1000",  "--noise",      "3",      "--echo-level", "0",
                            "--echo-delay", "1333",    "--arp-level",  "1000",   "--arp-speed",  "1000",
                            "--arp",        "1,9",     "--seconds=2.3"});
    EXPECT_EQ(o.command, tonarium::cli::Command::Render);
    EXPECT_EQ(o.file, "out.wav");
    // 2.3 has no exact binary form: multiplied by 44100 in doubles it lands just under 101430, and
    // truncating that would give 101429, one sample short.
    EXPECT_EQ(o.samples, 101430);

    auto e = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    o.scene.ApplyTo(*e);
    // Scale 1 supplies 111 to 999, and the two --freq options then replace single tones: 0 is
    // accepted for tone 2, and tone 9 takes 2^31 - 1, the top of the allowed range.
    const double expected[kToneCount] = {111, 0, 333, 444, 555, 666, 777, 888, 2147483647};
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_dFrequency[i], expected[i]) << i;
    // Tones count from 1 on the command line and from 0 in the record, so "5=1000" lands at index
    // 4.
    EXPECT_EQ(e->m_nToneLevel[4], 1000);
    EXPECT_EQ(e->m_nNoiseLevel, 3);
    EXPECT_EQ(e->m_nEchoLevel, 0);
    EXPECT_EQ(e->m_nEchoDelayMs, 1333);
    EXPECT_EQ(e->m_nArpLevel, 1000);
    // The --arp list replaces the default set instead of adding to it: after "1,9" the default
    // tones 4 to 8 must be off.
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_bArpEnable[i], i == 0 || i == 8) << i;
    // The period is 1000 minus the speed, but not below 10 ms, so speed 1000 gives 10 and not 0.
    EXPECT_EQ(ArpPeriodMs(e->m_nArpSpeed), 10) << "a period of 0 ms runs at the timer minimum";

    const auto d = ParseOk({"render", "x.wav"});
    EXPECT_EQ(d.samples, 441000) << "ten seconds by default";
    auto fresh = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    d.scene.ApplyTo(*fresh);
    // The default speed of 750 gives 1000 - 750 = 250 ms.
    EXPECT_EQ(ArpPeriodMs(fresh->m_nArpSpeed), 250);
    EXPECT_EQ(fresh->m_dFrequency[4], 528);
    EXPECT_TRUE(fresh->m_bArpEnable[3]);

    // The length is optional, and an empty one means no end; it is not the same as a length of 0.
    EXPECT_FALSE(ParseOk({"play"}).samples) << "play runs until stopped";
    EXPECT_EQ(ParseOk({"play", "--device", "Speakers [2]"}).device, "Speakers [2]");
    EXPECT_EQ(ParseOk({"render", "--seconds", "1", "y.raw"}).file, "y.raw");
    // A lone "--" ends the options, so a file name that starts with a dash is still taken as FILE.
    EXPECT_EQ(ParseOk({"render", "--", "-y.raw"}).file, "-y.raw");
    EXPECT_EQ(ParseOk({"play", "--noise", "1", "--noise", "2"}).scene[Number::Noise], 2) << "the last one counts";
    const auto beat = ParseOk({"play", "--beat", "10.5", "--beat-kind", "isochronic"});
    // The beat is kept in tenths of a hertz so that one decimal fits an integer: 10.5 becomes 105
    // and 40 becomes 400.
    EXPECT_EQ(beat.scene[Number::Beat], 105);
    EXPECT_EQ(beat.scene[Number::BeatKind], tonarium::kIsochronicBeat);
    EXPECT_EQ(ParseOk({"play", "--beat=40"}).scene[Number::Beat], 400);
    EXPECT_EQ(ParseOk({"play", "--beat=0"}).scene[Number::Beat], 0);
}

TEST(CliOptions, BadInputNamesTheOptionAndItsValues) {
    const struct {
        std::vector<std::string> args;
        // Part of the expected message. Rows that repeat an option often give its name alone,
        // because an earlier row already pins the full wording.
        const char* says;
    } cases[] = {
        {{}, "missing command"},
        {{"paly"}, "unknown command 'paly'"},
        {{"render"}, "missing FILE"},
        {{"render", "a.wav", "b.wav"}, "unexpected argument 'b.wav'"},
        {{"render", "a.wav", "play"}, "unexpected argument 'play'"},
        {{"devices", "--scale", "1"}, "devices takes no options"},
        {{"play", "--volume", "3"}, "unknown option '--volume'"},
        {{"render", "a.wav", "--device", "0"}, "unknown option '--device'"},
        {{"play", "--scale"}, "--scale: missing value; expected a preset 1..9"},
        {{"play", "--seconds"}, "--seconds: missing value"},
        {{"play", "--scale", "10"}, "--scale: expected a preset 1..9, got '10'"},
        {{"play", "--scale=10"}, "--scale: expected a preset 1..9, got '10'"},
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
        {{"play", "--seconds", "0"}, "--seconds: expected a number of seconds from 1/44100 (one sample)"},
        {{"play", "--seconds", "0.00001"}, "--seconds:"},
        {{"render", "a.wav", "--seconds", "0.00002"}, "--seconds:"},
        {{"play", "--seconds", "-2"}, "--seconds:"},
        {{"play", "--seconds", "1e3"}, "--seconds:"},
        {{"play", "--seconds", "."}, "--seconds:"},
        {{"play", "--scale", "1\n\x1b[2J"}, "got '1\\n\\x1b[2J'"},
        {{"pl\ray"}, "unknown command 'pl\\ray'"},
        {{"play", "--beat", "0.4"}, "--beat: expected a rate 0.5..40 with at most one decimal, or 0 for none, got"},
        {{"play", "--beat", "10.25"}, "--beat:"},
        {{"play", "--beat", "41"}, "--beat:"},
        {{"play", "--beat", "1e1"}, "--beat:"},
        {{"play", "--beat-kind", "stereo"}, "--beat-kind: expected binaural or isochronic, got 'stereo'"},
    };
    for (const auto& c : cases) {
        // The result needs a name of its own, because the pointer taken from it on the next line
        // points into it.
        const auto r = tonarium::cli::Parse(c.args);
        const auto* e = std::get_if<tonarium::cli::UsageError>(&r);
        // Has to be an ASSERT: the checks below read through the pointer, which is null when Parse
        // accepted the arguments.
        ASSERT_NE(e, nullptr) << testing::PrintToString(c.args);
        EXPECT_NE(e->message.find(c.says), std::string::npos) << e->message;
        // The message may quote what the user typed, so it must not carry a raw line break or
        // escape byte to the terminal; such bytes have to appear in their written-out form.
        EXPECT_EQ(e->message.find_first_of("\n\r\x1b"), std::string::npos) << e->message;
    }
}

TEST(CliOptions, EveryCommandHasItsOwnHelpWithRangesAndDefaults) {
    const struct {
        std::vector<std::string> args;
        // Pieces that must occur somewhere in the help text. Ranges and defaults are among them,
        // so changing a default in the program means changing its row here.
        std::vector<const char*> says;
    } cases[] = {
        {{"--help"}, {"devices", "render", "play"}},
        {{"help"}, {"devices", "render", "play"}},
        {{"render", "--help"}, {"tonarium-cli render", "FILE", ".flac", "--seconds S", "(default 10)"}},
        {{"render", "out.wav", "--scale", "99", "-h"}, {"tonarium-cli render"}},
        {{"play", "--help"},
         {"tonarium-cli play", "--device N|NAME", "Ctrl-C", "level 0..1000 (default 500)", "0..1333 ms (default 333)",
          "arpeggio level 0..1000 (default 220)", "(default 750)", "(default 4,5,6,7,8)",
          "preset scale 1..9 (default 7)", "beat rate 0.5..40 Hz, 0 for none", "binaural or isochronic"}},
        {{"help", "devices"}, {"tonarium-cli devices"}},
        {{"--help"}, {"mix"}},
        {{"render", "--help"}, {"--mix FILE", "--fade-in S", "--fade-out S"}},
        {{"play", "--help"}, {"--mix FILE", "--fade-in S", "--fade-out S", "needs --seconds"}},
        {{"mix", "--help"}, {"tonarium-cli mix", "FILE", "--key-volume V", "0..1000 (default 500)", "(default 7)"}},
    };
    for (const auto& c : cases) {
        // Asking for help is a success and not a usage error, even after a bad value: "--scale 99
        // -h" must still give the help of render, although 99 alone would be refused.
        const auto o = ParseOk(c.args);
        EXPECT_EQ(o.command, tonarium::cli::Command::Help) << testing::PrintToString(c.args);
        for (const char* text : c.says) EXPECT_NE(o.help.find(text), std::string::npos) << text << "\n" << o.help;
    }
}

TEST(CliOptions, SecondsBecomeAnExactSampleCount) {
    const struct {
        const char* text;
        std::int64_t samples;
    } cases[] = {{"10", 441000},           {"2.3", 101430},      {"0.5", 22050},   {".1", 4410},
                 {"1.00002267573", 44100}, {"1.0000227", 44101}, {"0.0000227", 1}, {"31536000", 31536000LL * 44100}};
    for (const auto& c : cases) EXPECT_EQ(tonarium::cli::SecondsToSamples(c.text), c.samples) << c.text;
    // Refused input comes back empty. "0.0000226" is 0.997 of a sample and would be cut to 0, so
    // it counts as no length at all; "31536000.5" is just past the upper limit. The rest are
    // empty, zero or not in the plain decimal form.
    for (const char* bad : {"", "0", "0.0", "0.00001", "0.0000226", "31536000.5", "31536001", "1,5", "+1", "1.2.3"})
        EXPECT_FALSE(tonarium::cli::SecondsToSamples(bad)) << bad;
}

// Printable ASCII and valid UTF-8 pass through unchanged, while control characters and bytes that
// do not form valid UTF-8 are written out one byte at a time. Newline, carriage return and tab
// have short forms; other bytes become \x and two hex digits, as 0x7f becomes \x7f. Overlong
// encodings and encoded surrogates are not valid UTF-8, so they are written out too.
TEST(CliOptions, EscapeKeepsMessagesOnOneLine) {
    const struct {
        // Strings with their own length, because one input holds a zero byte in the middle; a C
        // string would end there and the test would miss what follows.
        std::string in, out;
    } cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb5", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"c1 \xc2\x9b", "c1 \\xc2\\x9b"},             // a control character in UTF-8
        {"bad \x9b\xff\xc3", "bad \\x9b\\xff\\xc3"},  // bytes that are not UTF-8
        {"overlong \xc0\xaf \xed\xa0\x80", "overlong \\xc0\\xaf \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(tonarium::cli::Escape(c.in), c.out) << c.out;
}

// --device takes an index, a name as `devices` prints it, the sound server's
// own name for a device, or a printed name in another case where only one
// device has it. The message of a miss names what would have matched.
TEST(CliOptions, DeviceByIndexNameServerNameOrNameInAnyCase) {
    // The entries are picked to collide: two differ only in their number, one looks like an index,
    // and the last two differ only in case.
    const std::vector<std::string> names = {"Speakers [1]", "Speakers [2]", "HDMI", "7", "Headset", "headset"};
    // Runs parallel to the printed names: entry i is the server's name for device i. The last one
    // equals the printed name of device 4, so "Headset" could mean device 4 or 5, and the printed
    // name has to win.
    const std::vector<std::string> server = {
        "alsa_output.pci-0000_00_1f.3.analog-stereo", "alsa_output.usb-0d8c_0014-00.analog-stereo",
        "alsa_output.pci-0000_01_00.1.hdmi-stereo",   "seven",
        "bluez_sink.00_1B_66_01_02_03.a2dp_sink",     "Headset"};
    const struct {
        std::string wanted;
        // Empty where no device may be picked. The near misses matter most here: part of a name, a
        // server name in another case, an index with a space or sign, and a number too large for
        // 64 bits, which must not wrap round to a valid index.
        std::optional<std::size_t> index;
        std::string says;  // without an index: part of the message
    } cases[] = {
        {"0", 0, ""},
        {"5", 5, ""},
        {"Speakers [2]", 1, ""},
        {"HDMI", 2, ""},
        {"7", 3, ""},  // no device 7: the name
        {"alsa_output.pci-0000_01_00.1.hdmi-stereo", 2, ""},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo", 0, ""},
        {"hdmi", 2, ""},
        {"speakers [1]", 0, ""},
        {"Headset", 4, ""},  // the exact name before a server name and before other cases
        {"headset", 5, ""},
        {"HEADSET", {}, "--device: 'HEADSET' names 'Headset' and 'headset', which differ only in case"},
        {"ALSA_OUTPUT.PCI-0000_01_00.1.HDMI-STEREO", {}, "--device: no device 'ALSA_OUTPUT.PCI"},
        {"6", {}, "no device '6'; expected an index 0..5"},
        {"Speakers", {}, "no device 'Speakers'"},
        {"", {}, "no device ''"},
        {"99999999999999999999", {}, "no device"},
        {"-1", {}, "no device"},
        {" 1", {}, "no device"},
        {"a\nb", {}, "no device 'a\\nb'"},
    };
    for (const auto& c : cases) {
        const auto picked = tonarium::cli::PickDevice(names, server, c.wanted);
        // Asks whether an index is expected, not whether it is nonzero; device 0 is a hit like the
        // others.
        if (c.index) {
            ASSERT_TRUE(std::holds_alternative<std::size_t>(picked))
                << c.wanted << ": " << std::get<std::string>(picked);
            EXPECT_EQ(std::get<std::size_t>(picked), *c.index) << c.wanted;
        } else {
            // Checked before std::get, which throws when the variant holds the other type.
            ASSERT_TRUE(std::holds_alternative<std::string>(picked)) << c.wanted;
            EXPECT_NE(std::get<std::string>(picked).find(c.says), std::string::npos) << std::get<std::string>(picked);
        }
    }
    // Three alike are all named; without the server's names the printed ones still work.
    const auto three = tonarium::cli::PickDevice({"Out", "OUT", "out"}, {}, "oUT");
    ASSERT_TRUE(std::holds_alternative<std::string>(three));
    EXPECT_NE(std::get<std::string>(three).find("'Out', 'OUT' and 'out'"), std::string::npos)
        << std::get<std::string>(three);
    const auto noServer = tonarium::cli::PickDevice({"Speakers", "HDMI"}, {}, "hdmi");
    ASSERT_TRUE(std::holds_alternative<std::size_t>(noServer));
    EXPECT_EQ(std::get<std::size_t>(noServer), 1u);
}

// play --fade-in needs no length; with one, each fade fits in it, as
// render's do (they may overlap: their gains multiply).
TEST(CliOptions, PlayFadesIn) {
    // 2.5 * 44100 = 110250 samples. Only the fade-out needs to know where the end is, so a fade-in
    // is allowed on a play with no length.
    const auto endless = ParseOk({"play", "--fade-in", "2.5"});
    EXPECT_EQ(endless.fadeInSamples, 110250);
    EXPECT_FALSE(endless.samples);
    // Two fades of 2 s in a play of 3 s overlap for one second, and that is accepted, because each
    // is held against the whole length and not against their sum.
    const auto both = ParseOk({"play", "--seconds", "3", "--fade-in", "2", "--fade-out", "2"});
    EXPECT_EQ(both.fadeInSamples, 88200);
    EXPECT_EQ(both.fadeOutSamples, 88200);
    // A fade as long as the play itself is the limit and still fits; the first case below is just
    // past such a limit.
    EXPECT_EQ(ParseOk({"play", "--seconds", "3", "--fade-in", "3"}).fadeInSamples, 132300);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"play", "--seconds", "2", "--fade-in", "2.1"}, "--fade-in: 2.1 s is longer than the --seconds given"},
        {{"play", "--fade-in", "0"}, "--fade-in: expected a number of seconds"},
        {{"play", "--fade-in", "1", "--fade-out", "1"}, "--fade-out: needs --seconds"},
    };
    for (const auto& c : cases) {
        const auto r = tonarium::cli::Parse(c.args);
        const auto* e = std::get_if<tonarium::cli::UsageError>(&r);
        ASSERT_NE(e, nullptr) << testing::PrintToString(c.args);
        EXPECT_NE(e->message.find(c.says), std::string::npos) << e->message;
    }
}

// The help of --scale names each scale as the panel's list shows it.
TEST(CliOptions, ScaleHelpNamesTheNineScales) {
    for (const char* command : {"render", "play", "mix"}) {
        const std::string help = ParseOk({command, "--help"}).help;
        for (int i = 0; i < kScaleCount; ++i)
            EXPECT_NE(help.find(kScaleTable[i].name), std::string::npos) << command << ": " << kScaleTable[i].name;
        // The loop takes its names from the same table as the help, so it would follow a changed
        // name without complaint. One name is spelled out here to pin the text itself.
        EXPECT_NE(help.find("[9] ... Natural Scale (432 Hz)"), std::string::npos) << help;
    }
}

// Without --seconds a mix file's timeline gives the length: play's, to the
// end of its last glide unless it loops, on the timeline's clock; the fades
// fit in it, render's as well. Steps that end at once leave the usual length.
TEST(CliOptions, ATimelineGivesTheLengthWhereSecondsDoNot) {
    const std::string dir = testing::TempDir();
    const auto file = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the path is handed to the code that reads it.
        std::ofstream(dir + name) << text;
        return dir + name;
    };
    // The last glide ends at 1 + 2.5 = 3.5 s, which is 154350 samples. The fades of 3.5 and 3.6 s
    // below lie on either side of it.
    const std::string ends = file("ends.tonmix", "[[step]]\nat = 1\nglide = 2.5\nnoise = 9\n");
    const std::string loops = file("loops.tonmix", "loop = true\nloop-glide = 2\n[[step]]\nat = 4\nnoise = 9\n");
    // The step is at 0 and has no glide, so the timeline is over at once and gives no length: play
    // stays endless and render keeps its 10 s.
    const std::string atOnce = file("at-once.tonmix", "[[step]]\nat = 0\nnoise = 9\n");
    const struct {
        std::vector<std::string> args;
        std::optional<std::int64_t> samples;
        // True only where the timeline sets the end. With --seconds the option wins, even though
        // the mix has an end of its own.
        bool toTimelineEnd;
        const char* says;  // an error, or empty
    } cases[] = {
        // timeline_check measures render's lengths in the files it writes.
        {{"render", "x.wav", "--mix", ends, "--seconds", "2"}, 2 * 44100, false, ""},
        {{"play", "--mix", ends}, 154350, true, ""},
        {{"play", "--mix", ends, "--seconds", "2"}, 2 * 44100, false, ""},
        {{"play", "--mix", loops}, {}, false, ""},
        {{"play", "--mix", atOnce}, {}, false, ""},
        {{"play", "--mix", ends, "--fade-out", "3.5"}, 154350, true, ""},
        {{"render", "x.wav", "--mix", ends, "--fade-in", "3.6"},
         {},
         false,
         "--fade-in: 3.6 s is longer than the mix's timeline, 3.5 s"},
        {{"render", "x.wav", "--mix", atOnce, "--fade-out", "11"},
         {},
         false,
         "--fade-out: 11 s is longer than the default length of 10 s"},
        {{"play", "--mix", loops, "--fade-out", "1"}, {}, false, "--fade-out: needs --seconds"},
        {{"play", "--mix", ends, "--seconds", "2", "--fade-in", "3"},
         {},
         false,
         "--fade-in: 3 s is longer than the --seconds given"},
    };
    for (const auto& c : cases) {
        // Parsing has to succeed in the error rows as well: with --mix given, whether a fade fits
        // is decided in ResolveScene. The options are not const because that call fills in the
        // length.
        auto o = ParseOk(c.args);
        const auto error = tonarium::cli::ResolveScene(o);
        if (*c.says) {
            EXPECT_NE(error.value_or("").find(c.says), std::string::npos) << error.value_or("(none)");
            continue;
        }
        EXPECT_EQ(error, std::nullopt) << testing::PrintToString(c.args);
        EXPECT_EQ(o.samples, c.samples) << testing::PrintToString(c.args);
        EXPECT_EQ(o.toTimelineEnd, c.toTimelineEnd) << testing::PrintToString(c.args);
    }
}

namespace {

// Parses mix text without a file; the second argument is just a name. If the text is wrong, the
// failure is recorded and an empty timeline comes back.
Timeline TimelineOf(const std::string& text) {
    auto r = ParseMix(text, "t.tonmix");
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::holds_alternative<Scene>(r) ? std::get<Scene>(r).timeline : Timeline{};
}

// Blocks as the mixing thread takes them through a play's plan and step:
// `paused` blocks are mixed in silence, with no plan run; after
// `switchAfter` blocks a new plan takes over, as next does. Returns the
// frames of each block played, up to the one that ends the stream.
std::vector<int> PlayBlocks(tonarium::cli::TimelinePlay& play, std::function<bool(ToneRecord&)> plan,
                            const std::set<int>& paused, int switchAfter = -1,
                            std::function<bool(ToneRecord&)> next = {}) {
    auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    std::vector<int> frames;
    // The bound keeps a play without an end from looping forever. 2000 blocks of 40 ms are 80 s,
    // well past the ends used in these tests.
    for (int b = 0; b < 2000; ++b) {
        if (b == switchAfter) plan = next;
        // The plan runs before Step, as the engine's record has to be set for the block first. A
        // plan that returns false is finished and is not called again; a paused block leaves it
        // untouched.
        if (plan && !paused.count(b) && !plan(*engine)) plan = nullptr;
        std::int16_t block[kBlockSamples];
        std::fill(block, block + kBlockSamples, paused.count(b) ? 0 : 1000);
        frames.push_back(play.Step(block, 1));
        // The 0 is stored before the loop ends, so a play that finishes has one entry more than
        // the blocks it sounded.
        if (frames.back() == 0) break;
    }
    return frames;
}

}  // namespace

// A play to the timeline's end goes by the timeline's clock: blocks mixed
// while paused neither count nor end it, the last block is cut where the
// last glide ends, and the next mix's timeline brings its own end or none.
TEST(CliPlay, TimelineEndsThePlayOnItsOwnClock) {
    const Timeline ends = TimelineOf("[[step]]\nat = 1\nglide = 0.5\nnoise = 9\n");  // 66150 samples: 37.5 blocks
    const Timeline other = TimelineOf("[[step]]\nat = 2\nnoise = 9\n");
    const Timeline loops = TimelineOf("loop = true\n[[step]]\nat = 1\nnoise = 9\n");
    const auto start = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    const auto timelineFrames = [](const std::vector<int>& frames, const std::set<int>& paused) {
        std::int64_t sum = 0;
        for (std::size_t b = 0; b < frames.size(); ++b)
            if (!paused.count(static_cast<int>(b))) sum += frames[b];
        return sum;
    };
    {
        tonarium::cli::TimelinePlay play(0, 0);
        const std::set<int> paused{3, 4, 5, 20};
        const auto frames = PlayBlocks(play, play.Plan(ends, *start), paused);
        ASSERT_EQ(frames.back(), 0) << "the stream never ended";
        EXPECT_TRUE(play.Ended());
        // 37.5 blocks of timeline take 38 calls, the four paused blocks come on top, and the
        // closing 0 adds one: 43 entries.
        EXPECT_EQ(frames.size(), 38u + paused.size() + 1);
        EXPECT_EQ(frames[frames.size() - 2], kBlockSamples / 2) << "the last block is cut at the glide's end";
        EXPECT_EQ(timelineFrames(frames, paused), 66150);
    }
    {
        // Next after 10 blocks: the other mix's 2 s from there.
        tonarium::cli::TimelinePlay play(0, 0);
        // Both plans are built before the first block, so the end has to move when the second one
        // takes over and not when it is made. From block 10 on, 2 s are 50 blocks more, and the
        // first mix's end at 37.5 blocks no longer counts.
        const auto frames = PlayBlocks(play, play.Plan(ends, *start), {}, 10, play.Plan(other, *start));
        EXPECT_EQ(frames.size(), 10u + 50 + 1);
        EXPECT_EQ(frames.back(), 0);
    }
    // The null pointer stands for a mix without steps, for which no plan runs after block 10. The
    // cast gives both list entries the same type, which the range-for needs to deduce one.
    for (const Timeline* endless : {&loops, static_cast<const Timeline*>(nullptr)}) {
        // To a mix that loops, or has no steps: it plays on.
        tonarium::cli::TimelinePlay play(0, 0);
        const auto frames =
            PlayBlocks(play, play.Plan(ends, *start), {}, 10, endless ? play.Plan(*endless, *start) : nullptr);
        EXPECT_EQ(frames.size(), 2000u);
        EXPECT_FALSE(play.Ended());
    }
}

// The fades of a play to the timeline's end are placed by its clock, so a
// pause puts the fade-out off with the end.
TEST(CliPlay, TimelineFadesFollowItsClock) {
    const Timeline ends = TimelineOf("[[step]]\nat = 2\nnoise = 9\n");  // 50 blocks
    const auto start = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    // Fade lengths are in samples: one block in and ten blocks out.
    tonarium::cli::TimelinePlay play(kBlockSamples, 10 * kBlockSamples);
    auto plan = play.Plan(ends, *start);
    auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    std::vector<std::int16_t> played;
    for (int b = 0; b < 100; ++b) {
        const bool paused = b >= 30 && b < 60;
        if (plan && !paused && !plan(*engine)) plan = nullptr;
        std::int16_t block[kBlockSamples];
        std::fill(block, block + kBlockSamples, paused ? 0 : 1000);
        const int n = play.Step(block, 1);
        if (n == 0) break;
        // Paused blocks are left out, so an index into the collected samples is a position on the
        // timeline's clock. The 30 paused blocks put the end at block 80, inside the loop's bound
        // of 100.
        if (!paused) played.insert(played.end(), block, block + n);
    }
    ASSERT_EQ(played.size(), 50u * kBlockSamples);
    EXPECT_EQ(played.front(), 0) << "faded in";
    EXPECT_EQ(played[kBlockSamples], 1000);
    EXPECT_EQ(played[40 * kBlockSamples - 1], 1000) << "the fade-out starts 10 blocks before the end, pause or not";
    // The fade-out covers blocks 40 to 50 of the timeline, so block 45 is its middle, where the
    // gain is one half and 1000 becomes 500.
    EXPECT_EQ(played[45 * kBlockSamples], 500) << "half way down";
    EXPECT_EQ(played.back(), 0);
}

// The arguments are the number of gaps and the milliseconds without a server. A part that is zero
// is left out, one gap takes the singular, and a long time is given in seconds with one decimal:
// 12345 ms reads 12.3 s.
TEST(CliOptions, PlaySummaryIsSilentWithoutTrouble) {
    EXPECT_EQ(tonarium::cli::PlaySummary(0, 0), "");
    EXPECT_EQ(tonarium::cli::PlaySummary(1, 0), "1 gap in the sound");
    EXPECT_EQ(tonarium::cli::PlaySummary(0, 40), "40 ms without a sound server");
    EXPECT_EQ(tonarium::cli::PlaySummary(3, 12345), "3 gaps in the sound; 12.3 s without a sound server");
}

}  // namespace

}  // namespace tonarium
