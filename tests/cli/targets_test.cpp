// Where the writers write: every kind of target for each of tonarium-cli mix
// and render, Save Mix (WriteMixFile) and Export Audio (RenderToFile). A file
// is replaced whole and keeps its mode and owner; links stay; pipes and
// devices are written as they are; what is no place for a file is refused.
#include "CliRun.h"
#include "mix/MixFile.h"
#include "platform/ReplacingFile.h"
#include "render/Render.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace tonarium {

namespace {

struct Written {
    int code;  // 0 done; 1 the system's failure, 2 the caller's; -1 a failure the writer does not class
    std::string error;
};

bool Refused(const Written& w) { return w.code == 2 || w.code == -1; }

struct Writer {
    std::string name;
    std::function<Written(const std::string& path)> write;
};

const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"tonarium-cli mix",
         [](const std::string& path) {
             const CliRun r = RunCli({"mix", path, "--noise", "7"});
             return Written{r.code, r.err};
         }},
        {"tonarium-cli render",
         [](const std::string& path) {
             const CliRun r = RunCli({"render", path, "--seconds", "0.1", "--tone", "5=900"});
             return Written{r.code, r.err};
         }},
        {"Save Mix",
         [](const std::string& path) {
             Scene scene = StartupScene();
             scene[Number::Noise] = 7;
             const auto error = WriteMixFile(path, scene);
             return error ? Written{error->usersFault ? 2 : 1, error->message} : Written{0, ""};
         }},
        {"Export Audio",
         [](const std::string& path) {
             Scene scene;
             scene.toneLevels = {{4, 900}};
             const RenderResult r = RenderToFile(scene, 4410, path);
             return Written{r.outcome == Outcome::Done ? 0 : r.outcome == Outcome::BadInput ? 2 : 1, r.error};
         }},
    };
    return writers;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct stat Lstat(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

mode_t Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// What comes through the pipe at `path` while `write` runs, read as a program
// at the other end would. The reader also holds the pipe open for writing,
// so it never waits for a writer that does not come.
std::string ThroughPipe(const std::string& path, const std::function<void()>& write) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "(cannot open the pipe)";
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            const bool last = done.load();  // all written before this read
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else if (last)
                break;
        }
    });
    write();
    done = true;
    reader.join();
    close(fd);
    return got;
}

class Targets : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tonarium-targets-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // What each writer writes to a new file: the bytes every other target must get.
        ASSERT_EQ(mkdir((dir + "/ref").c_str(), 0755), 0);
        for (const Writer& w : Writers()) {
            const Written r = w.write(dir + "/ref/new.raw");
            ASSERT_EQ(r.code, 0) << w.name << ": " << r.error;
            expected.push_back(ReadAll(dir + "/ref/new.raw"));
            ASSERT_FALSE(expected.back().empty()) << w.name;
        }
        std::system(("rm -rf '" + dir + "/ref'").c_str());
    }
    void TearDown() override {
        umount2(dir.c_str(), MNT_DETACH);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // A fresh folder for writer `i`.
    std::string Fresh(std::size_t i) {
        const std::string d = dir + "/" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        return d;
    }

    std::string dir;
    std::vector<std::string> expected;  // by writer
};

TEST_F(Targets, ANewFileHasTheUsualMode) {
    for (std::size_t i = 0; i < Writers().size(); ++i) {
        SCOPED_TRACE(Writers()[i].name);
        const std::string d = Fresh(i);
        const Written r = Writers()[i].write(d + "/new.raw");
        ASSERT_EQ(r.code, 0) << r.error;
        EXPECT_TRUE(ReadAll(d + "/new.raw") == expected[i]);
        EXPECT_EQ(Lstat(d + "/new.raw").st_mode, S_IFREG | (0666 & ~Umask()));
        EXPECT_EQ(Entries(d), std::vector<std::string>{"new.raw"});
    }
}

