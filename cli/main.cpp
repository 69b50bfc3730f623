// tonarium-cli: renders the mix to a file, lists output devices, or plays
// headless, on the same engine as the panel.
#include "cli/Options.h"
#include "cli/Render.h"

#include "audio/waveout.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void OnSignal(int) { g_interrupted.store(true); }

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "tonarium-cli: %s\n", message.c_str());
    return code;
}

int ListDevices() {
    OBJ_DACBuffer engine{OBJ_DACBuffer::NoDevice{}};
    engine.EnumerateDevices();
    for (std::size_t i = 0; i < engine.m_DeviceNames.size(); ++i)
        std::printf("%zu\t%s\n", i, engine.m_DeviceNames[i].c_str());
    return 0;
}

int Render(const cli::Options& o) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool terminal = isatty(STDERR_FILENO);
    bool shown = false;
    int lastPercent = -1;
    auto progress = [&](double fraction) {
        if (!terminal || Clock::now() - start < std::chrono::seconds(1)) return;
        const int percent = static_cast<int>(fraction * 100);
        if (percent == lastPercent) return;
        lastPercent = percent;
        shown = true;
        std::fprintf(stderr, "\rrendering %s: %3d%%", o.file.c_str(), percent);
    };
    bool usageError = false;
    const std::string error = cli::RenderToFile(o.scene, *o.samples, o.file, usageError, progress);
    if (shown) std::fputc('\n', stderr);
    return error.empty() ? 0 : Fail(usageError ? 2 : 1, error);
}

int Play(const cli::Options& o) {
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    o.scene.ApplyTo(*engine);
    engine->EnumerateDevices();
    if (engine->m_DeviceNames.empty()) return Fail(1, "no audio output device found");
    const std::string device = engine->DefaultDeviceName();
    if (!engine->SetDevice(device)) return Fail(1, "cannot open audio output device '" + device + "'");

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(o.scene.ArpPeriodMs());
    auto nextTick = start + period;
    const auto end = o.samples ? start + std::chrono::microseconds(*o.samples * 1000000 / kSampleRate)
                               : Clock::time_point::max();
    while (!g_interrupted.load()) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (now >= nextTick) {
            NextArpTone(*engine);
            nextTick += period;
            continue;
        }
        std::this_thread::sleep_until(std::min({nextTick, end, now + std::chrono::milliseconds(50)}));
    }
#ifndef _WIN32
    // Gaps are worth knowing about: the machine could not keep up.
    if (const auto underruns = waveOutGetUnderruns(engine->m_hWaveOut))
        std::fprintf(stderr, "tonarium-cli: the sound had %llu gap(s): the output ran dry\n",
                     static_cast<unsigned long long>(underruns));
#endif
    engine->Close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = cli::Parse(args);
    if (const auto* error = std::get_if<cli::UsageError>(&parsed)) {
        std::fprintf(stderr, "tonarium-cli: %s\n(run 'tonarium-cli --help' for usage)\n", error->message.c_str());
        return 2;
    }
    const auto& o = std::get<cli::Options>(parsed);
    switch (o.command) {
        case cli::Command::Help:
            std::fputs(cli::kUsage, stdout);
            return 0;
        case cli::Command::Devices:
            return ListDevices();
        case cli::Command::Render:
            return Render(o);
        case cli::Command::Play:
            return Play(o);
    }
    return 2;
}
