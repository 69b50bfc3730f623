// What the panel keeps between runs: where the configuration folder is, the
// settings file's round trip and its damage, and stepping through the mixes
// of a folder.
#include "mix/Settings.h"

#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tonarium {

namespace {

namespace fs = std::filesystem;

// A UTF-8 name as the file system's own, on either system.
fs::path Fs(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(Fs(path), std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A folder of the test's own, removed with what it holds.
// Settings with the two menu flags and nothing else kept.
Settings Flags(bool startWithLastMix, bool suspendAfterSleepTimer) {
    Settings s;
    s.startWithLastMix = startWithLastMix;
    s.suspendAfterSleepTimer = suspendAfterSleepTimer;
    return s;
}

class Scratch {
public:
    Scratch() : m_path(testing::TempDir() + "/settings-" + std::to_string(std::random_device{}())) {
        fs::create_directories(Fs(m_path));
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(Fs(m_path), ignored);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets or removes environment variables for one scope, then puts them back.
class Environment {
public:
    ~Environment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) Put(it->first, it->second);
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        m_saved.emplace_back(name, Get(name));
        Put(name, value);
    }

private:
#ifdef _WIN32
    static std::optional<std::string> Get(const std::string& name) {
        const wchar_t* v = _wgetenv(platform::Wide(name).c_str());
        return v ? std::optional<std::string>(platform::Utf8(v)) : std::nullopt;
    }
    // An empty value removes the variable, as on Windows it must.
    static void Put(const std::string& name, const std::optional<std::string>& value) {
        _wputenv_s(platform::Wide(name).c_str(), value ? platform::Wide(*value).c_str() : L"");
    }
#else
    static std::optional<std::string> Get(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
#endif
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

TEST(Settings, ConfigFolderFollowsTheEnvironment) {
    const std::optional<std::string> unset;
    const struct {
        std::optional<std::string> config, home;
        const char* want;
    } cases[] = {
#ifdef _WIN32
        // APPDATA is the only variable; `config` stands for it here.
        {"C:\\Users\\me\\AppData\\Roaming", unset, "C:\\Users\\me\\AppData\\Roaming\\Tonarium"},
        {"C:\\Users\\me\\AppData\\Roaming\\", unset, "C:\\Users\\me\\AppData\\Roaming\\Tonarium"},
        {"C:\\Users\\Ren\xc3\xa9\\AppData", unset, "C:\\Users\\Ren\xc3\xa9\\AppData\\Tonarium"},
        {unset, unset, ""},
#else
        {"/cfg", "/home/me", "/cfg/tonarium"},
        {"/cfg/", "/home/me", "/cfg/tonarium"},
        {"/", "/home/me", "/tonarium"},
        {"/h\xc3\xa9/cfg", unset, "/h\xc3\xa9/cfg/tonarium"},
        // Unset, empty or relative: the home folder's .config.
        {unset, "/home/me", "/home/me/.config/tonarium"},
        {"", "/home/me/", "/home/me/.config/tonarium"},
        {"cfg", "/home/me", "/home/me/.config/tonarium"},
        {"./cfg", "/home/me", "/home/me/.config/tonarium"},
        // Nothing absolute to go by.
        {unset, unset, ""},
        {"", "", ""},
        {"cfg", "home", ""},
#endif
    };
    for (const auto& c : cases) {
        Environment env;
#ifdef _WIN32
        env.Set("APPDATA", c.config);
#else
        env.Set("XDG_CONFIG_HOME", c.config);
        env.Set("HOME", c.home);
#endif
        EXPECT_EQ(ConfigFolder(), c.want) << c.config.value_or("(unset)") << ", " << c.home.value_or("(unset)");
    }
}

TEST(Settings, MakeFolderMakesTheMissingParentsPrivate) {
    const Scratch scratch;
    const std::string outer = scratch / "outer";
    fs::create_directory(Fs(outer));
#ifndef _WIN32
    chmod(outer.c_str(), 0755);
#endif
    const std::string deep = outer + "/a \xc3\xa9/b/tonarium";
    EXPECT_EQ(MakeFolder(deep), std::nullopt);
    EXPECT_TRUE(fs::is_directory(Fs(deep)));
    EXPECT_EQ(MakeFolder(deep), std::nullopt) << "an existing folder";
    EXPECT_EQ(MakeFolder(outer + "/c/"), std::nullopt) << "a trailing separator";
    EXPECT_TRUE(fs::is_directory(Fs(outer + "/c")));
#ifndef _WIN32
    auto mode = [](const std::string& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(outer), 0755u) << "a folder that was there keeps its mode";
    for (const std::string& made : {outer + "/a \xc3\xa9", outer + "/a \xc3\xa9/b", deep, outer + "/c"})
        EXPECT_EQ(mode(made) & 077, 0u) << made;
#endif

    WriteText(scratch / "file", "");
    for (const std::string& bad : {scratch / "file", scratch / "file/below"}) {
        const auto error = MakeFolder(bad);
        ASSERT_NE(error, std::nullopt) << bad;
        EXPECT_NE(error->find("cannot make the folder "), std::string::npos) << *error;
    }
    EXPECT_NE(MakeFolder(""), std::nullopt);
}

TEST(Settings, WriteAndReadBack) {
    const Scratch scratch;
    const std::string path = scratch / "s\xc3\xa9ttings.toml";
    for (const Settings& s : {Flags(true, false), Flags(false, true), Flags(true, true), Settings{}}) {
        ASSERT_EQ(WriteSettings(path, s), std::nullopt);  // over the last one but the first time
        std::string error = "stale";
        EXPECT_EQ(ReadSettings(path, &error), s) << s.startWithLastMix << s.suspendAfterSleepTimer;
        EXPECT_EQ(error, "");
    }
    std::ifstream in(Fs(path));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("# ", 0), 0u) << first;

    // Missing: the defaults, quietly. Nothing else is left in the folder.
    std::string error = "stale";
    EXPECT_EQ(ReadSettings(scratch / "none.toml", &error), Settings{});
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadSettings(scratch / "none.toml", nullptr), Settings{});
    EXPECT_EQ(std::distance(fs::directory_iterator(Fs(scratch / "")), fs::directory_iterator()), 1);

    const auto writeError = WriteSettings(scratch / "no/such/settings.toml", Flags(true, true));
    ASSERT_NE(writeError, std::nullopt);
    EXPECT_NE(writeError->find("settings.toml"), std::string::npos) << *writeError;
}

// The folder the file dialogs start in and the window's place: any folder
// name a system gives, in TOML's escapes, and a place anywhere on a desktop.
TEST(Settings, TheLastFolderAndTheWindowsPlaceReadBack) {
    const Scratch scratch;
    const std::string path = scratch / "settings.toml";
    const std::string kFolders[] = {
        "/home/ann/Music",
        "C:\\Users\\Ann\\Music\\",
        "/tmp/\"quoted\" and 'single'",
        "/tmp/tab\there/new\nline/\x7f",
        "C:\\Users\\J\xc3\xbcrgen\\\xe9\x9f\xb3\xe6\xa5\xbd",  // Jürgen, 音楽
        "\\\\server\\share\\mixes",
    };
    for (const std::string& folder : kFolders) {
        Settings s;
        s.suspendAfterSleepTimer = true;
        s.lastFolder = folder;
        s.windowX = -1920;
        s.windowY = 37;
        ASSERT_EQ(WriteSettings(path, s), std::nullopt);
        std::string error;
        EXPECT_EQ(ReadSettings(path, &error), s) << folder;
        EXPECT_EQ(error, "") << folder;
    }

    // A name that is not UTF-8 is not kept: the file stays readable.
    Settings s;
    s.startWithLastMix = true;
    s.lastFolder = "/tmp/caf\xe9";
    ASSERT_EQ(WriteSettings(path, s), std::nullopt);
    std::string error;
    const Settings read = ReadSettings(path, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(read.startWithLastMix);
    EXPECT_EQ(read.lastFolder, "");

    // Half a place is none; an older file has neither key.
    const struct {
        const char* text;
        std::optional<int> x, y;
    } kPlaces[] = {
        {"window-x = 10\nwindow-y = 20\n", 10, 20},
        {"window-x = 10\n", std::nullopt, std::nullopt},
        {"window-y = 20\n", std::nullopt, std::nullopt},
        {"start-with-last-mix = true\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : kPlaces) {
        WriteText(path, c.text);
        const Settings got = ReadSettings(path, &error);
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(got.windowX, c.x) << c.text;
        EXPECT_EQ(got.windowY, c.y) << c.text;
    }
}

TEST(Settings, UnknownKeysAreIgnored) {
    const Scratch scratch;
    const std::string path = scratch / "settings.toml";
    WriteText(path,
              "colour = 'blue'\nsuspend-after-sleep-timer = true\nvolume = 3\n[window]\nx = 1\n"
              "start-with-last-mix = 5\n");  // window.start-with-last-mix: another key
    std::string error;
    EXPECT_EQ(ReadSettings(path, &error), (Flags(false, true)));
    EXPECT_EQ(error, "");
}

TEST(Settings, DamagedFilesGiveTheDefaultsAndSayWhere) {
    const Scratch scratch;
    const std::string path = scratch / "settings.toml";
    const std::string shown = path;
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"start-with-last-mix = true\nsuspend-after-sleep-timer = 1\n",
         ":2: key 'suspend-after-sleep-timer': expected true or false, got a number"},
        {"suspend-after-sleep-timer = true\nstart-with-last-mix = 'yes'\n",
         ":2: key 'start-with-last-mix': expected true or false, got a string"},
        {"start-with-last-mix = true\n\n[suspend-after-sleep-timer]\n", ":3: key 'suspend-after-sleep-timer'"},
        {"start-with-last-mix = true\nstart-with-last-mix = true\n", ":2: "},
        {"start-with-last-mix = true\nsuspend-after-sleep-timer =\n", ":2: "},
        {"start-with-last-mix = true\nlast-folder = 5\n", ":2: key 'last-folder': expected a string, got a number"},
        {"window-x = 10\nwindow-y = '20'\n", ":2: key 'window-y': expected a whole number"},
        {"window-x = 1.5\nwindow-y = 20\n", ":1: key 'window-x': expected a whole number"},
        {"window-x = 10\nwindow-y = 0x7fffffffff\n", ":2: key 'window-y': expected a whole number"},
        {"<settings start-with-last-mix='true'/>\n", ":1: "},
        {"start-with-last-mix = true\n# caf\xe9\n", ":2: not UTF-8"},
        // Unknown keys are ignored, but not what would cost the reader dear.
        {"start-with-last-mix = true\nlater = " + std::string(40, '[') + "\n",
         ":2: lists or tables nested more than 32 deep; not a settings file"},
        {"start-with-last-mix = true\nlater = 0b" + std::string(63, '1') + "\n",
         ":2: a binary number of more than 62 digits; not a settings file"},
        {"start-with-last-mix = true\n" + std::string(64 << 10, '#'), ": larger than 64 KiB"},
    };
    for (const auto& c : cases) {
        WriteText(path, c.text);
        std::string error;
        EXPECT_EQ(ReadSettings(path, &error), Settings{}) << c.text.substr(0, 80);
        EXPECT_EQ(error.rfind(shown + c.says, 0), 0u) << "said: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // Exactly at the limit is still read.
    WriteText(path, "start-with-last-mix = true\n" + std::string((64 << 10) - 27, '#'));
    std::string error;
    EXPECT_EQ(ReadSettings(path, &error), (Flags(true, false)));
    EXPECT_EQ(error, "");

    // Something that is not a file at all.
    EXPECT_EQ(ReadSettings(scratch / "", &error), Settings{});
    EXPECT_NE(error, "");
}

#ifndef _WIN32
// A pipe where the settings belong: the defaults and the reason at once, not
// a panel that waits for a writer before it shows.
TEST(Settings, APipeInTheirPlaceGivesTheDefaultsAtOnce) {
    const Scratch scratch;
    const std::string path = scratch / "settings.toml";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string error;
    auto read = std::async(std::launch::async, [&] { return ReadSettings(path, &error); });
    if (read.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "still reading after 5 s";
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(read.get(), Settings{});
    EXPECT_EQ(error, path + ": a named pipe (FIFO), not a regular file");
}
#endif

TEST(Settings, NeighbourMixStepsThroughTheFolderInNameOrder) {
    const Scratch scratch;
    // In name order, whatever the case: Alpha, beta, Gamma, été. A
    // case-sensitive sort would put Gamma before beta.
    for (const char* name : {"beta.tonmix", "Gamma.TONMIX", "\xc3\xa9t\xc3\xa9.tonmix", "Alpha.tonmix",
                             // not mixes
                             "delta.txt", "epsilon.tonmix.bak", "tonmix", ".tonarium-AbC123"})
        WriteText(scratch / name, "");
    fs::create_directory(Fs(scratch / "folder.tonmix"));
    const std::string alpha = scratch / "Alpha.tonmix", beta = scratch / "beta.tonmix",
                      gamma = scratch / "Gamma.TONMIX", ete = scratch / "\xc3\xa9t\xc3\xa9.tonmix";
    const struct {
        std::string from;
        int step;
        std::string want;
    } cases[] = {
        {alpha, 1, beta},
        {beta, 1, gamma},
        {gamma, 1, ete},
        {ete, 1, ""},  // no wrapping round at the ends
        {alpha, -1, ""},
        {ete, -1, gamma},
        {gamma, -1, beta},
        {alpha, 2, gamma},
        {ete, -3, alpha},
        {ete, -4, ""},
        {beta, 0, beta},
        // Names that are not there (deleted, or not a mix) stand where they sort.
        {scratch / "c.tonmix", 1, gamma},
        {scratch / "c.tonmix", -1, beta},
        {scratch / "C.tonmix", 2, ete},
        {scratch / "delta.txt", 1, gamma},
        {scratch / "0.tonmix", 1, alpha},
        {scratch / "0.tonmix", -1, ""},
        {scratch / "\xc3\xbf.tonmix", -1, ete},
        {scratch / "\xc3\xbf.tonmix", 1, ""},
        {scratch / "c.tonmix", 0, ""},
        // A folder with no mixes, and one that is not there.
        {scratch / "folder.tonmix/x.tonmix", 1, ""},
        {scratch / "gone/x.tonmix", -1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NeighbourMix(c.from, c.step), c.want) << c.from << " " << c.step;

    // The current mix deleted under us: its neighbours are still found.
    ASSERT_TRUE(fs::remove(Fs(beta)));
    EXPECT_EQ(NeighbourMix(beta, 1), gamma);
    EXPECT_EQ(NeighbourMix(beta, -1), alpha);
}

#ifndef _WIN32
// Names that differ only in case (only some file systems allow them) keep a
// fixed order; what is not a regular file is no mix.
TEST(Settings, NeighbourMixOrdersCaseTwinsByBytesAndSkipsSpecialFiles) {
    const Scratch scratch;
    for (const char* name : {"b.tonmix", "B.tonmix", "a.tonmix"}) WriteText(scratch / name, "");
    ASSERT_EQ(mkfifo((scratch / "a2.tonmix").c_str(), 0600), 0);
    ASSERT_EQ(symlink("b.tonmix", (scratch / "c.tonmix").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.tonmix", (scratch / "d.tonmix").c_str()), 0);
    EXPECT_EQ(NeighbourMix(scratch / "a.tonmix", 1), scratch / "B.tonmix");
    EXPECT_EQ(NeighbourMix(scratch / "B.tonmix", 1), scratch / "b.tonmix");
    EXPECT_EQ(NeighbourMix(scratch / "b.tonmix", 1), scratch / "c.tonmix");  // a link to a mix is one
    EXPECT_EQ(NeighbourMix(scratch / "c.tonmix", 1), "");
    EXPECT_EQ(NeighbourMix(scratch / "b.tonmix", -2), scratch / "a.tonmix");
}
#endif

}  // namespace tonarium
