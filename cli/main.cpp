// tonarium-cli: renders the mix to a file, lists output devices, or plays
// headless, on the same engine as the panel.
#include "cli/Options.h"
#include "cli/Play.h"
#include "cli/Render.h"

#include "audio/waveout.h"
#include "engine/ArpClock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace {

// The first SIGINT, SIGTERM or SIGHUP asks for a clean end; a second one ends
// the program at once.
std::atomic<int> g_signal{0};
sem_t g_wake;  // posted by the handler, so play sleeps until a tick or a signal
bool g_stdoutClosed = false;

extern "C" void OnSignal(int sig) {
    g_signal.store(sig);
    sem_post(&g_wake);
    struct sigaction dfl {
    }, old{};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == OnSignal) sigaction(s, &dfl, nullptr);
}

// A signal ignored when we started (nohup, a background job) stays ignored.
void CatchSignals() {
    sem_init(&g_wake, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "tonarium-cli: %s\n", message.c_str());
    return code;
}

// A listing that did not reach its reader is a failure, as with any filter.
int FinishStdout(const std::string& what) {
    if (g_stdoutClosed) return Fail(1, "cannot write " + what + ": standard output is closed");
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(1, "cannot write " + what + ": " + (errno ? std::strerror(errno) : "write error"));
    return 0;
}

int ListDevices() {
    OBJ_DACBuffer engine{OBJ_DACBuffer::NoDevice{}};
    engine.EnumerateDevices();
    for (std::size_t i = 0; i < engine.m_DeviceNames.size(); ++i)
        std::printf("%zu\t%s\n", i, engine.m_DeviceNames[i].c_str());
    return FinishStdout("the device list");
}

int Render(const tonarium::cli::Options& o) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool terminal = isatty(STDERR_FILENO);
    const std::string shownName = tonarium::cli::Escape(o.file);
    bool shown = false;
    int lastPercent = -1;
    tonarium::cli::RenderControl control;
    control.stop = &g_signal;
    control.progress = [&](double fraction) {
        if (!terminal || Clock::now() - start < std::chrono::seconds(1)) return;
        const int percent = static_cast<int>(fraction * 100);
        if (percent == lastPercent) return;
        lastPercent = percent;
        shown = true;
        std::fprintf(stderr, "\rrendering %s: %3d%%", shownName.c_str(), percent);
    };
    CatchSignals();
    const tonarium::cli::RenderResult r = tonarium::cli::RenderToFile(o.scene, *o.samples, o.file, control);
    if (shown) std::fputc('\n', stderr);
    switch (r.outcome) {
        case tonarium::cli::Outcome::Done: return 0;
        case tonarium::cli::Outcome::Stopped: return 128 + g_signal.load();
        case tonarium::cli::Outcome::BadInput: return Fail(2, r.error);
        case tonarium::cli::Outcome::Failed: return Fail(1, r.error);
    }
    return 1;
}

int Play(const tonarium::cli::Options& o) {
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    o.scene.ApplyTo(*engine);
    engine->EnumerateDevices();
    const auto& names = engine->m_DeviceNames;
    if (names.empty()) return Fail(1, "no audio output device found");
    std::string device = engine->DefaultDeviceName();
    if (!o.device.empty()) {
        const auto picked = tonarium::cli::PickDevice(names, o.device);
        if (!picked)
            return Fail(2, "--device: no device '" + tonarium::cli::Escape(o.device) + "'; expected an index 0.." +
                               std::to_string(names.size() - 1) + " or a name as 'tonarium-cli devices' lists them");
        device = names[*picked];
    }
    CatchSignals();
    if (!engine->SetDevice(device))
        return Fail(1, "cannot open audio output device '" + tonarium::cli::Escape(device) + "'");
    const bool terminal = isatty(STDERR_FILENO);
    if (terminal) std::fprintf(stderr, "playing on %s; Ctrl-C to stop\n", tonarium::cli::Escape(device).c_str());

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    tonarium::ArpClock arp(*engine);
    const auto end =
        o.samples ? start + std::chrono::microseconds(*o.samples * 1000000 / kSampleRate) : Clock::time_point::max();
    while (!g_signal.load()) {
        const auto now = Clock::now();
        if (now >= end) break;
        // Whole milliseconds: a tick falls on one, so it is due exactly when
        // the truncated time reaches it.
        arp.RunUntil(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        const auto nextTick = start + std::chrono::milliseconds(arp.NextTickMs());
        const auto until = std::min(nextTick, end).time_since_epoch();  // the steady clock is CLOCK_MONOTONIC
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(until);
        const timespec ts{static_cast<time_t>(secs.count()),
                          static_cast<long>(std::chrono::nanoseconds(until - secs).count())};
        sem_clockwait(&g_wake, CLOCK_MONOTONIC, &ts);
    }
    // Read while the device is still open: Close forgets them.
    const std::string summary =
        tonarium::cli::PlaySummary(waveOutGetUnderruns(engine->m_hWaveOut), waveOutGetOfflineMs(engine->m_hWaveOut));
    engine->Close();
    if (!summary.empty()) {
        if (terminal && g_signal.load()) std::fputc('\n', stderr);  // past the terminal's ^C
        std::fprintf(stderr, "tonarium-cli: %s\n", summary.c_str());
    }
    return 0;
}

// Standard streams that were closed get /dev/null, so that no file or socket
// opened later takes their place and receives what was meant for them.
void GuardStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) g_stdoutClosed = true;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    GuardStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = tonarium::cli::Parse(args);
    if (const auto* error = std::get_if<tonarium::cli::UsageError>(&parsed)) return Fail(2, error->message);
    const auto& o = std::get<tonarium::cli::Options>(parsed);
    switch (o.command) {
        case tonarium::cli::Command::Help: std::fputs(o.help.c_str(), stdout); return FinishStdout("the help");
        case tonarium::cli::Command::Devices: return ListDevices();
        case tonarium::cli::Command::Render: return Render(o);
        case tonarium::cli::Command::Play: return Play(o);
    }
    return 2;
}
