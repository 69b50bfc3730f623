// tonarium-cli: renders the mix to a file, lists output devices, or plays
// headless, on the same engine as the panel.
#include "cli/Options.h"
#include "cli/Play.h"
#include "mix/MixFile.h"
#include "render/Render.h"

#include "audio/WaveOut.h"
#include "desktop/Desktop.h"
#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "mix/Settings.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <variant>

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
    tonarium::RenderControl control;
    control.stop = &g_signal;
    control.fadeInSamples = o.fadeInSamples;
    control.fadeOutSamples = o.fadeOutSamples;
    control.progress = [&](double fraction) {
        if (!terminal || Clock::now() - start < std::chrono::seconds(1)) return;
        const int percent = static_cast<int>(fraction * 100);
        if (percent == lastPercent) return;
        lastPercent = percent;
        shown = true;
        std::fprintf(stderr, "\rrendering %s: %3d%%", shownName.c_str(), percent);
    };
    if (!o.format.empty()) control.format = tonarium::FormatNamed(o.format);
    if (o.file == "-" && g_stdoutClosed) return Fail(1, "cannot write -: standard output is closed");
    CatchSignals();
    const tonarium::RenderResult r = tonarium::RenderToFile(o.scene, *o.samples, o.file, control);
    if (shown) std::fputc('\n', stderr);
    switch (r.outcome) {
        case tonarium::Outcome::Done: return 0;
        case tonarium::Outcome::Stopped: return 128 + g_signal.load();
        case tonarium::Outcome::BadInput: return Fail(2, r.error);
        case tonarium::Outcome::Failed: return Fail(1, r.error);
    }
    return 1;
}

// What the desktop sees of a headless play (its media controls) and does for
// it (the sleep lock). Requests run on play's own thread, between its sleeps.
class PlaySession {
public:
    PlaySession(OBJ_DACBuffer& engine, std::string mixFile, tonarium::cli::TimelinePlay& timeline)
        : m_engine(engine), m_timeline(timeline) {
        SetMixFile(std::move(mixFile));
        tonarium::g_pfnSoundingChanged = [] { sem_post(&g_wake); };
        m_guard = tonarium::desktop::SleepGuard::Start();
        m_shown = Status();
        m_media = tonarium::desktop::MediaControls::Start(
            m_shown, [this](tonarium::desktop::PlayerCommand c) { OnCommand(c); },
            [](std::function<void()> task) {
                std::lock_guard lock(s_tasksMutex);
                s_tasks.push_back(std::move(task));
                sem_post(&g_wake);
            });
        Update();
    }
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;
    ~PlaySession() {
        m_media.reset();
        tonarium::g_pfnSoundingChanged = nullptr;
        m_guard.reset();
    }

    // Runs what the desktop asked for; true when a new mix is playing, whose
    // arpeggio starts its clock afresh.
    bool RunRequests() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(s_tasksMutex);
            tasks.swap(s_tasks);
        }
        m_newMix = false;
        for (auto& task : tasks) task();
        return m_newMix;
    }
    bool QuitAsked() const { return m_quit; }

    // After the engine's record changed: a resting device hears it, and the
    // desktop hears whether sound plays and what the player shows.
    void Update() {
        m_engine.Wake();
        m_guard->SetSounding(m_engine.IsSounding());
        if (!m_media) return;
        const tonarium::desktop::PlayerStatus status = Status();
        if (status != m_shown) m_media->Update(m_shown = status);
    }