// A private file stays private, and keeps its owner; a hard link to it keeps
// the old text, as any file replaced whole parts from its other names.
TEST_F(Targets, AFileReplacedKeepsItsModeAndOwner) {
    const bool root = geteuid() == 0;
    for (std::size_t i = 0; i < Writers().size(); ++i) {
        SCOPED_TRACE(Writers()[i].name);
        const std::string d = Fresh(i), file = d + "/private.raw";
        WriteText(file, "old");
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
        }
        ASSERT_EQ(link(file.c_str(), (d + "/other-name.raw").c_str()), 0);
        const Written r = Writers()[i].write(file);
        ASSERT_EQ(r.code, 0) << r.error;
        EXPECT_TRUE(ReadAll(file) == expected[i]);
        const struct stat st = Lstat(file);
        EXPECT_EQ(st.st_mode, S_IFREG | 0600);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        EXPECT_EQ(ReadAll(d + "/other-name.raw"), "old");
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"other-name.raw", "private.raw"}));
    }
}

// The link stays a link; the file it names is replaced in its own folder,
// through a chain of links, and one that names no file yet makes it there.
TEST_F(Targets, ALinkStaysAndTheFileItNamesIsReplaced) {
    const struct {
        const char* link;
        const char* to;  // from the link's folder
        const char* file;
    } links[] = {
        {"relative.raw", "files/a.raw", "files/a.raw"},
        {"absolute.raw", "", "files/b.raw"},  // `to` is made absolute below
        {"chain.raw", "relative.raw", "files/a.raw"},
        {"dangling.raw", "files/new.raw", "files/new.raw"},
    };
    for (std::size_t i = 0; i < Writers().size(); ++i) {
        SCOPED_TRACE(Writers()[i].name);
        const std::string d = Fresh(i);
        ASSERT_EQ(mkdir((d + "/files").c_str(), 0755), 0);
        WriteText(d + "/files/a.raw", "old");
        WriteText(d + "/files/b.raw", "old");
        for (const auto& l : links) {
            const std::string to = *l.to ? l.to : d + "/" + l.file;
            ASSERT_EQ(symlink(to.c_str(), (d + "/" + l.link).c_str()), 0);
        }
        for (const auto& l : links) {
            SCOPED_TRACE(l.link);
            WriteText(d + "/files/a.raw", "old");
            const Written r = Writers()[i].write(d + "/" + l.link);
            ASSERT_EQ(r.code, 0) << r.error;
            EXPECT_TRUE(S_ISLNK(Lstat(d + "/" + l.link).st_mode));
            EXPECT_TRUE(ReadAll(d + "/" + l.file) == expected[i]);
        }
        EXPECT_EQ(Entries(d),
                  (std::vector<std::string>{"absolute.raw", "chain.raw", "dangling.raw", "files", "relative.raw"}));
        EXPECT_EQ(Entries(d + "/files"), (std::vector<std::string>{"a.raw", "b.raw", "new.raw"}));
    }
}

// A pipe gets the bytes a file would hold and stays a pipe; one that no
// program reads from is refused at once rather than waited on for ever.
TEST_F(Targets, APipeIsWrittenAsItIs) {
    for (std::size_t i = 0; i < Writers().size(); ++i) {
        SCOPED_TRACE(Writers()[i].name);
        const std::string d = Fresh(i), pipe = d + "/pipe.raw";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        Written r{};
        const std::string got = ThroughPipe(pipe, [&] { r = Writers()[i].write(pipe); });
        EXPECT_EQ(r.code, 0) << r.error;
        EXPECT_EQ(got.size(), expected[i].size());
        EXPECT_TRUE(got == expected[i]);
        EXPECT_TRUE(S_ISFIFO(Lstat(pipe).st_mode));

        r = Writers()[i].write(pipe);
        EXPECT_TRUE(Refused(r)) << r.code << " " << r.error;
        EXPECT_NE(r.error.find(pipe + ": it is a pipe that no program reads from"), std::string::npos) << r.error;
        EXPECT_TRUE(S_ISFIFO(Lstat(pipe).st_mode));
        EXPECT_EQ(Entries(d), std::vector<std::string>{"pipe.raw"});
    }
}

