// The block mixer against a literal sample-by-sample model of its sum, and
// against echo, noise and ramp figures worked out by hand.
#include "engine/DACBuffer.h"
#include "engine/FastSin.h"
#include "engine/PhaseRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace tonarium {

namespace {

// The mixer's sum taken sample by sample, one step at a time: each level one
// unit toward its target, each phase one increment on, every tone computed
// whether heard or not, the echo read and written one sample at a time, and
// the result clamped to 16 bits.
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
                if (cur[i] < target[i])
                    ++cur[i];
                else if (cur[i] > target[i])
                    --cur[i];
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
    // Past the end of the echo line, so that both of its positions wrap.
    for (int b = 0; b < 100; ++b) {
        // Every few blocks: new levels, frequencies, noise and echo settings,
        // loud enough at times to hit the clamp; silent tones that later play
        // again; echoes shorter than a block, and none at all.
        if (b % 3 == 0) {
            auto sometimesZero = [&](int range) { return rng() % 3 == 0 ? 0 : static_cast<int>(rng() % range); };
            for (int i = 0; i < kToneCount; ++i) {
                engine->m_nToneLevel[i] = sometimesZero(1001);
                engine->m_nArpBoost[i] = rng() % 4 == 0 ? static_cast<int>(rng() % 1001) : 0;
                engine->m_dFrequency[i] = rng() % 8 == 0 ? 0.0 : static_cast<double>(rng() % 20000);
            }
            engine->m_nNoiseLevel = sometimesZero(1001);
            engine->m_nEchoLevel = sometimesZero(1001);
            engine->m_nEchoDelayMs = static_cast<int>(rng() % 4 == 0 ? rng() % 40 : rng() % 1334);
        }
        MixBlock(*engine, got.data(), noise);
        model.Block(*engine, want.data());
        ASSERT_EQ(got, want) << "block " << b;
        for (int i = 0; i < kToneCount; ++i) {
            ASSERT_EQ(engine->m_nCurLevel[i], model.cur[i]);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(g_dPhase[i]), std::bit_cast<std::uint64_t>(model.phase[i]))
                << "block " << b << " tone " << i;
        }
    }
}

TEST_F(Mixer, MatchesTheModelAtThePhasesOfLongPlay) {
    // Each start puts the tones where long play leaves them: crossing into
    // the long reduction (3 days at 20 kHz), well inside it (a year at
    // 20 kHz), crossing out of it, and beyond it.
    const double starts[] = {3.0e10 - 3000, 3.96e12, 0x1p45 - 2000, 1e15};
    for (double start : starts) {
        ResetMixerState();
        engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        ModelMixer model;
        for (int i = 0; i < kToneCount; ++i) {
            engine->m_dFrequency[i] = 20000 - 2000 * i;
            engine->m_nToneLevel[i] = i % 3 == 0 ? 0 : 100 * i;  // some silent
            g_dPhase[i] = model.phase[i] = start + 1234.5678 * i;
        }
        g_bResetPhases = false;
        std::vector<std::int16_t> got(kBlockSamples), want(kBlockSamples);
        for (int b = 0; b < 3; ++b) {
            MixBlock(*engine, got.data(), noise);
            model.Block(*engine, want.data());
            ASSERT_EQ(got, want) << "start " << start << " block " << b;
            for (int i = 0; i < kToneCount; ++i)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(g_dPhase[i]), std::bit_cast<std::uint64_t>(model.phase[i]))
                    << "start " << start << " tone " << i;
        }
    }
}

// The phases the mixer takes many at a time must be the bits of adding the
// increment one sample at a time.
TEST(PhaseRun, LandsOnTheBitsOfTheRunningSum) {
    const double u = 0x1p-12;  // the spacing of doubles from 2^40
    struct Case {
        double phase, inc;
    };
    std::vector<Case> cases = {
        {0, 174 * 0.00014247585730565955},  // from the start, through many binades
        {0x1p41 - 3000 * u, 2.7 * u},       // across a binade
        {0x1p40 + 3 * u, 2.5 * u},          // half-way increments, from an odd phase
        {0x1p40 + 4 * u, 2.5 * u},          // and from an even one
        {0x1p40 + 3 * u, 0.5 * u},          // half a spacing moves an odd phase once
        {0x1p40 + 3 * u, 0.3 * u},          // less never moves it
        {-0.0, 0.0},
        {-0.0, -0.0},
        {5.0, -0.0},
        {-1e6, -0.013},    // both negative
        {-3.0, 0.01},      // toward zero, through binades
        {1e-310, 1e-310},  // subnormal
    };
    std::mt19937_64 rng(3);
    for (int i = 0; i < 3000; ++i) {
        const double phase = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, rng() % 15);
        cases.push_back({phase, static_cast<double>(rng() % 30000) * 0.00014247585730565955});
    }
    constexpr int kSteps = 1764;
    std::vector<double> got(kSteps);
    for (const Case& c : cases) {
        const double last = tonarium::phaserun::Advance(c.phase, c.inc, kSteps, got.data());
        double p = c.phase;
        for (int n = 0; n < kSteps; ++n) {
            p = c.inc + p;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[n]), std::bit_cast<std::uint64_t>(p))
                << std::hexfloat << c.phase << " + " << c.inc << ", step " << n + 1;
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(last), std::bit_cast<std::uint64_t>(p));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(tonarium::phaserun::Advance(c.phase, c.inc, kSteps, nullptr)),
                  std::bit_cast<std::uint64_t>(p));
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