private:
    void SetMixFile(std::string path) {
        m_mixFile = std::move(path);
        m_mixStatus = {};
        if (m_mixFile.empty()) return;
        std::string name = m_mixFile.substr(m_mixFile.find_last_of('/') + 1);
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        if (!name.empty()) m_mixStatus.title = name;
        m_mixStatus.canGoNext = !tonarium::NeighbourMix(m_mixFile, 1).empty();
        m_mixStatus.canGoPrevious = !tonarium::NeighbourMix(m_mixFile, -1).empty();
    }

    tonarium::desktop::PlayerStatus Status() const {
        tonarium::desktop::PlayerStatus status = m_mixStatus;
        status.playing = !m_engine.IsPaused();
        return status;
    }

    void OnCommand(tonarium::desktop::PlayerCommand c) {
        using tonarium::desktop::PlayerCommand;
        switch (c) {
            case PlayerCommand::Play: m_engine.Play(); return;
            case PlayerCommand::Pause:
            case PlayerCommand::Stop: m_engine.Pause(); return;
            case PlayerCommand::PlayPause: m_engine.IsPaused() ? m_engine.Play() : m_engine.Pause(); return;
            case PlayerCommand::Quit: m_quit = true; return;
            case PlayerCommand::Raise: return;
            case PlayerCommand::Next:
            case PlayerCommand::Previous: break;
        }
        if (m_mixFile.empty()) return;
        const std::string next = tonarium::NeighbourMix(m_mixFile, c == PlayerCommand::Next ? 1 : -1);
        if (next.empty()) return;
        const auto read = tonarium::ReadMixFile(next);
        if (const auto* error = std::get_if<std::string>(&read)) {
            std::fprintf(stderr, "tonarium-cli: %s\n", tonarium::cli::Escape(*error).c_str());
            return;
        }
        // A mix of its own, as the file gives it: the command line's
        // settings were for the first one. Its timeline starts afresh, and
        // the old one stops first, so that none of it lands on the new mix.
        const auto& file = std::get<tonarium::Scene>(read);
        tonarium::Scene scene = tonarium::StartupScene();
        scene.Override(file);
        m_engine.SetBlockPlan({});
        scene.ApplyTo(m_engine);
        m_engine.SetBlockPlan(m_timeline.Plan(file.timeline, m_engine));
        SetMixFile(next);
        m_newMix = true;
    }

    OBJ_DACBuffer& m_engine;
    tonarium::cli::TimelinePlay& m_timeline;
    std::string m_mixFile;
    tonarium::desktop::PlayerStatus m_mixStatus;  // the title and neighbours of m_mixFile
    std::unique_ptr<tonarium::desktop::SleepGuard> m_guard;
    std::unique_ptr<tonarium::desktop::MediaControls> m_media;
    tonarium::desktop::PlayerStatus m_shown;
    bool m_quit = false, m_newMix = false;

    static inline std::mutex s_tasksMutex;
    static inline std::vector<std::function<void()>> s_tasks;
};

