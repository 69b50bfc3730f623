// The block mixer. Each tone's phases and sines are computed for the whole
// block at once, so the sine runs vectorised; the noise and the echo, which
// feed back sample by sample, follow in one pass.
#include "engine/DACBuffer.h"
#include "engine/FastSin.h"

#include <algorithm>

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

    alignas(64) double wave[kBlockSamples];
    alignas(64) int sum[kBlockSamples] = {};
    for (int i = 0; i < kToneCount; ++i) {
        double phase = g_dPhase[i];
        const double inc = g_dPhaseInc[i];
        for (int n = 0; n < kBlockSamples; ++n) {
            phase = inc + phase;
            wave[n] = phase;
        }
        g_dPhase[i] = phase;
        SinInPlace(wave, kBlockSamples);

        const int from = engine.m_nCurLevel[i];
        const int to = target[i];
        for (int n = 0; n < kBlockSamples; ++n) {
            const double level = RampedLevel(from, to, n);
            sum[n] += static_cast<int>(wave[n] * level * kToneGain);
        }
        // A SetDefaults that silenced the tone meanwhile wins over this block.
        engine.m_nCurLevel[i].CompareExchange(from, RampedLevel(from, to, kBlockSamples - 1));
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