// A directory or a socket is no place for a file: refused, untouched, and
// no temporary file made beside it.
TEST_F(Targets, ADirectoryOrSocketIsRefused) {
    for (std::size_t i = 0; i < Writers().size(); ++i) {
        SCOPED_TRACE(Writers()[i].name);
        const std::string d = Fresh(i);
        ASSERT_EQ(mkdir((d + "/folder.raw").c_str(), 0755), 0);
        WriteText(d + "/folder.raw/inside", "kept");
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = d + "/socket.raw";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (const auto& [name, says] :
             {std::pair{"folder.raw", "it is a directory"}, std::pair{"socket.raw", "it is a socket"}}) {
            const Written r = Writers()[i].write(d + "/" + name);
            EXPECT_TRUE(Refused(r)) << name << ": " << r.code << " " << r.error;
            EXPECT_NE(r.error.find(d + "/" + name + ": " + says), std::string::npos) << r.error;
        }
        close(s);
        EXPECT_TRUE(S_ISSOCK(Lstat(socketPath).st_mode));
        EXPECT_EQ(Entries(d), (std::vector<std::string>{"folder.raw", "socket.raw"}));
        EXPECT_EQ(Entries(d + "/folder.raw"), std::vector<std::string>{"inside"});
    }
}

// Runs `check` in a child of a mount namespace of its own, with a tmpfs at
// `dir` that no other process sees; the child's report of what went wrong,
// "" when nothing did, or nullopt where the machine allows no namespace.
std::optional<std::string> InPrivateTmpfs(const std::string& dir, const std::function<std::string()>& check) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        std::string text = "\x01";  // no namespace
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tonarium-test", dir.c_str(), "tmpfs", 0, "size=1m") == 0)
            text = check();
        const ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    const std::string text = Slurp(report[0]);
    Status(pid);
    if (text == "\x01") return std::nullopt;
    return text;
}

// A character device (as /dev/null) is written as it is; a block device is
// refused before it is opened. Made only where no other process sees them.
TEST_F(Targets, ACharacterDeviceIsWrittenAsItIsAndABlockDeviceRefused) {
    const std::string ns = dir + "/private";
    ASSERT_EQ(mkdir(ns.c_str(), 0755), 0);
    const auto report = InPrivateTmpfs(ns, [&] {
        const dev_t null = makedev(1, 3), none = makedev(240, 0);  // 240: for local use, so nothing is there
        if (mknod((ns + "/null.raw").c_str(), S_IFCHR | 0666, null) != 0 ||
            mknod((ns + "/block.raw").c_str(), S_IFBLK | 0600, none) != 0)
            return std::string("cannot make the devices: ") + std::strerror(errno);
        std::string wrong;
        for (const Writer& w : Writers()) {
            const Written r = w.write(ns + "/null.raw");
            if (r.code != 0) wrong += w.name + ": null.raw: " + r.error + "\n";
            const struct stat st = Lstat(ns + "/null.raw");
            if (!S_ISCHR(st.st_mode) || st.st_rdev != null) wrong += w.name + ": null.raw is no longer the device\n";

            const Written b = w.write(ns + "/block.raw");
            if (!Refused(b) || b.error.find("block.raw: it is a block device") == std::string::npos)
                wrong += w.name + ": block.raw: " + std::to_string(b.code) + " " + b.error + "\n";
            if (!S_ISBLK(Lstat(ns + "/block.raw").st_mode)) wrong += w.name + ": block.raw is no longer the device\n";
            if (Entries(ns) != std::vector<std::string>{"block.raw", "null.raw"})
                wrong += w.name + ": left " + ::testing::PrintToString(Entries(ns)) + "\n";
        }
        return wrong;
    });
    if (!report) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*report, "");
}

// The unnamed file leaves nothing to find after a kill, over a file or not.
TEST_F(Targets, AWriterKilledMidwayLeavesNoTrace) {
    const int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
    close(probe);
    WriteText(dir + "/old.tonmix", "old");
    for (const char* name : {"new.tonmix", "old.tonmix"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            ReplacingFile file(dir + "/" + name);
            file.Write("half", 4);
            raise(SIGKILL);
            _exit(1);
        }
        EXPECT_EQ(Status(pid), -SIGKILL);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"old.tonmix"}) << name;
        EXPECT_EQ(ReadAll(dir + "/old.tonmix"), "old");
    }
}