int Play(const tonarium::cli::Options& o) {
    // Before the engine, which holds its plan and step until it is gone.
    tonarium::cli::TimelinePlay timeline(o.fadeInSamples, o.fadeOutSamples);
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    o.scene.ApplyTo(*engine);
    engine->EnumerateDevices();
    const auto& names = engine->m_DeviceNames;
    if (names.empty()) return Fail(1, "no audio output device found");
    std::string device = engine->DefaultDeviceName();
    if (!o.device.empty()) {
        const auto picked = tonarium::cli::PickDevice(names, waveOutGetServerNames(), o.device);
        if (const auto* error = std::get_if<std::string>(&picked)) return Fail(2, *error);
        device = names[std::get<std::size_t>(picked)];
    }
    CatchSignals();
    // Fades pass each block through on its way to the device, as render's
    // do, and end the stream with the length. Without a length (0) it plays
    // until closed. A play to the timeline's end counts on the timeline's
    // clock instead, and wakes play's thread when it has ended.
    const bool fades = o.fadeInSamples > 0 || o.fadeOutSamples > 0;
    const std::int64_t total = o.samples.value_or(0) > 0 ? *o.samples : std::numeric_limits<std::int64_t>::max();
    std::int64_t mixed = 0;
    if (o.toTimelineEnd)
        engine->m_blockStep = [&timeline](std::int16_t* block, int channels) {
            const int n = timeline.Step(block, channels);
            if (n == 0) sem_post(&g_wake);
            return n;
        };
    else if (fades)
        engine->m_blockStep = [&mixed, total, &o](std::int16_t* block, int channels) {
            const int n = static_cast<int>(std::min<std::int64_t>(kBlockSamples, total - mixed));
            if (n <= 0) return 0;
            tonarium::ApplyFade(block, n, mixed, total, o.fadeInSamples, o.fadeOutSamples, channels);
            mixed += n;
            return n;
        };
    engine->SetBlockPlan(timeline.Plan(o.scene.timeline, *engine));
    if (!engine->SetDevice(device))
        return Fail(1, "cannot open audio output device '" + tonarium::cli::Escape(device) + "'");
    const bool terminal = isatty(STDERR_FILENO);
    if (terminal) std::fprintf(stderr, "playing on %s; Ctrl-C to stop\n", tonarium::cli::Escape(device).c_str());

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto arpStart = start;
    std::optional<tonarium::ArpClock> arp(std::in_place, *engine, tonarium::g_liveArpChooser);
    const auto end = o.samples && !o.toTimelineEnd
                         ? start + std::chrono::microseconds(*o.samples * 1000000 / kSampleRate)
                         : Clock::time_point::max();
    PlaySession session(*engine, o.mixFile, timeline);
    bool paused = false, ended = false;
    while (!g_signal.load() && !session.QuitAsked()) {
        const auto now = Clock::now();
        if (now >= end || timeline.Ended()) {
            ended = true;
            break;
        }
        // A new mix, or play after a pause, starts the arpeggio's clock afresh;
        // while paused it rests with the sound.
        const bool newMix = session.RunRequests();
        if (session.QuitAsked()) break;
        if (newMix || (paused && !engine->IsPaused())) {
            arpStart = now;
            arp.emplace(*engine, tonarium::g_liveArpChooser);
        }
        paused = engine->IsPaused();
        // Whole milliseconds: a tick falls on one, so it is due exactly when
        // the truncated time reaches it.
        if (!paused) arp->RunUntil(std::chrono::duration_cast<std::chrono::milliseconds>(now - arpStart).count());
        session.Update();
        const auto nextTick =
            paused ? Clock::time_point::max() : arpStart + std::chrono::milliseconds(arp->NextTickMs());
        const auto wakeAt = std::min(nextTick, end);
        if (wakeAt == Clock::time_point::max()) {
            sem_wait(&g_wake);
            continue;
        }
        const auto until = wakeAt.time_since_epoch();  // the steady clock is CLOCK_MONOTONIC
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(until);
        const timespec ts{static_cast<time_t>(secs.count()),
                          static_cast<long>(std::chrono::nanoseconds(until - secs).count())};
        sem_clockwait(&g_wake, CLOCK_MONOTONIC, &ts);
    }
    // Read while the device is still open: Close forgets them. (Before the
    // fade's last blocks drain, whose end is no gap.)
    const std::string summary = tonarium::cli::PlaySummary(engine->Underruns(), engine->OfflineMs());
    if (fades || o.toTimelineEnd) {
        // The device is a few blocks behind the clock; a play that ran its
        // length is heard to its end (and its fade-out with it).
        const auto limit = Clock::now() + std::chrono::seconds(2);
        while (ended && !g_signal.load() && !engine->Drained() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

// Writes every setting, so the file stands on its own, and reads it back
// with the reader every other user of it has. A signal before the file is
// complete leaves the old one as it was, and no temporary file.
int WriteMix(const tonarium::cli::Options& o) {
    if (o.file == "-" && g_stdoutClosed) return Fail(1, "cannot write -: standard output is closed");
    // A timeline is written by hand, and mix writes none: one it replaces is
    // told of, as `mix FILE` may well be meant as an edit of FILE.
    std::error_code ignored;
    std::size_t oldSteps = 0;
    if (o.file != "-" && std::filesystem::is_regular_file(o.file, ignored))
        if (const auto old = tonarium::ReadMixFile(o.file); const auto* scene = std::get_if<tonarium::Scene>(&old))
            oldSteps = scene->timeline.steps.size();
    CatchSignals();
    const auto error = tonarium::WriteMixFile(o.file, o.scene, [] { return g_signal.load() != 0; });
    if (g_signal.load()) return 128 + g_signal.load();
    if (error) return Fail(error->usersFault ? 2 : 1, error->message);
    if (oldSteps)
        std::fprintf(stderr, "tonarium-cli: %s: replaced without its timeline (%zu step%s); mix writes no steps\n",
                     tonarium::cli::Escape(o.file).c_str(), oldSteps, oldSteps == 1 ? "" : "s");
    // A pipe or device has nothing to read back.
    if (o.file == "-" || !std::filesystem::is_regular_file(o.file, ignored)) return 0;
    const auto back = tonarium::ReadMixFile(o.file);
    if (const auto* failed = std::get_if<std::string>(&back))
        return Fail(1, "the file written does not read back: " + *failed);
    return 0;
}

int main(int argc, char** argv) {
    GuardStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = tonarium::cli::Parse(args);
    if (const auto* error = std::get_if<tonarium::cli::UsageError>(&parsed)) return Fail(2, error->message);
    auto o = std::get<tonarium::cli::Options>(parsed);
    if (o.command != tonarium::cli::Command::Help && o.command != tonarium::cli::Command::Devices)
        if (const auto error = tonarium::cli::ResolveScene(o)) return Fail(2, *error);
    switch (o.command) {
        case tonarium::cli::Command::Help: std::fputs(o.help.c_str(), stdout); return FinishStdout("the help");
        case tonarium::cli::Command::Devices: return ListDevices();
        case tonarium::cli::Command::Render: return Render(o);
        case tonarium::cli::Command::Play: return Play(o);
        case tonarium::cli::Command::Mix: return WriteMix(o);
    }
    return 2;
}
