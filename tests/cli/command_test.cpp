// tonarium-cli as a user runs it: exit codes, messages, output, signals.
#include "CliRun.h"
#include "mix/MixFile.h"
#include "render/Render.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonarium {

namespace {

// Gives each test a fresh folder of its own, so a test can compare the folder's whole contents
// with what it expects to find there.
class CliFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char tmpl[] = "/tmp/tonarium-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Takes off the small file system that the full-disk test mounts here; in the other tests
        // the call fails and the result is ignored. It must come before the removal, since a mount
        // point cannot be deleted, and detaching works even while something still uses the mount.
        umount2(dir.c_str(), MNT_DETACH);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

TEST(CliCommand, BadInputIsOneClearLineAndExitTwo) {
    // The first entry is a call with no command at all. The time of 0.00001 s is 0.441 of a sample
    // at 44100 Hz, so it rounds to no sound.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"render", "/tmp/t.wav", "--tone", "10=5"},
                                                                  {"play", "--seconds", "0"},
                                                                  {"render", "/tmp/t.wav", "--seconds=0.00001"},
                                                                  {"render", "/tmp/x.mp3"},
                                                                  {"render", "/tmp/new\nline.mp3"},
                                                                  {"devices", "extra"}}) {
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        // With position 0, rfind looks at the start alone, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("tonarium-cli: ", 0), 0u) << r.err;
        // The first newline must also be the last character, which rules out a second line. Empty
        // text would pass here, as both sides become npos, but it fails the prefix test before.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // These paths are fixed and lie outside any test folder, so a file of that name left by
    // something else makes the checks fail.
    EXPECT_NE(access("/tmp/x.mp3", F_OK), 0);
    EXPECT_NE(access("/tmp/t.wav", F_OK), 0) << "no empty file for a time too short for one sample";
    // The line break in the name must come out as a backslash and an n; printed raw it would split
    // the message in two.
    EXPECT_NE(RunCli({"render", "/tmp/new\nline.mp3"}).err.find("/tmp/new\\nline.mp3"), std::string::npos);
}

TEST(CliCommand, HelpForEveryCommand) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"render", "--help"}, {"play", "--help"}, {"devices", "--help"}}) {
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Help for a command must name that command too: `render --help` has to contain
        // "tonarium-cli render", while `-h` needs just the program's name.
        EXPECT_NE(r.out.find("tonarium-cli" + (args.size() > 1 ? " " + args[0] : std::string())), std::string::npos)
            << r.out;
    }
}

TEST(CliCommand, OutputThatCannotBeWrittenIsAFailure) {
    const struct {
        std::vector<std::string> args;
        Stdout to;
        const char* says;
    } cases[] = {
        {{"--help"}, Stdout::Full, "No space left on device"},
        {{"render", "--help"}, Stdout::Full, "No space left on device"},
        {{"--help"}, Stdout::Closed, "standard output is closed"},
        {{"devices"}, Stdout::Closed, "standard output is closed"},
    };
    // Exit code 1 sets these apart from usage errors, which give 2. Writes to /dev/full fail with
    // the no-space error. The device list may well be empty, as the next test allows, yet a closed
    // output must still be reported.
    for (const auto& c : cases) {
        const CliRun r = RunCli(c.args, c.to);
        EXPECT_EQ(r.code, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(CliCommand, DevicesAndPlayWithoutASoundServerStayQuiet) {
    // Exec points PULSE_SERVER at a socket that does not exist, so a device listed here comes from
    // the machine itself.
    const CliRun devices = RunCli({"devices"});
    EXPECT_EQ(devices.code, 0);
    EXPECT_EQ(devices.err, "") << "no sound-library chatter reaches the terminal";
    // With a real device the play commands below would make sound and succeed, so the rest is
    // skipped. The checks above have run by then.
    if (!devices.out.empty()) GTEST_SKIP() << "this machine has a sound card of its own:\n" << devices.out;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"play", "--seconds", "1"}, {"play", "--device", "3"}}) {
        const CliRun play = RunCli(args);
        EXPECT_EQ(play.code, 1);
        // The same message is wanted for `--device 3`: having no device at all is reported rather
        // than a wrong number.
        EXPECT_EQ(play.err, "tonarium-cli: no audio output device found\n");
    }
}

