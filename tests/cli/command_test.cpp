// tonarium-cli as a user runs it: exit codes, messages, output, signals.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonarium {

namespace {

const char* Program() {
    const char* other = std::getenv("TONARIUM_CLI");  // to check another build against these tests
    return other && *other ? other : TONARIUM_CLI_PATH;
}

struct CliRun {
    int code = -1;  // exit status, or -signal
    std::string out, err;
};

std::string Slurp(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

int Status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

[[noreturn]] void Exec(std::vector<std::string> args) {
    setenv("PULSE_SERVER", "unix:/nonexistent/tonarium-test", 1);  // no sound server reachable
    std::vector<char*> argv{const_cast<char*>(Program())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

enum class Stdout { Pipe, Full, Closed };

struct Signal {
    int number;
    std::chrono::milliseconds after;  // the previous one, or the start
};

// Runs the program, sending it `signals`; those in `ignored` it inherits ignored.
CliRun RunCli(std::vector<std::string> args, Stdout to = Stdout::Pipe, std::vector<Signal> signals = {},
              std::vector<int> ignored = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (to == Stdout::Pipe) dup2(out[1], 1);
        if (to == Stdout::Full) dup2(open("/dev/full", O_WRONLY), 1);
        if (to == Stdout::Closed) close(1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        for (int sig : ignored) signal(sig, SIG_IGN);
        Exec(std::move(args));
    }
    close(out[1]);
    close(err[1]);
    for (const Signal& sig : signals) {
        std::this_thread::sleep_for(sig.after);
        kill(pid, sig.number);
    }
    CliRun r;
    r.out = Slurp(out[0]);
    r.err = Slurp(err[0]);
    r.code = Status(pid);
    return r;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class CliFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tonarium-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        umount2(dir.c_str(), MNT_DETACH);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

TEST(CliCommand, BadInputIsOneClearLineAndExitTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"render", "/tmp/t.wav", "--tone", "10=5"},
                                                                  {"play", "--seconds", "0"},
                                                                  {"render", "/tmp/t.wav", "--seconds=0.00001"},
                                                                  {"render", "/tmp/x.mp3"},
                                                                  {"render", "/tmp/new\nline.mp3"},
                                                                  {"devices", "extra"}}) {
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("tonarium-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_NE(access("/tmp/x.mp3", F_OK), 0);
    EXPECT_NE(access("/tmp/t.wav", F_OK), 0) << "no empty file for a time too short for one sample";
    EXPECT_NE(RunCli({"render", "/tmp/new\nline.mp3"}).err.find("/tmp/new\\nline.mp3"), std::string::npos);
}

TEST(CliCommand, HelpForEveryCommand) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"render", "--help"}, {"play", "--help"}, {"devices", "--help"}}) {
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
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
    for (const auto& c : cases) {
        const CliRun r = RunCli(c.args, c.to);
        EXPECT_EQ(r.code, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(CliCommand, DevicesAndPlayWithoutASoundServerStayQuiet) {
    const CliRun devices = RunCli({"devices"});
    EXPECT_EQ(devices.code, 0);
    EXPECT_EQ(devices.err, "") << "no sound-library chatter reaches the terminal";
    if (!devices.out.empty()) GTEST_SKIP() << "this machine has a sound card of its own:\n" << devices.out;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"play", "--seconds", "1"}, {"play", "--device", "3"}}) {
        const CliRun play = RunCli(args);
        EXPECT_EQ(play.code, 1);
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
    EXPECT_EQ(info.frames, 22050);
    // libsndfile's RF64 falls back to a RIFF WAVE with the extensible format chunk.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
    sf_close(f);
    FILE* raw = std::fopen(file.c_str(), "rb");
    char magic[5] = {};
    ASSERT_EQ(std::fread(magic, 1, 4, raw), 4u);
    std::fclose(raw);
    EXPECT_STREQ(magic, "RIFF");
}

TEST_F(CliFiles, FullDiskIsExitOneWithTheSystemsReason) {
    if (geteuid() != 0 || mount("tonarium-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    for (const char* name : {"/x.wav", "/x.flac"}) {
        const CliRun r = RunCli({"render", dir + name});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, "tonarium-cli: cannot write " + dir + name + ": No space left on device\n");
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

TEST_F(CliFiles, AnInterruptedRenderLeavesNothing) {
    const struct { int signal, code; } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGKILL, -SIGKILL}};
    for (const auto& c : cases) {
        if (c.signal == SIGKILL) {
            const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
            if (fd < 0) continue;  // only an anonymous file survives a kill unseen
            close(fd);
        }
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
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

TEST_F(CliFiles, ProgressOnATerminalEndsItsLineWhenInterrupted) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) Exec({"render", dir + "/long.wav", "--seconds", "36000"});
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the program has gone
            seen.append(buf, static_cast<std::size_t>(n));
        }
        if (!sent && seen.find('%') != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    EXPECT_EQ(Status(pid), 130);
    ASSERT_TRUE(sent) << "no progress shown: " << seen;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), '\n') << seen;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{});
}

}  // namespace

}  // namespace tonarium
