// The block mixer against a literal sample-by-sample model and the worked
// figures of the design.
#include "engine/DACBuffer.h"
#include "engine/FastSin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Sample by sample, one step at a time, as the mixer is described; only the
// output clamp replaces the old wrap-around.
struct ModelMixer {
    double phase[kToneCount] = {};
    int cur[kToneCount] = {};
    std::vector<std::int16_t> echo = std::vector<std::int16_t>(kEchoLineSamples);
    int readPos = 1, writePos = 0, lastDelay = -1;
    std::uint32_t noiseState = 1;

    void Block(const OBJ_DACBuffer& e, std::int16_t* out) {
        double inc[kToneCount];
        int target[kToneCount];
        for (int i = 0; i < kToneCount; ++i) {
            inc[i] = e.m_dFrequency[i] * 0.00014247585730565955;
            target[i] = std::max<int>(e.m_nToneLevel[i], e.m_nArpBoost[i]);
        }
        for (int n = 0; n < kBlockSamples; ++n) {
            long acc = 0;
            for (int i = 0; i < kToneCount; ++i) {
                if (cur[i] < target[i]) ++cur[i];
                else if (cur[i] > target[i]) --cur[i];
                phase[i] = inc[i] + phase[i];
                acc += static_cast<long>(std::trunc(FastSin(phase[i]) * cur[i] * 5.0));
            }
            const int N = e.m_nNoiseLevel;
            if (N > 2) {
                noiseState = noiseState * 214013u + 2531011u;
                acc += 5 * (static_cast<int>((noiseState >> 16) & 0x7FFF) % N) - N / 2;
            }
            const int D = e.m_nEchoDelayMs;
            int R = readPos;
            if (D != lastDelay) {
                lastDelay = D;
                R = writePos - static_cast<int>(std::max(D, 1) * 44.1);
                if (R < 0) R += kEchoLineSamples;
            }
            const int W = writePos;
            acc += echo[R] * static_cast<int>(e.m_nEchoLevel) / 1000;
            const auto s = static_cast<std::int16_t>(std::clamp<long>(acc, -32768, 32767));
            echo[W] = s;
            out[n] = s;
            readPos = R + 1 == kEchoLineSamples ? 0 : R + 1;
            writePos = W + 1 == kEchoLineSamples ? 0 : W + 1;
        }
    }
};

class Mixer : public ::testing::Test {
protected:
    void SetUp() override { ResetMixerState(); }
    std::vector<std::int16_t> Render(int blocks) {
        std::vector<std::int16_t> out(blocks * kBlockSamples);
        for (int b = 0; b < blocks; ++b) MixBlock(*engine, &out[b * kBlockSamples], noise);
        return out;
    }
    void Silence() {
        for (int i = 0; i < kToneCount; ++i) engine->m_nToneLevel[i] = 0;
        engine->m_nEchoLevel = 0;
    }

    std::unique_ptr<OBJ_DACBuffer> engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    NoiseGenerator noise;
};

TEST_F(Mixer, MatchesTheSampleBySampleModelThroughParameterChanges) {
    ModelMixer model;
    std::mt19937 rng(7);
    std::vector<std::int16_t> got(kBlockSamples), want(kBlockSamples);
    for (int b = 0; b < 60; ++b) {
        // Every few blocks: new levels, frequencies, noise and echo settings,
        // loud enough at times to hit the clamp.
        if (b % 3 == 0) {
            for (int i = 0; i < kToneCount; ++i) {
                engine->m_nToneLevel[i] = static_cast<int>(rng() % 1001);
                engine->m_nArpBoost[i] = rng() % 4 == 0 ? static_cast<int>(rng() % 1001) : 0;
                engine->m_dFrequency[i] = rng() % 8 == 0 ? 0.0 : static_cast<double>(rng() % 20000);
            }
            engine->m_nNoiseLevel = static_cast<int>(rng() % 1001);
            engine->m_nEchoLevel = static_cast<int>(rng() % 1001);
            engine->m_nEchoDelayMs = static_cast<int>(rng() % 1334);
        }
        MixBlock(*engine, got.data(), noise);
        model.Block(*engine, want.data());
        ASSERT_EQ(got, want) << "block " << b;
        for (int i = 0; i < kToneCount; ++i) ASSERT_EQ(engine->m_nCurLevel[i], model.cur[i]);
    }
}

TEST_F(Mixer, AllSilentGivesZeros) {
    engine->m_nEchoDelayMs = 0;
    for (auto s : Render(3)) ASSERT_EQ(s, 0);
}

