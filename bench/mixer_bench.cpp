// Mixer throughput in multiples of real time, beside references measured in
// the same run: a plain per-sample std::sin loop over the same nine tones, and
// SoX's synth rendering the same nine tones (when sox is installed).
//
// usage: mixer_bench [minutes]   (default 10)
//
// Times are CPU time of the measuring thread (and of sox's process), so that
// other work on the machine moves them little.
#include "engine/DACBuffer.h"
#include "engine/SinKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace {

// The calling thread's CPU time.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    }
};
constexpr double kPi = 3.14159265358979323846;
constexpr double kPhaseScale = 0.00014247585730565955;

// CPU time (user + system) of the children that have ended so far.
double ChildrenSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void Scene(OBJ_DACBuffer& e) {
    for (int i = 0; i < kToneCount; ++i) e.m_nToneLevel[i] = 100 + 90 * i;
    e.m_nNoiseLevel = 0;
}

// Puts every tone's running phase where `seconds` of play would have left it.
void SetPhaseAge(const OBJ_DACBuffer& e, double seconds) {
    for (int i = 0; i < kToneCount; ++i) g_dPhase[i] = 2 * kPi * e.m_dFrequency[i] * seconds;
    g_bResetPhases = false;
}

// The straightforward loop: per sample, per tone, std::sin of the running phase.
void PlainBlock(double* phase, const double* inc, const double* level, std::int16_t* out) {
    for (int n = 0; n < kBlockSamples; ++n) {
        int acc = 0;
        for (int i = 0; i < kToneCount; ++i) {
            phase[i] += inc[i];
            acc += static_cast<int>(std::sin(phase[i]) * level[i] * 5.0);
        }
        out[n] = static_cast<std::int16_t>(std::clamp(acc, -32768, 32767));
    }
}

struct PerBlock {
    double mixer, plain;  // seconds
};

// Short bursts of each, taken in turn, and the fastest burst of each: other
// work on the machine only ever slows a burst down, and it meets both alike.
PerBlock Measure(OBJ_DACBuffer& e, double phaseAge, int blocks) {
    constexpr int kBurst = 50;
    const int rounds = std::max(6, blocks / kBurst);
    static std::int16_t out[kBlockSamples];
    NoiseGenerator noise;
    double inc[kToneCount], level[kToneCount], phase[kToneCount];
    for (int i = 0; i < kToneCount; ++i) {
        inc[i] = e.m_dFrequency[i] * kPhaseScale;
        level[i] = e.m_nToneLevel[i];
    }
    PerBlock best{1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        SetPhaseAge(e, phaseAge);
        std::copy(g_dPhase, g_dPhase + kToneCount, phase);
        double t0 = Clock::now();
        for (int b = 0; b < kBurst; ++b) MixBlock(e, out, noise);
        best.mixer = std::min(best.mixer, (Clock::now() - t0) / kBurst);
        t0 = Clock::now();
        for (int b = 0; b < kBurst; ++b) PlainBlock(phase, inc, level, out);
        best.plain = std::min(best.plain, (Clock::now() - t0) / kBurst);
    }
    if (out[0] == 12345) std::puts("");  // keep the work observable
    return best;
}

double SoxSeconds(const OBJ_DACBuffer& e, double audioSeconds) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) return -1;
    std::string cmd = "sox -q -n -r 44100 -b 16 -c 9 -t s16 /dev/null synth " + std::to_string(audioSeconds);
    for (int i = 0; i < kToneCount; ++i) cmd += " sine " + std::to_string(static_cast<int>(e.m_dFrequency[i]));
    cmd += " remix -";
    double best = 1e9;
    for (int rep = 0; rep < 2; ++rep) {
        const double t0 = ChildrenSeconds();
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, ChildrenSeconds() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int blocks = std::max(1, static_cast<int>(minutes * 60 * kSampleRate / kBlockSamples));
    const double audio = blocks * static_cast<double>(kBlockSamples) / kSampleRate;
    const double blockSeconds = static_cast<double>(kBlockSamples) / kSampleRate;

    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    Scene(*engine);

    const PerBlock start = Measure(*engine, 0, blocks);
    const double mixer = start.mixer, plain = start.plain;
    const double sox = SoxSeconds(*engine, audio);

    std::printf("Nine tones, %.0f s of audio (%d blocks of %d samples), fastest of many bursts; %s kernels\n", audio,
                blocks, kBlockSamples, UseFmaKernels() ? "AVX2+FMA" : "baseline");
    std::printf("%-34s %12s %14s\n", "", "us/block", "x real time");
    std::printf("%-34s %12.1f %14.0f\n", "tonarium mixer", mixer * 1e6, blockSeconds / mixer);
    std::printf("%-34s %12.1f %14.0f\n", "plain std::sin loop", plain * 1e6, blockSeconds / plain);
    if (sox > 0)
        std::printf("%-34s %12.1f %14.0f\n", "sox synth, 9 sines mixed", sox / blocks * 1e6, audio / sox);
    else
        std::printf("%-34s %12s %14s\n", "sox synth, 9 sines mixed", "-", "(no sox)");
    std::printf("mixer vs plain loop: %.1fx (goal >= 8x)", plain / mixer);
    if (sox > 0) std::printf("   mixer vs sox: %.1fx (goal >= 20x)", (sox / blocks) / mixer);
    std::printf("\n\nCost per block as the phases grow over a long run\n");
    std::printf("%-12s %16s %16s %14s %12s\n", "played for", "mixer us/block", "plain us/block", "mixer/start",
                "plain/mixer");
    const int ageBlocks = std::max(300, blocks / 10);
    const struct {
        const char* name;
        double seconds;
    } ages[] = {{"start", 0}, {"1 hour", 3600}, {"1 day", 86400}, {"7 days", 7 * 86400}};
    for (const auto& a : ages) {
        const PerBlock at = a.seconds == 0 ? start : Measure(*engine, a.seconds, ageBlocks);
        std::printf("%-12s %16.1f %16.1f %14.2f %12.1f\n", a.name, at.mixer * 1e6, at.plain * 1e6,
                    at.mixer / start.mixer, at.plain / at.mixer);
    }
    std::printf("goals: 7-day cost within 1.5x of start, and at least 8x the plain loop at every age\n");
    return 0;
}
