// tonarium-cli as a user runs it: exit codes, messages, output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct CliRun {
    int code = -1;
    std::string out, err;
};

std::string Slurp(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

// Runs the program with no sound server reachable.
CliRun RunCli(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        setenv("PULSE_SERVER", "unix:/nonexistent/tonarium-test", 1);
        std::vector<char*> argv{const_cast<char*>(TONARIUM_CLI_PATH)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    CliRun r;
    r.out = Slurp(out[0]);
    r.err = Slurp(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(CliCommand, BadInputIsOneClearLineAndExitTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"render", "/tmp/t.wav", "--tone", "10=5"}, {"play", "--seconds", "0"}, {"render", "/tmp/x.mp3"}}) {
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("tonarium-cli: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_NE(access("/tmp/x.mp3", F_OK), 0);
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: tonarium-cli"), std::string::npos);
}

TEST(CliCommand, DevicesAndPlayWithoutASoundServerStayQuiet) {
    const CliRun devices = RunCli({"devices"});
    EXPECT_EQ(devices.code, 0);
    EXPECT_EQ(devices.err, "") << "no sound-library chatter reaches the terminal";
    if (!devices.out.empty()) GTEST_SKIP() << "this machine has a sound card of its own:\n" << devices.out;
    const CliRun play = RunCli({"play", "--seconds", "1"});
    EXPECT_EQ(play.code, 1);
    EXPECT_EQ(play.err, "tonarium-cli: no audio output device found\n");
}

TEST(CliCommand, RenderWritesTheFileAndSaysNothing) {
    char path[] = "/tmp/tonarium-cli-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    const std::string file = std::string(path) + "/out.wav";
    const CliRun r = RunCli({"render", file, "--seconds", "0.5", "--tone", "5=1000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress is shown when not on a terminal";
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 44 + 2 * 22050);
    std::fclose(f);
    std::system(("rm -rf " + std::string(path)).c_str());
}

}  // namespace