TEST_F(Mixer, NoiseFollowsItsGenerator) {
    Silence();
    NoiseGenerator fresh;
    EXPECT_EQ(fresh.Next(), 41);

    engine->m_nNoiseLevel = 3;
    const auto out = Render(1);
    EXPECT_EQ(out[0], 5 * (41 % 3) - 1);
    for (auto s : out) ASSERT_TRUE(s == -1 || s == 4 || s == 9) << s;

    for (int level : {1, 2}) {
        engine->m_nNoiseLevel = level;
        const std::uint32_t before = noise.state;
        for (auto s : Render(1)) ASSERT_EQ(s, 0);
        EXPECT_EQ(noise.state, before) << "no number is drawn at level " << level;
    }
}

TEST_F(Mixer, EchoReadsTheDelayBehindTheWritePosition) {
    // A single remembered sample shows where the first output reads from.
    const struct {
        int delayMs, samples;
    } cases[] = {{0, 44}, {1, 44}, {333, 14685}, {1000, 44100}, {1333, 58785}};
    for (const auto& c : cases) {
        ResetMixerState();
        engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        engine->m_nEchoLevel = 1000;
        engine->m_nEchoDelayMs = c.delayMs;
        engine->m_EchoLine[kEchoLineSamples - c.samples] = 1000;
        const auto out = Render(1);
        EXPECT_EQ(out[0], 1000) << c.delayMs << " ms";
        EXPECT_EQ(engine->m_EchoLine[0], 1000) << "the echo line records the output";
    }
}

TEST_F(Mixer, EchoScalesEachRepeatTowardZero) {
    engine->m_nEchoDelayMs = 1;  // 44 samples
    engine->m_EchoLine[kEchoLineSamples - 44] = -1001;
    const auto out = Render(1);
    EXPECT_EQ(out[0], -500);
    EXPECT_EQ(out[44], -250);
    EXPECT_EQ(out[88], -125);
}

TEST_F(Mixer, RampMovesOneUnitPerSample) {
    engine->m_nEchoLevel = 0;
    engine->m_dFrequency[4] = 0;  // a constant sine of 0 keeps the samples out of it
    engine->m_nToneLevel[4] = 1000;
    Render(1);
    EXPECT_EQ(engine->m_nCurLevel[4], 1000);
    engine->m_nToneLevel[4] = 0;
    engine->m_nArpBoost[4] = 300;
    Render(1);
    EXPECT_EQ(engine->m_nCurLevel[4], 300) << "the larger of fader and boost is the target";

    // SetDefaults silences at once rather than along the ramp.
    engine->SetDefaults();
    EXPECT_EQ(engine->m_nCurLevel[4], 0);
}

TEST_F(Mixer, LoudMixesSaturateInsteadOfWrapping) {
    engine->m_nEchoLevel = 0;
    for (int i = 0; i < kToneCount; ++i) {
        engine->m_dFrequency[i] = 441;
        engine->m_nToneLevel[i] = 1000;
    }
    const auto out = Render(4);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
    // Wrap-around would jump between the extremes from one sample to the next.
    for (std::size_t n = 1; n < out.size(); ++n) ASSERT_LT(std::abs(out[n] - out[n - 1]), 10000) << n;
}

TEST_F(Mixer, FrequencyChangeKeepsThePhase) {
    engine->m_nEchoLevel = 0;
    engine->m_nToneLevel[0] = 1000;
    Render(1);
    const double before = g_dPhase[0];
    engine->m_dFrequency[0] = 300;
    Render(1);
    EXPECT_EQ(g_dPhase[0], [&] {
        double p = before;
        for (int n = 0; n < kBlockSamples; ++n) p = 300 * 0.00014247585730565955 + p;
        return p;
    }());
}

TEST(FastSine, IsADoublePrecisionSineOfThePhaseAsStored) {
    std::mt19937_64 rng(1);
    double worst = 0, worstBaseline = 0;
    // From small phases to the phase of several days of play, and beyond the
    // vectorised range where the library sine takes over.
#ifdef __MINGW32__
    // Here the long double sine is the x87 one, whose own reduction drifts
    // from 1e4 rad on; it only serves as the reference below that.
    const double scales[] = {1.0, 1e3};
#else
    const double scales[] = {1.0, 1e3, 1e6, 3.7e9, 2.9e10, 1e12};
#endif
    for (double scale : scales) {
        for (int i = 0; i < 20000; ++i) {
            const double x = std::ldexp(static_cast<double>(rng() >> 11), -53) * scale;
            const double v = FastSin(x);
            const auto reference = static_cast<double>(std::sin(static_cast<long double>(x)));
            worst = std::max(worst, std::fabs(v - reference));
            worstBaseline = std::max(worstBaseline, std::fabs(FastSinBaseline(x) - reference));
        }
    }
    EXPECT_LT(worst, 3e-16);
    EXPECT_LT(worstBaseline, 3e-16);
    EXPECT_EQ(FastSin(0.0), 0.0);
}

}  // namespace
