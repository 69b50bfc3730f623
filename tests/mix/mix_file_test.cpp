// Mix files: what the reader takes and refuses, the writer's round trip, and
// how scenes stack.
#include "mix/MixFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tonarium {

namespace {

// The scene's effect on a fresh engine, with the key volume, for comparing
// scenes by what they do rather than how they say it.
struct Applied {
    std::array<double, kToneCount> frequency;
    std::array<int, kToneCount> level;
    std::array<bool, kToneCount> arp;
    std::array<std::optional<int>, kNumberCount> numbers;  // the engine's; what only the panel keeps, from the scene
    std::optional<int>& operator[](Number id) { return numbers[static_cast<std::size_t>(id)]; }
    const std::optional<int>& operator[](Number id) const { return numbers[static_cast<std::size_t>(id)]; }
    bool operator==(const Applied&) const = default;
};

Applied Apply(const Scene& s) {
    auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    s.ApplyTo(*engine);
    Applied a{};
    for (int i = 0; i < kToneCount; ++i) {
        a.frequency[i] = engine->m_dFrequency[i];
        a.level[i] = engine->m_nToneLevel[i];
        a.arp[i] = engine->m_bArpEnable[i];
    }
    for (const NumberSetting& n : kNumberSettings) a[n.id] = n.field ? std::optional<int>((*engine).*n.field) : s[n.id];
    return a;
}

Scene ParseOk(const std::string& text) {
    auto r = ParseMix(text, "m.tonmix");
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e << "\nfrom:\n" << text;
    return std::holds_alternative<Scene>(r) ? std::get<Scene>(r) : Scene{};
}

}  // namespace

TEST(MixFile, GoodFilesSetWhatTheySay) {
    const Scene defaults;
    const struct {
        std::string text;
        void (*expect)(Applied&);
    } cases[] = {
        {"", [](Applied&) {}},
        {"# only a comment\n\n", [](Applied&) {}},
        {"noise = 7\necho-level = 0\necho-delay = 1333\narp-level = 1000\narp-speed = 0\nkey-volume = 0\n",
         [](Applied& a) {
             a[Number::Noise] = 7, a[Number::EchoLevel] = 0, a[Number::EchoDelay] = 1333, a[Number::ArpLevel] = 1000,
             a[Number::ArpSpeed] = 0, a[Number::KeyVolume] = 0;
         }},
        {"levels = [1, 2, 3, 4, 5, 6, 7, 8, 1000]", [](Applied& a) { a.level = {1, 2, 3, 4, 5, 6, 7, 8, 1000}; }},
        {"frequencies = [0, 1, 2, 3, 4, 5, 6, 7, 2147483647]",
         [](Applied& a) { a.frequency = {0, 1, 2, 3, 4, 5, 6, 7, 2147483647.0}; }},
        {"arp = []", [](Applied& a) { a.arp = {}; }},
        {"arp = [9, 1, 1]", [](Applied& a) { a.arp = {true, false, false, false, false, false, false, false, true}; }},
        {"scale = 1", [](Applied& a) { a.frequency = {111, 222, 333, 444, 555, 666, 777, 888, 999}; }},
        // An explicit list wins over the scale, wherever it stands.
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9]\nscale = 1",
         [](Applied& a) { a.frequency = {1, 2, 3, 4, 5, 6, 7, 8, 9}; }},
        // Any way TOML writes the same whole number, key or line end.
        {"noise = +5\necho-level = 1_000\necho-delay = 0x3E8\narp-level = 0o1750\narp-speed = 0b1111101000\n"
         "\"key-volume\" = -0",
         [](Applied& a) {
             a[Number::Noise] = 5, a[Number::EchoLevel] = 1000, a[Number::EchoDelay] = 1000, a[Number::ArpLevel] = 1000,
             a[Number::ArpSpeed] = 1000;
             a[Number::KeyVolume] = 0;
         }},
        {"\xef\xbb\xbfnoise = 7\r\nlevels = [1, 2, 3,\r\n  4, 5, 6, # comment\r\n  7, 8, 9,]\r\n",
         [](Applied& a) { a[Number::Noise] = 7, a.level = {1, 2, 3, 4, 5, 6, 7, 8, 9}; }},
        // Long comments cost nothing and are no reason to refuse a mix.
        {"# " + std::string(100000, 'x') + "\nnoise = 3", [](Applied& a) { a[Number::Noise] = 3; }},
        // The format this version writes, anywhere in the file, sets nothing.
        {"noise = 7\nformat = 1", [](Applied& a) { a[Number::Noise] = 7; }},
    };
    for (const auto& c : cases) {
        Applied want = Apply(defaults);
        c.expect(want);
        EXPECT_EQ(Apply(ParseOk(c.text)), want) << c.text;
    }
}