std::vector<std::int16_t> Decoded(const std::string& bytes, const std::string& scratch) {
    WriteText(scratch, bytes);
    SF_INFO info{};
    SNDFILE* f = sf_open(scratch.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> samples(1 << 20);
    samples.resize(static_cast<std::size_t>(sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(f);
    return samples;
}

// render - writes to standard output in the format --format names; WAV's
// header is whole up front, as a pipe cannot be gone back to, and FLAC
// leaves its length unknown.
TEST_F(Targets, RenderToStandardOutput) {
    const std::vector<std::string> scene = {"--seconds", "1", "--tone", "5=900", "--noise", "40"};
    auto render = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        args.insert(args.end(), scene.begin(), scene.end());
        return RunCli(args);
    };
    ASSERT_EQ(render({dir + "/plain.raw"}).code, 0);
    const std::string raw = ReadAll(dir + "/plain.raw");
    ASSERT_EQ(raw.size(), 88200u);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), raw.size());

    const CliRun asRaw = render({"-", "--format", "raw"});
    EXPECT_EQ(asRaw.code, 0) << asRaw.err;
    EXPECT_TRUE(asRaw.out == raw);
    const CliRun asWav = render({"-", "--format", "WAV"});
    EXPECT_EQ(asWav.code, 0) << asWav.err;
    EXPECT_EQ(asWav.out.substr(0, 4), "RIFF");
    EXPECT_TRUE(asWav.out.size() == 44 + raw.size() && asWav.out.substr(44) == raw);
    EXPECT_EQ(Decoded(asWav.out, dir + "/w.wav"), samples);
    const CliRun asFlac = render({"-", "--format", "flac"});
    EXPECT_EQ(asFlac.code, 0) << asFlac.err;
    EXPECT_EQ(Decoded(asFlac.out, dir + "/f.flac"), samples);
    const CliRun asOgg = render({"-", "--format", "ogg"});
    EXPECT_EQ(asOgg.code, 0) << asOgg.err;
    EXPECT_EQ(Decoded(asOgg.out, dir + "/o.ogg").size(), samples.size());
    // --format over the name's own ending.
    ASSERT_EQ(render({dir + "/named.wav", "--format", "raw"}).code, 0);
    EXPECT_TRUE(ReadAll(dir + "/named.wav") == raw);

    // A real reader at the other end of a real pipe: Python's wave module.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string command = std::string("'") + Program() +
                                "' render - --format wav --seconds 1 --tone 5=900 --noise 40 | /usr/bin/python3 -c '"
                                "import sys, wave\n"
                                "w = wave.open(sys.stdin.buffer)\n"
                                "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                                "open(sys.argv[1], \"wb\").write(w.readframes(w.getnframes()))' '" +
                                dir + "/from-python.raw'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    EXPECT_EQ(pclose(p), 0);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "1 2 44100 44100\n");
    EXPECT_TRUE(ReadAll(dir + "/from-python.raw") == raw);
}

TEST_F(Targets, MixToStandardOutputAndWhatHasNoFormat) {
    ASSERT_EQ(RunCli({"mix", dir + "/m.tonmix", "--noise", "7"}).code, 0);
    const CliRun mix = RunCli({"mix", "-", "--noise", "7"});
    EXPECT_EQ(mix.code, 0) << mix.err;
    EXPECT_EQ(mix.out, ReadAll(dir + "/m.tonmix"));

    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"render", "-"},
         "render: standard output (-) has no name to tell the format by; give --format wav, flac, "
         "ogg or raw\n"},
        {{"render", dir + "/x.dat"}, "or --format must name one\n"},
        {{"render", "-", "--format", "mp3"}, "--format: expected wav, flac, ogg or raw, got 'mp3'\n"},
    };
    for (const auto& c : cases) {
        const CliRun r = RunCli(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.says)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"m.tonmix"});
}

}  // namespace

}  // namespace tonarium
