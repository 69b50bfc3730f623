// Beats as a listener gets them: each ear's pitch under a binaural beat, and
// an isochronic gate's rate, share of open time and steepest step.
#include "engine/Mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tonarium {
namespace {

struct Rig {
    std::unique_ptr<ToneRecord> engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
    MixerState state;
    NoiseGenerator noise;

    Rig() {
        for (auto& b : engine->m_bArpEnable) b = false;  // no arpeggio unless a test asks
    }
    // `blocks` blocks of `channels` interleaved.
    std::vector<std::int16_t> Mix(int blocks, int channels) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(blocks) * kBlockSamples * channels);
        for (int b = 0; b < blocks; ++b)
            MixBlock(*engine, state, &out[static_cast<std::size_t>(b) * kBlockSamples * channels], noise, channels);
        return out;
    }
};

std::vector<double> Channel(const std::vector<std::int16_t>& frames, int channel, int channels) {
    std::vector<double> x;
    for (std::size_t n = channel; n < frames.size(); n += channels) x.push_back(frames[n]);
    return x;
}

// The frequency from the first upward zero crossing to the last, each placed
// between its samples.
double Pitch(const std::vector<double>& x) {
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0 && x[n] >= 0) {
            const double at = n - 1 + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0) first = at;
            last = at;
            ++count;
        }
    }
    return (count - 1) * kSampleRate / (last - first);
}

int LargestStep(const std::vector<double>& x, std::size_t from = 1) {
    double most = 0;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < x.size(); ++n)
        most = std::max(most, std::fabs(x[n] - x[n - 1]));
    return static_cast<int>(most);
}

}  // namespace

TEST(BinauralBeat, EachEarIsHalfTheRateFromTheToneAndTheyDifferByTheRate) {
    const struct {
        double hz;
        int tenths;
    } cases[] = {{440, 100}, {200, 5}, {1000, 400}, {111, 23}};
    for (const auto& c : cases) {
        Rig rig;
        rig.engine->m_dFrequency[4] = c.hz;
        rig.engine->m_nToneLevel[4] = 600;
        rig.engine->m_nEchoLevel = 0;
        rig.engine->m_nBeatTenths = c.tenths;
        rig.engine->m_nBeatKind = kBinauralBeat;
        ASSERT_EQ(OutputChannels(*rig.engine), 2);
        rig.Mix(1, 2);  // past the level's ramp
        const auto frames = rig.Mix(100, 2);
        const double left = Pitch(Channel(frames, 0, 2)), right = Pitch(Channel(frames, 1, 2));
        const double rate = c.tenths / 10.0;
        EXPECT_NEAR(left, c.hz - rate / 2, 0.01) << c.hz;
        EXPECT_NEAR(right, c.hz + rate / 2, 0.01) << c.hz;
        EXPECT_NEAR(right - left, rate, 0.01) << c.hz;
    }
}

// Without a beat, both ears of a stereo mix are the mono mix, echo, noise of
// every colour and arpeggio included; with one, noise and echo still are.
TEST(BinauralBeat, StereoWithoutABeatIsTheMonoMixInBothEarsAndNoiseAndEchoAreShared) {
    for (const int colour : {kWhiteNoise, kPinkNoise, kBrownNoise}) {
        Rig mono, stereo;
        for (Rig* r : {&mono, &stereo}) {
            r->engine->m_nToneLevel[2] = 400;
            r->engine->m_nArpBoost[6] = 300;
            r->engine->m_nNoiseLevel = 200;
            r->engine->m_nNoiseColour = colour;
            r->engine->m_nEchoLevel = 700;
        }
        const auto m = mono.Mix(40, 1);
        const auto s = stereo.Mix(40, 2);
        EXPECT_EQ(Channel(s, 0, 2), Channel(m, 0, 1)) << colour;
        EXPECT_EQ(Channel(s, 1, 2), Channel(m, 0, 1)) << colour;

        Rig beat, plain;
        for (Rig* r : {&beat, &plain}) {
            r->engine->m_nNoiseLevel = 200;
            r->engine->m_nNoiseColour = colour;
            r->engine->m_nEchoLevel = 700;
        }
        beat.engine->m_nBeatTenths = 100;
        const auto b = beat.Mix(40, 2);
        EXPECT_EQ(Channel(b, 0, 2), Channel(b, 1, 2)) << colour;
        EXPECT_EQ(Channel(b, 0, 2), Channel(plain.Mix(40, 1), 0, 1)) << colour;
    }
}