TEST_F(CliFiles, RenderWritesTheFileAndSaysNothing) {
    const std::string file = dir + "/out.wav";
    const CliRun r = RunCli({"render", file, "--seconds=0.5", "--tone", "5=1000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress is shown when not on a terminal";
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // Half a second at 44100 Hz.
    EXPECT_EQ(info.frames, 22050);
    // The mask drops the sample format and byte order bits. The extensible and RF64 forms have
    // type values of their own and would fail here.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    sf_close(f);
}

// A .wav is the plain PCM form that every reader takes, not only those that
// know the extensible one: Python's wave module reads it, with the samples a
// raw render of the same scene holds.
TEST_F(CliFiles, RenderedWavOpensInPythonsWaveModule) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // Both renders get these same options. As they include noise and run in separate processes,
    // the byte comparison at the end also requires the noise to repeat exactly from run to run.
    const std::vector<std::string> scene = {"--seconds", "1.5", "--tone", "5=900", "--noise", "40", "--fade-in", "0.2"};
    for (const char* name : {"/out.wav", "/out.raw"}) {
        std::vector<std::string> args = {"render", dir + name};
        args.insert(args.end(), scene.begin(), scene.end());
        const CliRun r = RunCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // The script stands in single quotes for the shell, so the Python inside uses double quotes
    // only. The two paths after it become sys.argv[1] and sys.argv[2], and 2>&1 brings a Python
    // traceback into `said`, where a failure shows it.
    const std::string command =
        "/usr/bin/python3 -c '"
        "import sys, wave\n"
        "w = wave.open(sys.argv[1])\n"
        "print(w.getnchannels(), 8 * w.getsampwidth(), w.getframerate(), w.getnframes())\n"
        "open(sys.argv[2], \"wb\").write(w.readframes(w.getnframes()))' '" +
        dir + "/out.wav' '" + dir + "/python.raw' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char line[256];
    while (std::fgets(line, sizeof line, p)) said += line;
    // pclose gives the wait status, which is 0 only if the command exited normally with 0.
    EXPECT_EQ(pclose(p), 0) << said;
    // Channels, bits per sample, rate and frames: 1.5 s * 44100 = 66150.
    EXPECT_EQ(said, "1 16 44100 66150\n");
    std::ifstream a(dir + "/python.raw", std::ios::binary), b(dir + "/out.raw", std::ios::binary);
    const std::string fromPython((std::istreambuf_iterator<char>(a)), {}), raw((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(raw.size(), 2u * 66150);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 132300 bytes of binary data
    // twice.
    EXPECT_TRUE(fromPython == raw) << "Python reads other samples than the raw render holds";
}

// A render whose size is known and cannot fit is refused before anything is
// written, with the figures; the others fail at the first write that finds
// no room, with the system's reason, and nothing on standard output.
TEST_F(CliFiles, FullDiskIsExitOneWithTheSystemsReason) {
    // The size of 64k is 65536 bytes, the 65.5 kB in the messages below. The mount covers the
    // test's folder, so what is written under `dir` from here on lands in it. Without root the
    // mount is not tried.
    if (geteuid() != 0 || mount("tonarium-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    for (const char* name : {"/x.wav", "/x.raw"}) {
        const CliRun r = RunCli({"render", dir + name});
        EXPECT_EQ(r.code, 1) << r.err;
        // No length is given, so the default of 10 s applies: 10 * 44100 * 2 = 882000 bytes, plus
        // a header for the WAV. The pattern leaves room for that header by fixing just the leading
        // digits.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("tonarium-cli: cannot write " + dir + name +
                                                       ": needs 8[89][0-9]\\.[0-9] kB, 65\\.5 kB free\n")))
            << r.err;
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});

    {
        std::ofstream fill(dir + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block makes a full disk show at that block instead of staying in the
        // stream's buffer. The loop ends at the first write that fails, and the enclosing braces
        // close the file before the renders start.
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    const struct {
        const char *name, *says;
    } full[] = {{"/x.flac", ": No space left on device\n"},
                {"/x.ogg", ": No space left on device\n"},
                {"/x.wav", " kB, 0 bytes free\n"}};
    // The sizes of the compressed formats are not known in advance, so they run into the system's
    // error while writing. The WAV's size is known, so it is refused with figures, now with 0
    // bytes free.
    for (const auto& f : full) {
        const CliRun r = RunCli({"render", dir + f.name, "--seconds", "1"});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err.rfind("tonarium-cli: cannot write " + dir + f.name, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with(f.says)) << r.err;
        EXPECT_EQ(r.out, "") << "nothing but the sound goes to standard output";
    }
    // The failed renders must not leave even a partial or temporary file beside the filler.
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"fill"});
}

TEST_F(CliFiles, AnInterruptedRenderLeavesNothing) {
    // The positive codes are 128 plus the signal number, so 130 is 128 + 2 for SIGINT. Status
    // reports death by a signal as a negative number, hence a positive code shows that the program
    // handled the signal and exited by itself. SIGKILL cannot be handled and gives the negative
    // form.
    const struct { int signal, code; } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGKILL, -SIGKILL}};
    for (const auto& c : cases) {
        if (c.signal == SIGKILL) {
            // Tries whether this file system can hold a file without a name. A killed program has
            // no chance to delete anything, so where this fails the case is left out.
            const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
            if (fd < 0) continue;  // only an anonymous file survives a kill unseen
            close(fd);
        }
        // Ten hours of sound, meant to be far from finished when the signal comes 300 ms after the
        // start.
        const CliRun r = RunCli({"render", dir + "/long.flac", "--seconds", "36000"}, Stdout::Pipe,
                                {{c.signal, std::chrono::milliseconds(300)}});
        EXPECT_EQ(r.code, c.code) << strsignal(c.signal) << ": " << r.err;
        EXPECT_EQ(r.err, "") << strsignal(c.signal);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{}) << strsignal(c.signal);
    }
    // Under nohup a hangup is not an interruption.
    const CliRun r =
        RunCli({"render", dir + "/long.flac", "--seconds", "36000"}, Stdout::Pipe,
               {{SIGHUP, std::chrono::milliseconds(200)}, {SIGTERM, std::chrono::milliseconds(200)}}, {SIGHUP});
    // The delays add up, so SIGTERM comes about 400 ms after the start. Had the hangup been acted
    // on although it was inherited as ignored, the code would be 129.
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

