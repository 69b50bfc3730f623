// The block mixer. The tones' phases and sines are computed a chunk of
// samples at a time, so the sine runs vectorised; the noise and the echo,
// which feed back sample by sample, follow in one pass.
#include "engine/DACBuffer.h"
#include "engine/FastSin.h"
#include "engine/SinKernel.h"

#include <algorithm>
#include <cmath>

double g_dPhaseInc[kToneCount];
double g_dPhase[kToneCount];
bool g_bResetPhases = true;
int g_nEchoReadPos = 1;
int g_nEchoWritePos = 0;
int g_nLastEchoDelayMs = -1;

namespace {
constexpr double kPhaseScale = 0.00014247585730565955;  // 2 pi / 44100
constexpr double kToneGain = 5.0;
constexpr int kNoiseThreshold = 2;
constexpr int kNoiseGain = 5;
constexpr double kSamplesPerMs = 44.1;
constexpr int kEchoDivisor = 1000;

// The level a tone plays at sample n of a block that starts at `from`: one
// unit per sample toward `target`.
inline int RampedLevel(int from, int target, int n) {
    return from < target ? std::min(from + n + 1, target) : std::max(from - n - 1, target);
}

// The nine tones of one block, summed per sample into `sum`. Works in chunks
// small enough to stay in the first-level cache; within a chunk the nine
// phase sums run side by side (each is a chain of dependent additions), then
// each tone's sines, levels and sum go in one vectorised pass.
template <bool kFma>
[[gnu::always_inline]] inline void MixTones(double* phase, const double* inc, const int* from, const int* target,
                                            int* sum) {
    constexpr int kChunk = 196;
    static_assert(kBlockSamples % kChunk == 0);
    alignas(64) double wave[kToneCount][kChunk];
    for (int n = 0; n < kBlockSamples; ++n) sum[n] = 0;
    for (int c = 0; c < kBlockSamples; c += kChunk) {
        double p[kToneCount];
        double bound = 0;
        for (int i = 0; i < kToneCount; ++i) {
            p[i] = phase[i];
            bound = std::max(bound, std::fabs(p[i]));
        }
        for (int n = 0; n < kChunk; ++n) {
            for (int i = 0; i < kToneCount; ++i) {
                p[i] = inc[i] + p[i];
                wave[i][n] = p[i];
            }
        }
        // Each phase moves one way, so a chunk's ends bound it.
        for (int i = 0; i < kToneCount; ++i) {
            phase[i] = p[i];
            bound = std::max(bound, std::fabs(p[i]));
        }
        const bool fast = bound <= kFastSinLimit;
        for (int i = 0; i < kToneCount; ++i) {
            const double* w = wave[i];
            int* out = sum + c;
            const int f = from[i], t = target[i];
            if (fast && f == t) {
                // Settled tones, the usual case, need no ramp.
                const double level = t;
                for (int n = 0; n < kChunk; ++n)
                    out[n] += static_cast<int>(sinkernel::Sin<kFma>(w[n]) * level * kToneGain);
            } else if (fast) {
                for (int n = 0; n < kChunk; ++n) {
                    const double level = RampedLevel(f, t, c + n);
                    out[n] += static_cast<int>(sinkernel::Sin<kFma>(w[n]) * level * kToneGain);
                }
            } else {
                for (int n = 0; n < kChunk; ++n) {
                    const double level = RampedLevel(f, t, c + n);
                    out[n] += static_cast<int>(FastSin(w[n]) * level * kToneGain);
                }
            }
        }
    }
}

TONARIUM_FMA_TARGET void MixTonesFma(double* phase, const double* inc, const int* from, const int* target, int* sum) {
    MixTones<TONARIUM_HAS_FMA_PATH>(phase, inc, from, target, sum);
}
void MixTonesPlain(double* phase, const double* inc, const int* from, const int* target, int* sum) {
    MixTones<false>(phase, inc, from, target, sum);
}
}  // namespace

void ResetMixerState() {
    for (int i = 0; i < kToneCount; ++i) {
        g_dPhaseInc[i] = 0;
        g_dPhase[i] = 0;
    }
    g_bResetPhases = true;
    g_nEchoReadPos = 1;
    g_nEchoWritePos = 0;
    g_nLastEchoDelayMs = -1;
}

void MixBlock(OBJ_DACBuffer& engine, std::int16_t* out, NoiseGenerator& noise) {
    if (g_bResetPhases) {
        g_bResetPhases = false;
        for (double& phase : g_dPhase) phase = 0;
    }
    int target[kToneCount];
    for (int i = 0; i < kToneCount; ++i) {
        g_dPhaseInc[i] = engine.m_dFrequency[i] * kPhaseScale;
        target[i] = std::max<int>(engine.m_nToneLevel[i], engine.m_nArpBoost[i]);
    }

    int from[kToneCount];
    for (int i = 0; i < kToneCount; ++i) from[i] = engine.m_nCurLevel[i];
    alignas(64) int sum[kBlockSamples];
    if (UseFmaKernels()) MixTonesFma(g_dPhase, g_dPhaseInc, from, target, sum);
    else MixTonesPlain(g_dPhase, g_dPhaseInc, from, target, sum);
    for (int i = 0; i < kToneCount; ++i) {
        // A SetDefaults that silenced the tone meanwhile wins over this block.
        engine.m_nCurLevel[i].CompareExchange(from[i], RampedLevel(from[i], target[i], kBlockSamples - 1));
    }

    int readPos = g_nEchoReadPos;
    int writePos = g_nEchoWritePos;
    int lastDelay = g_nLastEchoDelayMs;
    for (int n = 0; n < kBlockSamples; ++n) {
        int acc = sum[n];
        const int noiseLevel = engine.m_nNoiseLevel;
        if (noiseLevel > kNoiseThreshold) acc += kNoiseGain * (noise.Next() % noiseLevel) - noiseLevel / 2;

        const int delay = engine.m_nEchoDelayMs;
        if (delay != lastDelay) {
            lastDelay = delay;
            // Bounded so that no delay can reach outside the echo line.
            const int k = std::min(static_cast<int>(std::max(delay, 1) * kSamplesPerMs), kEchoLineSamples - 1);
            readPos = writePos - k;
            if (readPos < 0) readPos += kEchoLineSamples;
        }
        const int echo = engine.m_EchoLine[readPos] * static_cast<int>(engine.m_nEchoLevel) / kEchoDivisor;
        // Summed wide and clamped: a loud mix saturates instead of wrapping round.
        const auto sample = static_cast<std::int16_t>(std::clamp(acc + echo, -32768, 32767));
        engine.m_EchoLine[writePos] = sample;
        out[n] = sample;
        if (++readPos == kEchoLineSamples) readPos = 0;
        if (++writePos == kEchoLineSamples) writePos = 0;
    }
    g_nEchoReadPos = readPos;
    g_nEchoWritePos = writePos;
    g_nLastEchoDelayMs = lastDelay;
}