TEST(MixFile, BadFilesNameTheLineAndTheKeyAndGiveNoScene) {
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"noise = 0\nvolume = 3", "m.tonmix:2: key 'volume': not a mix setting"},
        {"volume = 3",
         "a file written by a newer version of Tonarium Mixer can hold settings this version does not know"},
        // A newer format is told first, wherever it stands, over what it may hold.
        {"volume = 3\nformat = 2",
         "m.tonmix:2: key 'format': format 2: written by a newer version of Tonarium Mixer; this version reads format "
         "1"},
        {"format = 0", "m.tonmix:1: key 'format': expected a format number from 1, got 0"},
        {"format = '1'", "key 'format': expected a format number from 1, got a string"},
        {"[echo]\ndelay = 3", "m.tonmix:1: key 'echo': not a mix setting"},
        {"noise = 1.5", "m.tonmix:1: key 'noise': expected a level 0..1000, got a number with a fraction"},
        {"noise = '5'", "m.tonmix:1: key 'noise': expected a level 0..1000, got a string"},
        {"noise = 1001", "m.tonmix:1: key 'noise': expected a level 0..1000, got 1001"},
        {"noise = -1", "got -1"},
        {"\n\necho-delay = 1334", "m.tonmix:3: key 'echo-delay': expected milliseconds 0..1333, got 1334"},
        {"arp-speed = 1001", "key 'arp-speed': expected a speed 0..1000"},
        {"key-volume = 1001", "key 'key-volume'"},
        {"scale = 0", "key 'scale': expected a preset 1..9, got 0"},
        {"scale = 10", "key 'scale'"},
        {"levels = [0, 0, 0, 0, 0, 0, 0, 0]", "m.tonmix:1: key 'levels': expected 9 of levels 0..1000, got 8"},
        {"levels = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]", "got 10"},
        {"levels = [\n0, 0, 0, 0,\n0, 0, 0, 0, 1001]", "m.tonmix:3: key 'levels': expected levels 0..1000, got 1001"},
        {"levels = 5", "key 'levels': expected a list of levels"},
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9.5]", "key 'frequencies': expected whole hertz"},
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 2147483648]", "got 2147483648"},
        {"arp = [0]", "key 'arp': expected tones 1..9, got 0"},
        {"arp = [10]", "key 'arp'"},
        {"arp = 'none'", "key 'arp': expected a list of tones 1..9, got a string"},
        {"noise = 1\nnoise = 2", "m.tonmix:2: "},  // a key given twice
        {"noise = ", "m.tonmix:1: "},
        {"noise = 1\n\xff = 2", "m.tonmix:2: not UTF-8"},
        // The first fault in the file is the one told.
        {"noise = 1001\narp = [0]", "m.tonmix:1: key 'noise'"},
        {"zebra = 1\nnoise = 1001", "m.tonmix:1: key 'zebra'"},
        // Where the text itself breaks off or goes wrong.
        {"\xc3\x88\n", "m.tonmix:1: "},
        {"[ = 1\n", "m.tonmix:1: "},
        {"noise = 3\nlevels = [1, 2,\n3,\n4\n", "m.tonmix:4: "},
        {"noise = 3\nlevels = [1, 2,\n3,,4]\n", "m.tonmix:3: "},
        {"noise = 3\n\n[t]\ny = 1\nz = 2 3\n", "m.tonmix:5: "},
        {"noise = 1\n\"\\uD800\" = 2", "m.tonmix:2: "},
        {"noise = 1\r\nb = 2\r\nc\r\n", "m.tonmix:3: "},
        {"noise = 1979-13-01", "m.tonmix:1: "},
        // A whole number beyond 64 bits is shown as the file writes it.
        {"noise = 99999999999999999999", "m.tonmix:1: key 'noise': expected a level 0..1000, got 99999999999999999999"},
        {"\nnoise = -9223372036854775809",
         "m.tonmix:2: key 'noise': expected a level 0..1000, got -9223372036854775809"},
        {"levels = [0, 0, 0, 0, 0, 0, 0, 0, 0xffff_ffff_ffff_ffff]", "got 0xffff_ffff_ffff_ffff"},
        {"noise = 9223372036854775807", "got 9223372036854775807"},
        {"noise = 0b" + std::string(62, '1'), "got 4611686018427387903"},
    };
    for (const auto& c : cases) {
        const auto r = ParseMix(c.text, "m.tonmix");
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
        const auto& e = std::get<std::string>(r);
        EXPECT_NE(e.find(c.says), std::string::npos) << "for:\n" << c.text << "\nsaid: " << e;
        EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    }
}

