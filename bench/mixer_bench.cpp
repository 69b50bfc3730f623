// Mixer throughput in multiples of real time, beside references measured in
// the same run: a plain per-sample std::sin loop over the same nine tones, the
// same loop vectorised with glibc's vector sine at the mixer's vector width,
// and SoX's synth rendering the same nine tones (when sox is installed). Then
// the default scene as a render plays it, and the cost as the phases grow.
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
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

// bench/vector_sine_reference.cpp: nine tones of one block through glibc's
// vector sine, four lanes (AVX2, as the mixer's FMA kernels) or two (SSE2, as
// its baseline ones).
void VectorSineBlockAvx2(double* phase, const double* inc, const double* level, std::int16_t* out);
void VectorSineBlockSse2(double* phase, const double* inc, const double* level, std::int16_t* out);

namespace {

// The calling thread's CPU time.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
constexpr double kPi = 3.14159265358979323846;
constexpr double kPhaseScale = 0.00014247585730565955;
constexpr double kDay = 86400;

// CPU time (user + system) of the children that have ended so far.
double ChildrenSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The mixer's state lives in globals; each scene keeps its own and swaps it
// in before it plays.
struct MixerState {
    double phase[kToneCount] = {};
    bool resetPhases = true;
    int readPos = 1, writePos = 0, lastDelay = -1;
    void Load() const {
        std::copy(phase, phase + kToneCount, g_dPhase);
        g_bResetPhases = resetPhases;
        g_nEchoReadPos = readPos;
        g_nEchoWritePos = writePos;
        g_nLastEchoDelayMs = lastDelay;
    }
    void Save() {
        std::copy(g_dPhase, g_dPhase + kToneCount, phase);
        resetPhases = g_bResetPhases;
        readPos = g_nEchoReadPos;
        writePos = g_nEchoWritePos;
        lastDelay = g_nLastEchoDelayMs;
    }
};

// Nine audible tones over the default echo.
struct NineTones {
    std::unique_ptr<OBJ_DACBuffer> engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    MixerState state;
    tonarium::NoiseGenerator noise;
    explicit NineTones(double lastToneHz = 0) {
        for (int i = 0; i < kToneCount; ++i) engine->m_nToneLevel[i] = 100 + 90 * i;
        engine->m_nNoiseLevel = 0;
        if (lastToneHz > 0) engine->m_dFrequency[kToneCount - 1] = lastToneHz;
    }
    // Every tone's phase where `seconds` of play would have left it.
    void SetPhaseAge(double seconds) {
        for (int i = 0; i < kToneCount; ++i) state.phase[i] = 2 * kPi * engine->m_dFrequency[i] * seconds;
        state.resetPhases = false;
    }
    void Play(int blocks, std::int16_t* out, int channels = 1) {
        state.Load();
        for (int b = 0; b < blocks; ++b) tonarium::MixBlock(*engine, out, noise, channels);
        state.Save();
    }
};

// The defaults as tonarium-cli render plays them: one arpeggio tone at a time
// over the echo, the arpeggio ticking every 250 ms and each block hearing
// every tick that came at or before its start.
struct Defaults {
    std::unique_ptr<OBJ_DACBuffer> engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    MixerState state;
    tonarium::NoiseGenerator noise;
    long long block = 0, nextTickMs = 0, periodMs = 0;
    Defaults() {
        tonarium::ResetArpChooser();
        periodMs = std::max(10, 1000 - engine->m_nArpSpeed.load());
        nextTickMs = periodMs;
    }
    void Play(int blocks, std::int16_t* out) {
        state.Load();
        for (int b = 0; b < blocks; ++b, ++block) {
            const long long startMs = block * 1000 * kBlockSamples / kSampleRate;
            for (; nextTickMs <= startMs; nextTickMs += periodMs) NextArpTone(*engine);
            tonarium::MixBlock(*engine, out, noise);
        }
        state.Save();
    }
};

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

// A reference loop over the same tones, its phases set to the same age.
struct Reference {
    void (*block)(double*, const double*, const double*, std::int16_t*);
    double inc[kToneCount], level[kToneCount], phase[kToneCount];
    Reference(void (*fn)(double*, const double*, const double*, std::int16_t*), const NineTones& scene) : block(fn) {
        for (int i = 0; i < kToneCount; ++i) {
            inc[i] = scene.engine->m_dFrequency[i] * kPhaseScale;
            level[i] = scene.engine->m_nToneLevel[i];
            phase[i] = scene.state.phase[i];
        }
    }
    void Play(int blocks, std::int16_t* out) {
        for (int b = 0; b < blocks; ++b) block(phase, inc, level, out);
    }
};

// Short bursts of each contender, taken in turn, and the fastest burst of
// each in seconds per block: other work on the machine only ever slows a
// burst down, and it meets all alike. `setUp` runs before every round.
std::vector<double> Measure(int blocks, const std::function<void()>& setUp,
                            const std::vector<std::function<void(int, std::int16_t*)>>& contenders) {
    constexpr int kBurst = 50;
    const int rounds = std::max(6, blocks / kBurst);
    static std::int16_t out[kBlockSamples * 2];  // room for stereo
    std::vector<double> best(contenders.size(), 1e9);
    for (int r = 0; r < rounds; ++r) {
        setUp();
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            const double t0 = Now();
            contenders[c](kBurst, out);
            best[c] = std::min(best[c], (Now() - t0) / kBurst);
        }
    }
    if (out[0] == 12345) std::puts("");  // keep the work observable
    return best;
}