TEST_F(CliFiles, ProgressOnATerminalEndsItsLineWhenInterrupted) {
    int master = -1;
    // The child gets a new terminal as its standard input, output and error, which RunCli's pipes
    // cannot offer; progress is shown only on a terminal.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // Exec does not return, so the child never runs the rest of the test.
    if (pid == 0) Exec({"render", dir + "/long.wav", "--seconds", "36000"});
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Waiting at most 100 ms at a time lets the deadline below be checked even when the
        // program prints nothing.
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            // On Linux, reading the master side after the program has closed its terminal gives an
            // error rather than 0, so both count as the end.
            if (n <= 0) break;  // the program has gone
            seen.append(buf, static_cast<std::size_t>(n));
        }
        // A percent sign is taken as proof that progress is on screen. The search runs over the
        // whole text so far, so it does not matter how the reads split it, and `sent` keeps the
        // signal to one.
        if (!sent && seen.find('%') != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
        // Keeps a program that ignores the interrupt from hanging the test. The status is then
        // -SIGKILL, and the check for 130 fails.
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    EXPECT_EQ(Status(pid), 130);
    ASSERT_TRUE(sent) << "no progress shown: " << seen;
    ASSERT_FALSE(seen.empty());
    // Without a final newline, the shell's prompt would land on the progress line. The terminal
    // may turn it into a carriage return and newline, but the last character stays the same.
    EXPECT_EQ(seen.back(), '\n') << seen;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

}  // namespace

}  // namespace tonarium