// Files made to cost the reader: deep nesting, long lines, keys of many
// parts, huge counts of values, binary numbers past 64 bits. Each is refused
// whole, at once, naming its line; text that only looks like them is read.
TEST(MixFile, HostileShapesAreRefusedAtTheirLine) {
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"frequencies = " + std::string(kMaxMixFileBytes - 14, '['),
         "m.tonmix:1: lists or tables nested more than 32 deep; not a mix file"},
        {"levels = [\n" + repeat("[\n", 40), "m.tonmix:33: lists or tables nested more than 32 deep"},
        {"noise = " + repeat("{a = ", 40), "m.tonmix:1: lists or tables nested more than 32 deep"},
        {"noise = [" + repeat("{a = [", 20), "m.tonmix:1: lists or tables nested more than 32 deep"},
        {"noise = 1\n" + repeat("a.", 40) + "b = 1", "m.tonmix:2: a key of more than 32 parts; not a mix file"},
        {"[" + repeat("a.", 40) + "b]", "m.tonmix:1: a key of more than 32 parts"},
        {"x = {" + repeat("a . ", 40) + "b = 1}", "m.tonmix:1: a key of more than 32 parts"},
        {"noise = 1\narp = [" + repeat("1, ", 2000) + "]", "m.tonmix:2: a line longer than 4096 bytes; not a mix file"},
        {"noise = 1 # " + std::string(5000, 'x'), "m.tonmix:1: a line longer than 4096 bytes"},
        {"a = '''\n\n" + std::string(5000, 'x') + "'''", "m.tonmix:3: a line longer than 4096 bytes"},
        {"arp = [\n" + repeat("1,\n", 10001) + "]", "m.tonmix:10001: more than 10000 values; not a mix file"},
        {"noise = 0b" + std::string(63, '0'), "m.tonmix:1: a binary number of more than 62 digits; not a mix file"},
        {"noise = [0, 0b1_" + std::string(70, '1') + "]", "m.tonmix:1: a binary number of more than 62 digits"},
        // Only what the structure holds counts: not strings, comments or keys.
        {"noise = \"" + repeat("[{", 40) + "\"", "m.tonmix:1: key 'noise': expected a level 0..1000, got a string"},
        {"noise = '''\n" + repeat("[", 40) + "'''", "m.tonmix:1: key 'noise': expected a level 0..1000, got a string"},
        {"# " + repeat("[a.", 40) + "\nnoise = [1]", "m.tonmix:2: key 'noise': expected a level 0..1000, got a list"},
        {"\"" + repeat("a.", 40) + "\" = 1", "m.tonmix:1: key '" + repeat("a.", 40) + "': not a mix setting"},
        {"0b" + std::string(70, '1') + " = 1", "m.tonmix:1: key '0b" + std::string(70, '1') + "': not a mix setting"},
        {"levels = " + repeat("[", 32) + repeat("]", 32), "m.tonmix:1: key 'levels': expected 9 of levels"},
        {repeat("a.", 31) + "b = 1", "m.tonmix:1: key 'a': not a mix setting"},
    };
    for (const auto& c : cases) {
        const auto r = ParseMix(c.text, "m.tonmix");
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text.substr(0, 200);
        EXPECT_EQ(std::get<std::string>(r).rfind(c.says, 0), 0u)
            << "for:\n"
            << c.text.substr(0, 200) << "\nsaid: " << std::get<std::string>(r).substr(0, 300);
    }
}