// SoX synthesising the same nine sines at 44100 Hz and mixing them to one
// 16-bit channel, with nothing else on its effects chain: no resampling, no
// channel conversion, no dither.
double SoxSeconds(const OBJ_DACBuffer& e, double audioSeconds) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) return -1;
    std::string cmd = "sox -q -D -r 44100 -c 9 -n -b 16 -t s16 /dev/null synth " + std::to_string(audioSeconds);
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
    const bool fma = tonarium::sinkernel::UseFmaKernels();
    const auto vectorSine = fma ? VectorSineBlockAvx2 : VectorSineBlockSse2;

    // The nine tones from the start, beside the references and the defaults.
    NineTones nine;
    Defaults defaults;
    Reference plain(PlainBlock, nine), vector(vectorSine, nine);
    const auto start = Measure(
        blocks,
        [&] {
            nine.SetPhaseAge(0);
            plain = Reference(PlainBlock, nine);
            vector = Reference(vectorSine, nine);
        },
        {[&](int n, std::int16_t* out) { nine.Play(n, out); }, [&](int n, std::int16_t* out) { plain.Play(n, out); },
         [&](int n, std::int16_t* out) { vector.Play(n, out); },
         [&](int n, std::int16_t* out) { defaults.Play(n, out); }});
    const double mixer = start[0], plainLoop = start[1], vectorLoop = start[2], defaultScene = start[3];
    const double sox = SoxSeconds(*nine.engine, audio);

    std::printf("Nine tones, %.0f s of audio (%d blocks of %d samples), fastest of many bursts; %s kernels\n", audio,
                blocks, kBlockSamples, fma ? "AVX2+FMA" : "baseline");
    std::printf("%-40s %12s %14s\n", "", "us/block", "x real time");
    auto row = [&](const char* name, double seconds) {
        std::printf("%-40s %12.1f %14.0f\n", name, seconds * 1e6, blockSeconds / seconds);
    };
    row("tonarium mixer", mixer);
    row("plain std::sin loop", plainLoop);
    row(fma ? "libmvec loop, 4 lanes (AVX2)" : "libmvec loop, 2 lanes (SSE2)", vectorLoop);
    if (sox > 0)
        row("sox synth, 9 sines mixed", sox / blocks);
    else
        std::printf("%-40s %12s %14s\n", "sox synth, 9 sines mixed", "-", "(no sox)");
    row("defaults: one arpeggio tone, echo", defaultScene);
    std::printf("mixer vs plain loop: %.1fx (goal >= 8x)", plainLoop / mixer);
    if (sox > 0) std::printf("   mixer vs sox: %.1fx (goal >= 20x)", (sox / blocks) / mixer);
    std::printf("\nmixer / libmvec loop: %.2f (goal <= 1)   nine tones / defaults: %.1fx (goal >= 2.5x)\n",
                mixer / vectorLoop, mixer / defaultScene);

    // The noise colours over nine tones, beside the record's white noise.
    std::printf("\nNine tones and noise at level 500, by colour\n");
    std::printf("%-40s %12s %14s\n", "", "us/block", "x white");
    NineTones white, pink, brown;
    for (NineTones* scene : {&white, &pink, &brown}) scene->engine->m_nNoiseLevel = 500;
    pink.engine->m_nNoiseColour = tonarium::kPinkNoise;
    brown.engine->m_nNoiseColour = tonarium::kBrownNoise;
    const auto colours = Measure(
        blocks, [] {},
        {[&](int n, std::int16_t* out) { white.Play(n, out); }, [&](int n, std::int16_t* out) { pink.Play(n, out); },
         [&](int n, std::int16_t* out) { brown.Play(n, out); }});
    const char* colourNames[] = {"white (the record's noise)", "pink", "brown"};
    for (int c = 0; c < 3; ++c)
        std::printf("%-40s %12.1f %14.2f\n", colourNames[c], colours[c] * 1e6, colours[c] / colours[0]);
    std::printf("goal: pink and brown at most 1.3x white\n");

    // The beats over nine tones and white noise, beside the record's mono mix.
    std::printf("\nNine tones and white noise at level 500, with a 10 Hz beat\n");
    std::printf("%-40s %12s %14s\n", "", "us/block", "x mono");
    NineTones mono, binaural, isochronic;
    for (NineTones* scene : {&mono, &binaural, &isochronic}) scene->engine->m_nNoiseLevel = 500;
    binaural.engine->m_nBeatTenths = 100;
    isochronic.engine->m_nBeatTenths = 100;
    isochronic.engine->m_nBeatKind = tonarium::kIsochronicBeat;
    const auto beats = Measure(blocks, [] {},
                               {[&](int n, std::int16_t* out) { mono.Play(n, out); },
                                [&](int n, std::int16_t* out) { binaural.Play(n, out, 2); },
                                [&](int n, std::int16_t* out) { isochronic.Play(n, out); }});
    const char* beatNames[] = {"no beat (the record's mono mix)", "binaural (stereo)", "isochronic"};
    for (int c = 0; c < 3; ++c) std::printf("%-40s %12.1f %14.2f\n", beatNames[c], beats[c] * 1e6, beats[c] / beats[0]);
    std::printf("goal: binaural at most 2.0x the mono mix\n");

    std::printf("\nCost per block as the phases grow over a long run\n");
    std::printf("%-26s %16s %16s %14s %12s\n", "played for", "mixer us/block", "plain us/block", "mixer/start",
                "plain/mixer");
    const int ageBlocks = std::max(300, blocks / 10);
    const struct {
        const char* name;
        double seconds;
        double lastToneHz;  // 0: the default 963 Hz
    } ages[] = {{"start", 0, 0},
                {"1 hour", 3600, 0},
                {"1 day", kDay, 0},
                {"7 days", 7 * kDay, 0},
                {"1 year", 365 * kDay, 0},
                {"start, one tone 20 kHz", 0, 20000},
                {"7 days, one tone 20 kHz", 7 * kDay, 20000},
                {"30 days, one tone 20 kHz", 30 * kDay, 20000}};
    double startCost = mixer;
    for (const auto& a : ages) {
        double at[2] = {mixer, plainLoop};
        if (a.seconds != 0 || a.lastToneHz != 0) {
            NineTones scene(a.lastToneHz);
            Reference ref(PlainBlock, scene);
            const auto m = Measure(ageBlocks,
                                   [&] {
                                       scene.SetPhaseAge(a.seconds);
                                       ref = Reference(PlainBlock, scene);
                                   },
                                   {[&](int n, std::int16_t* out) { scene.Play(n, out); },
                                    [&](int n, std::int16_t* out) { ref.Play(n, out); }});
            at[0] = m[0];
            at[1] = m[1];
        }
        if (a.seconds == 0) startCost = at[0];
        std::printf("%-26s %16.1f %16.1f %14.2f %12.1f\n", a.name, at[0] * 1e6, at[1] * 1e6, at[0] / startCost,
                    at[1] / at[0]);
    }
    std::printf("goals: every age within 1.5x of its start, and at least 8x the plain loop at every age\n");
    return 0;
}