// Pink is the white source through six one-pole sections, a direct path and
// a delayed one, taken one sample at a time and carried across blocks.
TEST_F(Mixer, PinkIsItsFilterSampleBySampleAcrossBlocks) {
    Silence();
    engine->m_nNoiseLevel = 500;
    engine->m_nNoiseColour = kPinkNoise;
    NoiseGenerator source = noise;
    const auto out = Render(5);
    const double pole[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
    const double gain[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
    double b[6] = {}, last = 0;
    std::vector<double> model(out.size());
    for (double& m : model) {
        const double w = source.Next() - 16383.5;
        m = 0.5362 * w + 0.115926 * last;
        for (int i = 0; i < 6; ++i) {
            b[i] = pole[i] * b[i] + w;
            m += gain[i] * b[i];
        }
        last = w;
    }
    // As loud as white at the level: white's power around its mean is
    // 25 (500^2 - 1) / 12, the centred source's 16384^2 / 3 times the power
    // the filter passes, the sum of its impulse response squared.
    double passed = 0;
    for (int k = 0; k < 100000; ++k) {
        double h = k == 0 ? 0.5362 : k == 1 ? 0.115926 : 0;
        for (int i = 0; i < 6; ++i) h += gain[i] * std::pow(pole[i], k);
        passed += h * h;
    }
    const double scale = std::sqrt(25 * (500.0 * 500 - 1) / 12 / (16384.0 * 16384 / 3 * passed));
    for (std::size_t n = 0; n < out.size(); ++n) ASSERT_NEAR(out[n], scale * model[n], 1.0) << "sample " << n;
}

TEST_F(Mixer, EchoReadsTheDelayBehindTheWritePosition) {
    // A single remembered sample shows where the first output reads from.
    const struct {
        int delayMs, samples;
    } cases[] = {{0, 44},
                 {1, 44},
                 {333, 14685},
                 {1000, 44100},
                 {1333, 58785},
                 // Longer than the line: the oldest sample, however large the
                 // delay, with no overflow on the way.
                 {3000, kEchoLineSamples - 1},
                 {48'700'000, kEchoLineSamples - 1},
                 {std::numeric_limits<int>::max(), kEchoLineSamples - 1}};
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

// Pause and Play glide the output only: the mix underneath, and the echo
// line it feeds, go on as if unpaused, under a gain that moves one step a
// sample and turns back from wherever it stands.
TEST_F(Mixer, PauseGlidesTheOutputAloneAndTurnsBackWithoutAJump) {
    auto scene = [](OBJ_DACBuffer& e) {
        e.m_nToneLevel[4] = 1000;
        e.m_nToneLevel[0] = 300;
        e.m_nNoiseLevel = 50;
        e.m_nEchoDelayMs = 30;  // the echo reads back what the glide went over
    };
    scene(*engine);
    auto reference = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    scene(*reference);
    MixerState refState;
    NoiseGenerator refNoise;

    // Paused for three blocks (part of the way down), played for six (back
    // up and on at full gain), paused for ten (down to silence).
    std::vector<bool> paused(2, false);
    paused.insert(paused.end(), 3, true);
    paused.insert(paused.end(), 6, false);
    paused.insert(paused.end(), 10, true);
    int gain = kPauseGlideSamples;
    std::vector<std::int16_t> got(kBlockSamples), want(kBlockSamples);
    for (std::size_t b = 0; b < paused.size(); ++b) {
        engine->m_paused = static_cast<bool>(paused[b]);
        MixBlock(*engine, got.data(), noise);
        if (gain == 0 && paused[b]) {
            // Silence, and the mix waits where the glide left it.
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::int16_t v) { return v == 0; })) << b;
            continue;
        }
        MixBlock(*reference, refState, want.data(), refNoise);
        for (int n = 0; n < kBlockSamples; ++n) {
            gain = std::clamp(gain + (paused[b] ? -1 : 1), 0, kPauseGlideSamples);
            ASSERT_EQ(got[n], want[n] * gain / kPauseGlideSamples) << "block " << b << " sample " << n;
        }
        ASSERT_EQ(std::memcmp(engine->m_EchoLine, reference->m_EchoLine, sizeof engine->m_EchoLine), 0)
            << "the echo line takes the samples before the gain, block " << b;
    }
    EXPECT_EQ(gain, 0);
    EXPECT_TRUE(engine->m_paused) << "the mixer reads the pause; it never changes it";

    // Played again, the mix goes on from the block after the glide's last.
    engine->m_paused = false;
    MixBlock(*engine, got.data(), noise);
    MixBlock(*reference, refState, want.data(), refNoise);
    for (int n = 0; n < kBlockSamples; ++n) ASSERT_EQ(got[n], want[n] * (n + 1) / kPauseGlideSamples) << n;
}

TEST(FastSine, IsADoublePrecisionSineOfThePhaseAsStored) {
    std::mt19937_64 rng(1);
    double worst = 0, worstBaseline = 0;
    // From small phases to a year of play and more, through both reductions
    // and beyond, where the library sine takes over.
#ifdef __MINGW32__
    // Here the long double sine is the x87 one, whose own reduction drifts
    // from 1e4 rad on; it only serves as the reference below that.
    const double scales[] = {1.0, 1e3};
#else
    const double scales[] = {1.0, 1e3, 1e6, 3.7e9, 2.9e10, 1e12, 3.5e13, 1e15};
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

}  // namespace tonarium