TEST(MixFile, FilesThatCannotBeReadOrAreHugeAreErrors) {
    const std::string dir = testing::TempDir();
    EXPECT_NE(std::get<std::string>(ReadMixFile(dir + "/no-such.tonmix")).find("no-such.tonmix: "), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<std::string>(ReadMixFile(dir)));  // a directory
    const std::string huge = dir + "/huge.tonmix";
    std::ofstream(huge) << std::string(kMaxMixFileBytes + 1, '#');
    EXPECT_NE(std::get<std::string>(ReadMixFile(huge)).find("larger than 1 MiB"), std::string::npos);
    std::remove(huge.c_str());
}

#ifndef _WIN32
// ReadMixFile(path) on a thread of its own, given a few seconds: a reader that
// waits on a pipe fails the test instead of hanging it, and is let go by a
// writer that comes and goes.
std::variant<Scene, std::string> ReadWithin(const std::string& path) {
    auto read = std::async(std::launch::async, [path] { return ReadMixFile(path); });
    if (read.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "still reading " << path << " after 5 s";
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    return read.get();
}

// What is not a regular file is refused at once, unread, and named: a pipe
// would wait for a writer for ever, a device never ends. A link to a mix is
// a mix.
TEST(MixFile, NamesThatAreNoRegularFileAreRefusedAtOnce) {
    namespace fs = std::filesystem;
    const std::string dir = testing::TempDir() + "/special-" + std::to_string(std::random_device{}());
    ASSERT_TRUE(fs::create_directory(dir));
    const std::string pipe = dir + "/pipe.tonmix", socket = dir + "/socket.tonmix", mix = dir + "/mix.tonmix";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    socket.copy(address.sun_path, socket.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::ofstream(mix) << "noise = 7\n";
    fs::create_symlink(mix, dir + "/link.tonmix");
    fs::create_symlink(pipe, dir + "/link-to-pipe.tonmix");

    const struct {
        std::string path, says;
    } cases[] = {
        {pipe, pipe + ": a named pipe (FIFO), not a regular file"},
        {dir + "/link-to-pipe.tonmix", dir + "/link-to-pipe.tonmix: a named pipe (FIFO), not a regular file"},
        {"/dev/null", "/dev/null: a character device, not a regular file"},
        {"/dev/zero", "/dev/zero: a character device, not a regular file"},
        {dir, dir + ": a folder, not a regular file"},
        {socket, socket + ": a socket, not a regular file"},
    };
    for (const auto& c : cases) {
        const auto r = ReadWithin(c.path);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.path;
        EXPECT_EQ(std::get<std::string>(r), c.says);
    }
    const auto linked = ReadWithin(dir + "/link.tonmix");
    ASSERT_TRUE(std::holds_alternative<Scene>(linked)) << std::get<std::string>(linked);
    EXPECT_EQ(std::get<Scene>(linked)[Number::Noise], 7);

    close(listener);
    fs::remove_all(dir);
}
#else
// What the system says is not a file on disk is refused, named in its terms.
TEST(MixFile, NamesThatAreNoRegularFileAreRefusedAtOnce) {
    namespace fs = std::filesystem;
    const std::string tag = std::to_string(std::random_device{}());
    const std::string dir = testing::TempDir() + "special-" + tag, pipe = "\\\\.\\pipe\\tonarium-special-" + tag;
    ASSERT_TRUE(fs::create_directory(dir));
    const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const struct {
        std::string path, says;
    } cases[] = {
        {pipe, pipe + ": a pipe, not a regular file"},
        {"NUL", "NUL: a device, not a regular file"},
        {dir, dir + ": a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        const auto r = ReadMixFile(c.path);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.path;
        EXPECT_EQ(std::get<std::string>(r), c.says);
    }
    CloseHandle(server);
    fs::remove_all(dir);
}
#endif

TEST(MixFile, AFullSceneWritesEveryKeyAndReadsBackTheSame) {
    Scene full = StartupScene();
    full.Override(
        ParseOk("frequencies = [10, 20, 30, 40, 50, 60, 70, 80, 2147483647]\n"
                "levels = [0, 1000, 2, 3, 4, 5, 6, 7, 8]\narp = [1, 9]\nnoise = 3\necho-level = 4\n"
                "echo-delay = 5\narp-level = 6\narp-speed = 7\nkey-volume = 8\n"));
    const std::string text = FormatMix(full);
    for (const char* key : {"format", "scale", "frequencies", "levels", "arp", "noise", "echo-level", "echo-delay",
                            "arp-level", "arp-speed", "key-volume"})
        EXPECT_NE(text.find(std::string("\n") + key + " "), std::string::npos) << key << " missing from\n" << text;
    EXPECT_EQ(Apply(ParseOk(text)), Apply(full)) << text;

    const std::string path = testing::TempDir() + "/round trip \xc3\xa9.tonmix";
    ASSERT_EQ(WriteMixFile(path, full), std::nullopt);
    ASSERT_EQ(WriteMixFile(path, full), std::nullopt);  // over an existing file
    const auto back = ReadMixFile(path);
    ASSERT_TRUE(std::holds_alternative<Scene>(back)) << std::get<std::string>(back);
    EXPECT_EQ(Apply(std::get<Scene>(back)), Apply(full));
    std::remove(path.c_str());
    EXPECT_NE(WriteMixFile(testing::TempDir() + "/no/such/dir/m.tonmix", full), std::nullopt);
}

TEST(MixFile, EngineAndStartupScenesSetEveryField) {
    auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    engine->m_nNoiseLevel = 42;
    engine->m_dFrequency[3] = 1234;
    const Scene of = Scene::Of(*engine, 77);
    EXPECT_EQ(of.frequencies.size(), std::size_t{kToneCount});
    EXPECT_EQ(of.toneLevels.size(), std::size_t{kToneCount});
    EXPECT_TRUE(of[Number::Noise] && of[Number::EchoLevel] && of[Number::EchoDelay] && of[Number::ArpLevel] &&
                of[Number::ArpSpeed] && of.arp);
    EXPECT_EQ(of[Number::KeyVolume], 77);
    EXPECT_EQ(*of[Number::Noise], 42);

    const Scene startup = StartupScene();
    EXPECT_EQ(startup.scale, kDefaultScaleRow + 1);
    EXPECT_EQ(startup[Number::KeyVolume], kDefaultKeyVolume);
    EXPECT_EQ(Apply(startup), Apply(Scene::Of(*std::make_unique<ToneRecord>(ToneRecord::WithDefaults{}), 500)));
}

// A later scale drops earlier frequencies; frequencies beside it still win.
TEST(MixFile, OverrideRules) {
    const struct {
        const char *base, *over;
        std::array<double, kToneCount> frequency;
    } cases[] = {
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9]", "scale = 1", {111, 222, 333, 444, 555, 666, 777, 888, 999}},
        {"scale = 1", "frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9]", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9]",
         "scale = 1\nfrequencies = [9, 8, 7, 6, 5, 4, 3, 2, 1]",
         {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"scale = 2", "noise = 5", {123, 234, 345, 456, 567, 678, 789, 891, 912}},
        {"frequencies = [1, 2, 3, 4, 5, 6, 7, 8, 9]", "noise = 5", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        Scene s = ParseOk(c.base);
        s.Override(ParseOk(c.over));
        EXPECT_EQ(Apply(s).frequency, c.frequency) << c.base << " then " << c.over;
    }
    // Any other field: set in `over` replaces, unset keeps.
    Scene s = ParseOk("noise = 1\necho-level = 2\nlevels = [1, 1, 1, 1, 1, 1, 1, 1, 1]\narp = [1]\nkey-volume = 3");
    Scene over;
    over[Number::Noise] = 9;
    over.toneLevels = {{8, 900}};
    s.Override(over);
    const Applied a = Apply(s);
    EXPECT_EQ(a[Number::Noise], 9);
    EXPECT_EQ(a[Number::EchoLevel], 2);
    EXPECT_EQ(a.level, (std::array<int, kToneCount>{1, 1, 1, 1, 1, 1, 1, 1, 900}));
    EXPECT_EQ(a.arp[0], true);
    EXPECT_EQ(a[Number::KeyVolume], 3);
}

}  // namespace tonarium

namespace tonarium {

// Each row of the number settings, at both ends of its range and one past:
// written, read back, applied to the engine field it names, refused beyond.
TEST(MixFile, EveryNumberSettingTravelsThroughAFileToItsEngineField) {
    for (const NumberSetting& n : kNumberSettings) {
        for (const int value : {0, n.max}) {
            Scene s;
            s[n.id] = value;
            const Scene back = ParseOk(FormatMix(s));
            if (n.writtenWhenSet && value == n.fallback) {
                // Left out, so that older versions still open the mix.
                EXPECT_EQ(FormatMix(s).find(n.key), std::string::npos) << FormatMix(s);
                continue;
            }
            EXPECT_EQ(back[n.id], value) << n.key;
            auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
            back.ApplyTo(*engine);
            if (n.field) {
                EXPECT_EQ((*engine).*n.field, value) << n.key;
            }
        }
        // A kind is written by name, and neither another name nor a number is taken.
        for (const std::string& beyond : {std::to_string(n.max + 1), std::string("\"purple\"")}) {
            if (!n.names && beyond[0] == '"') continue;
            const auto r = ParseMix(std::string(n.key) + " = " + beyond, "m.tonmix");
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << n.key;
            const std::string expected = "expected " + Expected(n);
            EXPECT_NE(std::get<std::string>(r).find(expected), std::string::npos) << std::get<std::string>(r);
        }
    }
}

// A beat's rate is hertz with at most one decimal, 0.5..40 or 0 for none,
// whole or not in the file; written back with its decimal.
TEST(MixFile, BeatRateTakesOneDecimalWithinItsRange) {
    const struct {
        const char* text;
        int tenths;  // -1: refused
    } cases[] = {
        {"10.5", 105}, {"10", 100},  {"0.5", 5},    {"40.0", 400}, {"0", 0},       {"0.0", 0},  {"2.30", 23},
        {"0.3", -1},   {"40.1", -1}, {"10.55", -1}, {"-1", -1},    {"\"10\"", -1}, {"inf", -1}, {"nan", -1},
    };
    for (const auto& c : cases) {
        const auto r = ParseMix(std::string("beat = ") + c.text, "m.tonmix");
        if (c.tenths < 0) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
            EXPECT_NE(std::get<std::string>(r).find("m.tonmix:1: key 'beat': expected a rate 0.5..40"),
                      std::string::npos)
                << std::get<std::string>(r);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Scene>(r)) << c.text << ": " << std::get<std::string>(r);
        EXPECT_EQ(std::get<Scene>(r)[Number::Beat], c.tenths) << c.text;
    }
    Scene s;
    s[Number::Beat] = 105;
    s[Number::BeatKind] = kIsochronicBeat;
    EXPECT_NE(FormatMix(s).find("= 10.5\n"), std::string::npos) << FormatMix(s);
    EXPECT_NE(FormatMix(s).find("= \"isochronic\"\n"), std::string::npos) << FormatMix(s);
    EXPECT_EQ(ParseOk(FormatMix(s))[Number::Beat], 105);
}

}  // namespace tonarium