namespace tonarium {

namespace {

// A file that cannot be opened reads as empty text, so two missing files would compare equal. The
// callers check exit codes or sizes as well.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// program is started to read it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Takes `a` by value, so the caller's list of options stays as it was.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The file first, then the command line over it: the same samples as the
// options alone.
TEST_F(CliFiles, RenderFromAMixFileEqualsTheSameOptions) {
    // `extra` goes on the command line beside the file, and `same` spells out the scene that must
    // result. In the second case the file's noise of 30 gives way to 5, while its tone 5 stays and
    // tone 1 is added. Each file text ends without a newline, so the reader must also accept an
    // unfinished last line.
    const struct {
        const char* file;
        std::vector<std::string> extra, same;
    } cases[] = {
        {"levels = [800, 0, 0, 0, 1000, 0, 0, 0, 0]\nnoise = 30\narp-speed = 995\narp = [1, 5]\necho-delay = 50",
         {},
         {"--tone", "1=800", "--tone", "5=1000", "--noise", "30", "--arp-speed", "995", "--arp", "1,5", "--echo-delay",
          "50"}},
        {"noise = 30\nlevels = [0, 0, 0, 0, 1000, 0, 0, 0, 0]",
         {"--noise", "5", "--tone", "1=300"},
         {"--noise", "5", "--tone", "5=1000", "--tone", "1=300"}},
        // A scale given here drops the file's frequencies; a frequency here wins over the file's scale.
        {"frequencies = [1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000]\nlevels = [900, 0, 0, 0, 0, 0, 0, 0, 0]",
         {"--scale", "2"},
         {"--scale", "2", "--tone", "1=900"}},
        {"scale = 2\nlevels = [900, 0, 0, 0, 0, 0, 0, 0, 0]",
         {"--freq", "1=500"},
         {"--scale", "2", "--freq", "1=500", "--tone", "1=900"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteText(dir + "/m.tonmix", c.file);
        const CliRun viaFile =
            RunCli(Plus({"render", dir + "/a.raw", "--seconds", "1.3", "--mix", dir + "/m.tonmix"}, c.extra));
        const CliRun plain = RunCli(Plus({"render", dir + "/b.raw", "--seconds", "1.3"}, c.same));
        ASSERT_EQ(viaFile.code, 0) << viaFile.err;
        ASSERT_EQ(plain.code, 0) << plain.err;
        const std::string a = ReadAll(dir + "/a.raw");
        // 1.3 s * 44100 = 57330 samples of two bytes. The size check keeps two empty files from
        // passing as equal.
        EXPECT_EQ(a.size(), 2u * 57330);
        EXPECT_TRUE(a == ReadAll(dir + "/b.raw")) << "the renders differ";
    }
}

TEST_F(CliFiles, MixWritesAFileThatRendersLikeItsOptions) {
    const std::vector<std::string> options = {"--scale", "4",     "--tone", "3=700",       "--noise",
                                              "30",      "--arp", "2,3",    "--arp-speed", "900"};
    // A space and a character outside ASCII, to see that such a name gets through writing and
    // reading unchanged.
    const std::string file = dir + "/new \xc3\xa9.tonmix";
    // The key volume is kept out of `options`, which the plain render below also takes. The final
    // comparison therefore requires that it does not change the rendered sound.
    const CliRun r = RunCli(Plus({"mix", file, "--key-volume", "9"}, options));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto back = ReadMixFile(file);
    // ReadMixFile gives either a scene or an error text. The text is fetched only when the
    // assertion fails, which is when the variant holds it.
    ASSERT_TRUE(std::holds_alternative<Scene>(back)) << std::get<std::string>(back);
    const std::string text = ReadAll(file);
    // The space after "arp" keeps "arp-level" or "arp-speed" from matching in its place. The two
    // spaces after "key-volume" pin the alignment of the equals signs: the name is one letter
    // shorter than "frequencies".
    for (const char* key : {"scale", "frequencies", "levels", "arp ", "noise", "echo-level", "echo-delay", "arp-level",
                            "arp-speed", "key-volume  = 9"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " missing from\n" << text;
    EXPECT_EQ(Entries(dir).size(), 1u) << "a temporary file was left";

    ASSERT_EQ(RunCli({"render", dir + "/a.raw", "--seconds", "1", "--mix", file}).code, 0);
    ASSERT_EQ(RunCli(Plus({"render", dir + "/b.raw", "--seconds", "1"}, options)).code, 0);
    EXPECT_TRUE(ReadAll(dir + "/a.raw") == ReadAll(dir + "/b.raw")) << "the renders differ";
}

TEST_F(CliFiles, RenderWithFadesEqualsTheFadedRender) {
    const CliRun r = RunCli(
        {"render", dir + "/f.raw", "--seconds", "1", "--tone", "5=1000", "--fade-in", "0.25", "--fade-out", "0.5"});
    ASSERT_EQ(r.code, 0) << r.err;
    Scene s;
    // Tones count from 0 here but from 1 on the command line, so `5=1000` is index 4.
    s.toneLevels = {{4, 1000}};
    std::string expected;
    // Renders the same scene inside the test. The last two arguments are the fades in samples:
    // 0.25 s * 44100 = 11025 and 0.5 s * 44100 = 22050.
    RenderScene(
        s, 44100,
        [&](const std::int16_t* d, int n) {
            // The scene is mono, so a frame is one 16-bit sample of two bytes. They are taken in
            // the machine's own byte order, which the raw file must match.
            expected.append(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n) * 2);
            return true;
        },
        11025, 22050);
    EXPECT_TRUE(ReadAll(dir + "/f.raw") == expected);
}

// Bad files and bad fades: exit 2, one line, nothing written.
TEST_F(CliFiles, BadMixFilesAndFadesAreUsageErrors) {
    WriteText(dir + "/bad.tonmix", "noise = 3\necho-delay = 5000\n");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"render", dir + "/o.wav", "--mix", dir + "/bad.tonmix"},
         dir + "/bad.tonmix:2: key 'echo-delay': expected milliseconds 0..1333, got 5000"},
        {{"play", "--mix", dir + "/bad.tonmix"}, "bad.tonmix:2: key 'echo-delay'"},
        {{"render", dir + "/o.wav", "--mix", dir + "/none.tonmix"}, "none.tonmix: No such file"},
        {{"mix", dir + "/o.tonmix", "--noise", "1001"}, "--noise: expected a level 0..1000"},
        {{"mix", dir + "/o.tonmix", "--key-volume", "x"}, "--key-volume: expected a volume 0..1000"},
        {{"mix"}, "mix: missing FILE"},
        {{"play", "--fade-out", "1"}, "--fade-out: needs --seconds"},
        {{"render", dir + "/o.wav", "--fade-in", "11"}, "--fade-in: 11 s is longer than the default length of 10 s"},
        {{"render", dir + "/o.wav", "--seconds", "1", "--fade-out", "1.5"}, "longer than the --seconds given"},
        {{"render", dir + "/o.wav", "--fade-in", "0"}, "--fade-in: expected a number of seconds"},
    };
    for (const auto& c : cases) {
        const CliRun r = RunCli(c.args);
        EXPECT_EQ(r.code, 2) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Some of the expected texts are only parts of the message, so the single line is checked
        // separately by counting newlines.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // That one entry is bad.tonmix, written above; neither o.wav nor o.tonmix may have been
    // created, not even empty.
    EXPECT_EQ(Entries(dir).size(), 1u) << "only the bad file is there";
}

}  // namespace tonarium