// Going to stereo, each ear goes on from the tone's phase: no jump.
TEST(BinauralBeat, TheFirstStereoBlockGoesOnFromTheMonoTone) {
    Rig rig;
    rig.engine->m_dFrequency[4] = 440;
    rig.engine->m_nToneLevel[4] = 1000;
    rig.engine->m_nEchoLevel = 0;
    const auto before = rig.Mix(3, 1);
    rig.engine->m_nBeatTenths = 400;
    const auto after = rig.Mix(3, 2);
    for (int ear = 0; ear < 2; ++ear) {
        const auto e = Channel(after, ear, 2);
        const double joint = std::fabs(e.front() - before.back());
        EXPECT_LE(joint, LargestStep(e) + 2) << ear;
    }
}

// On at the rate, open half of each cycle, and no step steeper than the tone
// makes when steady, at every rate.
TEST(IsochronicBeat, GatesEveryToneAtTheRateHalfOpenWithoutASteeperStep) {
    const struct {
        double hz;
        int tenths;
    } cases[] = {{440, 100}, {100, 400}, {2000, 20}, {250, 5}, {528, 137}};
    for (const auto& c : cases) {
        Rig steady, gated;
        for (Rig* r : {&steady, &gated}) {
            r->engine->m_dFrequency[0] = c.hz;
            r->engine->m_nToneLevel[0] = 1000;
            r->engine->m_nEchoLevel = 0;
            r->Mix(1, 1);
        }
        gated.engine->m_nBeatTenths = c.tenths;
        gated.engine->m_nBeatKind = kIsochronicBeat;
        ASSERT_EQ(OutputChannels(*gated.engine), 1);
        const int blocks = 200;  // 8 s: four cycles of the slowest
        const auto s = Channel(steady.Mix(blocks, 1), 0, 1);
        const auto g = Channel(gated.Mix(blocks, 1), 0, 1);
        EXPECT_LE(LargestStep(g), LargestStep(s) + 2) << c.hz << " Hz at " << c.tenths;

        // The gate, from each sample against the steady tone where that is loud.
        std::vector<double> open;
        for (std::size_t n = 0; n < s.size(); ++n)
            if (std::fabs(s[n]) > 2000) open.push_back(std::fabs(g[n]) > std::fabs(s[n]) / 2 ? 1 : 0);
        double share = 0;
        int rises = 0;
        for (std::size_t n = 0; n < open.size(); ++n) {
            share += open[n];
            rises += n > 0 && open[n] > open[n - 1];
        }
        // A tone of only a few periods a cycle is loud at too few places of it.
        if (c.hz >= 100 * c.tenths / 10.0) {
            EXPECT_NEAR(share / open.size(), 0.5, 0.02) << c.hz << " Hz at " << c.tenths;
        }
        const double cycles = blocks * 0.04 * c.tenths / 10.0;
        EXPECT_NEAR(rises, std::floor(cycles), 1.0) << c.hz << " Hz at " << c.tenths;
    }
}

// Turned off or changed mid-cycle, the gate runs on to the end of its cycle,
// where it is open: no step.
TEST(IsochronicBeat, ChangesWaitForTheCycleToEndOpen) {
    Rig steady, gated;
    for (Rig* r : {&steady, &gated}) {
        r->engine->m_dFrequency[0] = 300;
        r->engine->m_nToneLevel[0] = 1000;
        r->engine->m_nEchoLevel = 0;
        r->Mix(1, 1);
    }
    const int limit = LargestStep(Channel(steady.Mix(25, 1), 0, 1)) + 2;
    gated.engine->m_nBeatKind = kIsochronicBeat;
    gated.engine->m_nBeatTenths = 20;  // a cycle of 500 ms
    std::vector<double> all;
    for (int step = 0; step < 6; ++step) {
        const auto part = Channel(gated.Mix(7, 1), 0, 1);  // 280 ms: into the shut half
        all.insert(all.end(), part.begin(), part.end());
        gated.engine->m_nBeatTenths = step % 3 == 0 ? 0 : step % 3 == 1 ? 70 : 20;
        if (step == 4) gated.engine->m_nBeatKind = kBinauralBeat;  // another kind is no gate in mono
    }
    EXPECT_LE(LargestStep(all), limit);
    // At the end: open again, as steady as the tone.
    const auto tail = Channel(gated.Mix(25, 1), 0, 1);
    double loudest = 0;
    for (std::size_t n = tail.size() / 2; n < tail.size(); ++n) loudest = std::max(loudest, std::fabs(tail[n]));
    EXPECT_GT(loudest, 4900);
}

}  // namespace tonarium
