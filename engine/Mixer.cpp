// The block mixer. Each audible tone has its block of phases laid out first
// (engine/PhaseRun.h: the bits of the sample-by-sample sum, without its chain
// of dependent additions), then its sines, levels and sum go in one
// vectorised pass; a silent tone only has its phase moved on. Noise, echo and
// the clamp follow, vectorised over stretches short enough that none reads a
// sample it writes. Around a pause the output alone is scaled by a gain; at
// full gain it is not touched.
#include "engine/Mixer.h"

#include "engine/FastSin.h"
#include "engine/PhaseRun.h"
#include "engine/SettingTable.h"
#include "engine/SinKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// The vector helpers below are always inlined, so how a call would pass
// vectors without AVX never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tonarium {
namespace {
constexpr double kPhaseScale = 0.00014247585730565955;  // 2 pi / 44100
constexpr double kToneGain = 5.0;
constexpr int kNoiseThreshold = 2;
constexpr int kNoiseGain = 5;
constexpr double kSamplesPerMs = 44.1;
constexpr int kEchoDivisor = 1000;
// The whole echo line, longer than any delay a setting holds; a longer delay
// written straight to the engine reads the oldest sample.
constexpr int kEchoLineMs = 3000;
static_assert(kEchoLineMs * kSamplesPerMs >= kEchoLineSamples - 1);
static_assert(kEchoLineMs >= kMaxEchoDelayMs);

static_assert(kFastSinLimit == sinkernel::kLongRange);

// How far behind the write position the echo reads: bounded before the
// multiplication, so that no delay can overflow it or reach outside the line.
inline int EchoDistance(int delayMs) {
    return std::min(static_cast<int>(std::clamp(delayMs, 1, kEchoLineMs) * kSamplesPerMs), kEchoLineSamples - 1);
}

// The level a tone plays at sample n of a block that starts at `from`: one
// unit per sample toward `target`.
inline int RampedLevel(int from, int target, int n) {
    return from < target ? std::min(from + n + 1, target) : std::max(from - n - 1, target);
}

// Which sine a block of phases takes: the same one FastSin takes for each
// phase, in vectorised form where the whole block is in one range.
enum SineRange { kShort, kLong, kPerSample };

template <bool kFma, SineRange kRange>
[[gnu::always_inline]] inline double ToneSin(double x) {
    if constexpr (kRange == kShort)
        return sinkernel::Sin<kFma>(x);
    else if constexpr (kRange == kLong)
        return sinkernel::SinLong<kFma>(x);
    else
        return FastSin(x);
}

// One tone's sines at the phases `w`, each scaled by its level and added to
// `sum`. (Laid out first, the phases cost less than made inside this loop.)
template <bool kFma, SineRange kRange>
[[gnu::always_inline]] inline void AddTone(const double* w, int from, int target, int* sum) {
    if (from == target) {
        // Settled tones, the usual case, need no ramp.
        const double level = target;
        for (int n = 0; n < kBlockSamples; ++n)
            sum[n] += static_cast<int>(ToneSin<kFma, kRange>(w[n]) * level * kToneGain);
    } else {
        for (int n = 0; n < kBlockSamples; ++n) {
            const double level = RampedLevel(from, target, n);
            sum[n] += static_cast<int>(ToneSin<kFma, kRange>(w[n]) * level * kToneGain);
        }
    }
}

// The nine tones of one block, summed per sample into `sum`. A tone at level
// 0 that stays there adds nothing, so only its phase moves.
template <bool kFma>
[[gnu::always_inline]] inline void MixTones(double* phase, const double* inc, const int* from, const int* target,
                                            int* sum) {
    alignas(64) double w[kBlockSamples];
    std::fill(sum, sum + kBlockSamples, 0);
    for (int i = 0; i < kToneCount; ++i) {
        if (from[i] == 0 && target[i] == 0) {
            phase[i] = tonarium::phaserun::Advance(phase[i], inc[i], kBlockSamples, nullptr);
            continue;
        }
        phase[i] = tonarium::phaserun::Advance(phase[i], inc[i], kBlockSamples, w);
        // A phase moves one way, so the block's ends bound it.
        const double first = w[0], last = w[kBlockSamples - 1];
        const double top = std::max(std::fabs(first), std::fabs(last));
        const double bottom = (first < 0) == (last < 0) ? std::min(std::fabs(first), std::fabs(last)) : 0.0;
        if (top <= sinkernel::kShortRange)
            AddTone<kFma, kShort>(w, from[i], target[i], sum);
        else if (bottom > sinkernel::kShortRange && top <= sinkernel::kLongRange)
            AddTone<kFma, kLong>(w, from[i], target[i], sum);
        else
            AddTone<kFma, kPerSample>(w, from[i], target[i], sum);
    }
}

// The generator's states for the block, in its order. Eight draws on, the
// generator is again an affine map, so eight lanes run side by side.
[[gnu::always_inline]] inline void NoiseStates(NoiseGenerator& noise, std::uint32_t* state) {
    static const auto eightOn = [] {
        NoiseGenerator zero{0}, one{1};
        for (int n = 0; n < 8; ++n) zero.Next(), one.Next();
        return std::pair<std::uint32_t, std::uint32_t>{one.state - zero.state, zero.state};
    }();
    const std::uint32_t mul = eightOn.first, add = eightOn.second;
    for (int n = 0; n < 8; ++n) {
        noise.Next();
        state[n] = noise.state;
    }
    for (int n = 8; n < kBlockSamples; ++n) state[n] = state[n - 8] * mul + add;
    noise.state = state[kBlockSamples - 1];
}

// Adds the block's white noise to `sum`.
[[gnu::always_inline]] inline void AddNoise(NoiseGenerator& noise, int level, int* sum) {
    alignas(64) std::uint32_t state[kBlockSamples];
    NoiseStates(noise, state);
    // Below 2^15 over at most 2^31, the quotient is exact after truncation.
    const double divisor = level;
    for (int n = 0; n < kBlockSamples; ++n) {
        const int v = static_cast<int>((state[n] >> 16) & 0x7FFF);
        const int rem = v - static_cast<int>(v / divisor) * level;
        sum[n] += kNoiseGain * rem - level / 2;
    }
}

// Pink noise: the white source through six one-pole sections and a direct
// path whose sum falls 3 dB an octave to within 0.05 dB above 10 Hz.
constexpr double kPinkPole[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
constexpr double kPinkGain[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
constexpr double kPinkDirect = 0.5362, kPinkDelayed = 0.115926;
// Brown noise: a leaky integrator, its corner at 5 Hz, so it falls 6 dB an
// octave over the audible band and never drifts off.
constexpr double kBrownLeak = 1 - 2 * 3.14159265358979323846 * 5 / kSampleRate;

// The power each filter gives white noise of power 1: the sum of its
// impulse response squared, in closed form.
constexpr double PinkPowerGain() {
    double sum = kPinkDirect * kPinkDirect + kPinkDelayed * kPinkDelayed;
    double first = 0, second = 0;  // the sections' response at 0 and 1
    for (int i = 0; i < 6; ++i) {
        first += kPinkGain[i];
        second += kPinkGain[i] * kPinkPole[i];
        for (int j = 0; j < 6; ++j) sum += kPinkGain[i] * kPinkGain[j] / (1 - kPinkPole[i] * kPinkPole[j]);
    }
    return sum + 2 * kPinkDirect * first + 2 * kPinkDelayed * second;
}
constexpr double kBrownPowerGain = 1 / (1 - kBrownLeak * kBrownLeak);

// The square root, for the constants below (std::sqrt is not constexpr).
constexpr double Root(double x) {
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 64; ++i) r = (r + x / r) / 2;
    return r;
}

// A coloured noise as loud as white at the same level: white's samples are
// spread evenly over `level` steps of kNoiseGain, so their power around the
// mean is kNoiseGain^2 (level^2 - 1) / 12; the source below, counted in
// steps of 1/16384, has power 1/3. The filters run on the source's raw
// steps, centred: each section's state is its sum of poles times steps, and
// the gains, the step size and the level's scale meet once, on the way out.
template <int kColour>
double ColouredNoiseScale(int level) {
    constexpr double kFilterRms = Root((kColour == kPinkNoise ? PinkPowerGain() : kBrownPowerGain) / 3);
    return kNoiseGain * std::sqrt((static_cast<double>(level) * level - 1) / 12) / kFilterRms * (1.0 / 16384);
}

// The source's step for a generator state, centred on 0.
[[gnu::always_inline]] inline double CentredStep(std::uint32_t state) {
    return static_cast<double>((state >> 16) & 0x7FFF) - 16383.5;
}

// Four samples side by side.
using Four = double __attribute__((vector_size(32)));
using FourInts = int __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Four LoadFour(const double* p) {
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// a * b + c in each lane, fused where the caller is built for FMA.
template <bool kFma>
[[gnu::always_inline]] inline Four Mad(const Four& a, const Four& b, const Four& c) {
    if constexpr (kFma) {
        Four r;
        for (int j = 0; j < 4; ++j) r[j] = __builtin_fma(a[j], b[j], c[j]);
        return r;
    }
    return a * b + c;
}

// Pink: each section's recurrence runs four samples a step. With the pole p,
// b[n] = p^4 b[n-4] + w[n] + p w[n-1] + p^2 w[n-2] + p^3 w[n-3], so the four
// lanes wait on one multiply-add for four samples instead of one each, and
// no sample of a section waits on another's. The filters are chains of
// multiply-adds, fused where the processor can (the last bit may differ, as
// the sines' does).
template <bool kFma>
[[gnu::always_inline]] inline void AddPinkNoise(NoiseGenerator& noise, MixerState& state, int level, int* sum) {
    alignas(64) std::uint32_t source[kBlockSamples];
    NoiseStates(noise, source);
    // w[k + 3] is the block's step k; the three before it end the last block.
    alignas(64) double w[kBlockSamples + 3];
    std::copy(state.pinkSteps, state.pinkSteps + 3, w);
    for (int n = 0; n < kBlockSamples; ++n) w[n + 3] = CentredStep(source[n]);
    std::copy(w + kBlockSamples, w + kBlockSamples + 3, state.pinkSteps);

    const double scale = ColouredNoiseScale<kPinkNoise>(level);
    Four pole[6], pole4[6], gain[6], b[6];
    for (int i = 0; i < 6; ++i) {
        const double p = kPinkPole[i];
        pole[i] = Four{} + p;
        pole4[i] = Four{} + p * p * p * p;
        gain[i] = Four{} + kPinkGain[i] * scale;
        b[i] = LoadFour(state.pink[i]);
    }
    const Four direct = Four{} + kPinkDirect * scale, delayed = Four{} + kPinkDelayed * scale;
    static_assert(kBlockSamples % 4 == 0);
    for (int n = 0; n < kBlockSamples; n += 4) {
        const Four w0 = LoadFour(w + n + 3), w1 = LoadFour(w + n + 2), w2 = LoadFour(w + n + 1), w3 = LoadFour(w + n);
        Four v = Mad<kFma>(direct, w0, delayed * w1);
        for (int i = 0; i < 6; ++i) {
            const Four u = Mad<kFma>(Mad<kFma>(Mad<kFma>(pole[i], w3, w2), pole[i], w1), pole[i], w0);
            b[i] = Mad<kFma>(pole4[i], b[i], u);
            v = Mad<kFma>(gain[i], b[i], v);
        }
        FourInts out;
        std::memcpy(&out, sum + n, sizeof out);
        out += __builtin_convertvector(v, FourInts);
        std::memcpy(sum + n, &out, sizeof out);
    }
    for (int i = 0; i < 6; ++i) std::memcpy(state.pink[i], &b[i], sizeof b[i]);
}

template <bool kFma>
[[gnu::always_inline]] inline void AddBrownNoise(NoiseGenerator& noise, MixerState& state, int level, int* sum) {
    const double scale = ColouredNoiseScale<kBrownNoise>(level);
    double y = state.brown;
    for (int n = 0; n < kBlockSamples; ++n) {
        y = sinkernel::Mad<kFma>(kBrownLeak, y, noise.Next() - 16383.5);
        sum[n] += static_cast<int>(y * scale);
    }
    state.brown = y;
}

template <bool kEcho>
[[gnu::always_inline]] inline void EchoStretch(const int* __restrict sum, const std::int16_t* __restrict past,
                                               int echoLevel, std::int16_t* __restrict line,
                                               std::int16_t* __restrict out, int len) {
    for (int n = 0; n < len; ++n) {
        int acc = sum[n];
        if constexpr (kEcho) acc += past[n] * echoLevel / kEchoDivisor;
        // Summed wide and clamped: a loud mix saturates instead of wrapping round.
        const auto sample = static_cast<std::int16_t>(std::clamp(acc, -32768, 32767));
        line[n] = sample;
        out[n] = sample;
    }
}

// In stereo the echo line takes the middle of the two ears, so both ears
// hear the same echo.
template <bool kEcho>
[[gnu::always_inline]] inline void EchoStretchStereo(const int* __restrict left, const int* __restrict right,
                                                     const std::int16_t* __restrict past, int echoLevel,
                                                     std::int16_t* __restrict line, std::int16_t* __restrict mid,
                                                     std::int16_t* __restrict out, int len) {
    for (int n = 0; n < len; ++n) {
        const int echo = kEcho ? past[n] * echoLevel / kEchoDivisor : 0;
        const auto middle = static_cast<std::int16_t>(std::clamp((left[n] + right[n]) / 2 + echo, -32768, 32767));
        line[n] = middle;
        mid[n] = middle;
        out[2 * n] = static_cast<std::int16_t>(std::clamp(left[n] + echo, -32768, 32767));
        out[2 * n + 1] = static_cast<std::int16_t>(std::clamp(right[n] + echo, -32768, 32767));
    }
}

// Echo and clamp, into `out` and the echo line; in stereo `right` is the
// right ear's sum, `out` takes the frames and `mid` what the line took.
template <bool kStereo>
[[gnu::always_inline]] inline void MixEcho(ToneRecord& engine, MixerState& state, const int* sum, const int* right,
                                           std::int16_t* out, std::int16_t* mid) {
    // Read once a block, like every other setting: a change made meanwhile
    // is heard from the next block, 40 ms later at most.
    const int echoLevel = engine.m_nEchoLevel;
    const int delay = engine.m_nEchoDelayMs;
    int readPos = state.echoReadPos;
    int writePos = state.echoWritePos;
    if (delay != state.lastEchoDelayMs) {
        state.lastEchoDelayMs = delay;
        readPos = writePos - EchoDistance(delay);
        if (readPos < 0) readPos += kEchoLineSamples;
    }
    // A stretch no longer than the distance the echo reads behind reads only
    // samples from before it.
    int distance = writePos - readPos;
    if (distance <= 0) distance += kEchoLineSamples;
    std::int16_t* line = engine.m_EchoLine;
    alignas(64) std::int16_t past[kBlockSamples];
    for (int n = 0; n < kBlockSamples;) {
        const int len =
            std::min({kBlockSamples - n, kEchoLineSamples - readPos, kEchoLineSamples - writePos, distance});
        if (echoLevel != 0) std::memcpy(past, line + readPos, len * sizeof *past);
        if constexpr (kStereo) {
            if (echoLevel != 0)
                EchoStretchStereo<true>(sum + n, right + n, past, echoLevel, line + writePos, mid + n, out + 2 * n,
                                        len);
            else
                EchoStretchStereo<false>(sum + n, right + n, past, 0, line + writePos, mid + n, out + 2 * n, len);
        } else {
            if (echoLevel != 0)
                EchoStretch<true>(sum + n, past, echoLevel, line + writePos, out + n, len);
            else
                EchoStretch<false>(sum + n, past, 0, line + writePos, out + n, len);
        }
        n += len;
        if ((readPos += len) == kEchoLineSamples) readPos = 0;
        if ((writePos += len) == kEchoLineSamples) writePos = 0;
    }
    state.echoReadPos = readPos;
    state.echoWritePos = writePos;
}

// Counts the zeros last written to the echo line while nothing else played,
// and whether the block was all 0.
[[gnu::always_inline]] inline void TrackQuiet(MixerState& state, bool quiet, const std::int16_t* out) {
    state.silentOut = false;
    if (!quiet) {
        state.quietSamples = 0;
        return;
    }
    int last = kBlockSamples - 1;
    while (last >= 0 && out[last] == 0) --last;
    if (last >= 0) {
        state.quietSamples = kBlockSamples - 1 - last;
        return;
    }
    state.silentOut = true;
    state.quietSamples = std::min(state.quietSamples + kBlockSamples, kEchoLineSamples);
}

// The pause's glide: the gain moves one step a frame toward `target`.
[[gnu::always_inline]] inline void ApplyGain(MixerState& state, int target, std::int16_t* out, int channels) {
    const int from = state.gain;
    for (int n = 0; n < kBlockSamples; ++n)
        for (int c = 0; c < channels; ++c)
            out[n * channels + c] =
                static_cast<std::int16_t>(out[n * channels + c] * RampedLevel(from, target, n) / kPauseGlideSamples);
    state.gain = RampedLevel(from, target, kBlockSamples - 1);
}

// The isochronic gate at `u` of its cycle: open from the cycle's start and
// shut over its second half, each edge a raised cosine over `edge` of the
// cycle that ends where its half does; so it is open half the time, measured
// between the edges' middles.
inline double GateAt(double u, double edge) {
    constexpr double kPi = 3.14159265358979323846;
    if (u < 0.5 - edge) return 1;
    if (u < 0.5) return 0.5 + 0.5 * std::cos(kPi * (u - (0.5 - edge)) / edge);
    if (u < 1 - edge) return 0;
    return 0.5 - 0.5 * std::cos(kPi * (u - (1 - edge)) / edge);
}
// The edges take 10 ms, a quarter of the cycle when that is shorter: short
// enough to pulse, long enough that a tone above the rate steps no further
// from one sample to the next than it does when steady.
constexpr double kGateEdgeSeconds = 0.01;

// Switches the tones' sums (one per channel) on and off at an isochronic
// beat's rate; open, and untouched, without one.
inline void ApplyGate(const ToneRecord& engine, MixerState& state, int* const* sums, int channels) {
    const int wanted = engine.m_nBeatKind == kIsochronicBeat ? static_cast<int>(engine.m_nBeatTenths) : 0;
    if (state.gateTenths == 0) {
        if (wanted == 0) return;
        state.gateTenths = wanted;
        state.gatePhase = 0;
    }
    double u = state.gatePhase;
    for (int n = 0; n < kBlockSamples; ++n) {
        const double rate = state.gateTenths / 10.0;
        const double g = GateAt(u, std::min(0.25, kGateEdgeSeconds * rate));
        if (g != 1)
            for (int c = 0; c < channels; ++c) sums[c][n] = static_cast<int>(sums[c][n] * g);
        if ((u += rate / kSampleRate) >= 1) {
            u -= 1;
            state.gateTenths = wanted;
            if (wanted == 0) {
                u = 0;
                break;
            }
        }
    }
    state.gatePhase = u;
}

template <bool kFma>
[[gnu::always_inline]] inline void AddAnyNoise(ToneRecord& engine, MixerState& state, NoiseGenerator& noise, int level,
                                               int* sum) {
    switch (engine.m_nNoiseColour) {
        case kPinkNoise: AddPinkNoise<kFma>(noise, state, level, sum); break;
        case kBrownNoise: AddBrownNoise<kFma>(noise, state, level, sum); break;
        default: AddNoise(noise, level, sum);
    }
}

template <bool kFma>
[[gnu::always_inline]] inline void Mix(ToneRecord& engine, MixerState& state, std::int16_t* out, NoiseGenerator& noise,
                                       int channels) {
    const bool stereo = channels == 2;
    // Paused with the gain down: silence, and nothing moves on, so Play picks
    // the mix up (and the echo) where the glide left it.
    const bool paused = engine.m_paused;
    if (paused && state.gain == 0) {
        std::fill(out, out + kBlockSamples * channels, 0);
        state.silentOut = true;
        return;
    }
    if (state.resetPhases) {
        state.resetPhases = false;
        state.stereo = false;
        for (double& phase : state.phase) phase = 0;
    }
    int target[kToneCount];
    double hz[kToneCount];
    for (int i = 0; i < kToneCount; ++i) {
        hz[i] = engine.m_dFrequency[i];
        state.phaseInc[i] = hz[i] * kPhaseScale;
        target[i] = std::max<int>(engine.m_nToneLevel[i], engine.m_nArpBoost[i]);
    }

    int from[kToneCount];
    for (int i = 0; i < kToneCount; ++i) from[i] = engine.m_nCurLevel[i];
    alignas(64) int sum[kBlockSamples];
    alignas(64) int right[kBlockSamples];
    if (!stereo) {
        state.stereo = false;
        MixTones<kFma>(state.phase, state.phaseInc, from, target, sum);
    } else {
        if (!state.stereo) {
            state.stereo = true;
            for (double* ear : state.earPhase) std::copy(state.phase, state.phase + kToneCount, ear);
        }
        // Each ear half the rate from the tone, so they are the rate apart.
        const double half = engine.m_nBeatKind == kBinauralBeat ? engine.m_nBeatTenths / 20.0 : 0;
        double inc[2][kToneCount];
        for (int i = 0; i < kToneCount; ++i) {
            inc[0][i] = (hz[i] - half) * kPhaseScale;
            inc[1][i] = (hz[i] + half) * kPhaseScale;
            state.phase[i] = tonarium::phaserun::Advance(state.phase[i], state.phaseInc[i], kBlockSamples, nullptr);
        }
        MixTones<kFma>(state.earPhase[0], inc[0], from, target, sum);
        MixTones<kFma>(state.earPhase[1], inc[1], from, target, right);
    }
    for (int i = 0; i < kToneCount; ++i) {
        // A SetDefaults that silenced the tone meanwhile wins over this block.
        engine.m_nCurLevel[i].CompareExchange(from[i], RampedLevel(from[i], target[i], kBlockSamples - 1));
    }
    int* const sums[2] = {sum, right};
    ApplyGate(engine, state, sums, channels);

    const int noiseLevel = engine.m_nNoiseLevel;
    if (noiseLevel > kNoiseThreshold) {
        if (!stereo) {
            AddAnyNoise<kFma>(engine, state, noise, noiseLevel, sum);
        } else {
            alignas(64) int both[kBlockSamples] = {};
            AddAnyNoise<kFma>(engine, state, noise, noiseLevel, both);
            for (int n = 0; n < kBlockSamples; ++n) sum[n] += both[n], right[n] += both[n];
        }
    }
    alignas(64) std::int16_t mid[kBlockSamples];
    if (stereo)
        MixEcho<true>(engine, state, sum, right, out, mid);
    else
        MixEcho<false>(engine, state, sum, nullptr, out, nullptr);

    bool quiet = noiseLevel <= kNoiseThreshold;
    for (int i = 0; i < kToneCount; ++i) quiet = quiet && from[i] == 0 && target[i] == 0;
    TrackQuiet(state, quiet, stereo ? mid : out);
    const int gainTarget = paused ? 0 : kPauseGlideSamples;
    if (state.gain != kPauseGlideSamples || gainTarget != kPauseGlideSamples)
        ApplyGain(state, gainTarget, out, channels);
}

TONARIUM_FMA_TARGET void MixFma(ToneRecord& engine, MixerState& state, std::int16_t* out, NoiseGenerator& noise,
                                int channels) {
    Mix<TONARIUM_HAS_FMA_PATH>(engine, state, out, noise, channels);
}
void MixPlain(ToneRecord& engine, MixerState& state, std::int16_t* out, NoiseGenerator& noise, int channels) {
    Mix<false>(engine, state, out, noise, channels);
}
}  // namespace

bool RecordIsSilent(const ToneRecord& engine) {
    if (engine.m_nNoiseLevel > kNoiseThreshold) return false;
    for (int i = 0; i < kToneCount; ++i) {
        if (std::max<int>(engine.m_nToneLevel[i], engine.m_nArpBoost[i]) != 0 || engine.m_nCurLevel[i] != 0)
            return false;
    }
    return true;
}

bool NextBlockIsSilent(const ToneRecord& engine, const MixerState& state) {
    if (engine.m_paused && state.gain == 0) return true;
    return state.quietSamples >= kEchoLineSamples && RecordIsSilent(engine);
}

void MixBlock(ToneRecord& engine, MixerState& state, std::int16_t* out, NoiseGenerator& noise, int channels) {
    channels = channels == 2 ? 2 : 1;
    if (sinkernel::UseFmaKernels())
        MixFma(engine, state, out, noise, channels);
    else
        MixPlain(engine, state, out, noise, channels);
}

int OutputChannels(const ToneRecord& engine) {
    return engine.m_nBeatTenths > 0 && engine.m_nBeatKind == kBinauralBeat ? 2 : 1;
}

}  // namespace tonarium
