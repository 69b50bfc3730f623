// Running tonarium-cli as a user does, for the tests of its commands.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonarium {

inline const char* Program() {
    const char* other = std::getenv("TONARIUM_CLI");  // to check another build against these tests
    return other && *other ? other : TONARIUM_CLI_PATH;
}

struct CliRun {
    int code = -1;  // exit status, or -signal
    std::string out, err;
};

inline std::string Slurp(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

inline int Status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

[[noreturn]] inline void Exec(std::vector<std::string> args) {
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
inline CliRun RunCli(std::vector<std::string> args, Stdout to = Stdout::Pipe, std::vector<Signal> signals = {},
                     std::vector<int> ignored = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (to == Stdout::Pipe) dup2(out[1], 1);
        if (to == Stdout::Full) dup2(open("/dev/full", O_WRONLY), 1);
        if (to == Stdout::Closed) close(1);
        dup2(err[1], 2);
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
    // Both at once: a program that fills one pipe while we wait on the other would never end.
    std::thread errReader([&] { r.err = Slurp(err[0]); });
    r.out = Slurp(out[0]);
    errReader.join();
    r.code = Status(pid);
    return r;
}

// A folder's entries, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tonarium
