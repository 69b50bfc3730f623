/*
 * Checks the arpeggio from the choice of a tone to the time of each step, and the engine's default
 * frequencies. NextArpTone picks among the enabled tones and moves the boost to its pick; ArpClock
 * makes those steps at fixed times. The walk behind the picks lives in the globals g_uArpSeqPrev
 * and g_uArpSeqCur, not in the engine, so a test must reset it before it counts picks.
 */
#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/Scales.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace tonarium {

namespace {

class Arp : public ::testing::Test {
protected:
    // Each test gets a new engine from the fixture, but the walk is global and would go on from
    // the test before.
    void SetUp() override { ResetArpChooser(); }
    void Enable(std::initializer_list<int> tones) {
        // Clears the default set too, so Enable({}) leaves no tone at all.
        for (int i = 0; i < kToneCount; ++i) e->m_bArpEnable[i] = false;
        for (int t : tones) e->m_bArpEnable[t] = true;
    }
    std::vector<int> Picks(int count) {
        std::vector<int> picks;
        for (int i = 0; i < count; ++i) picks.push_back(NextArpTone(*e));
        return picks;
    }
    std::unique_ptr<OBJ_DACBuffer> e = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
};

TEST_F(Arp, PicksFollowTheWorkedExamples) {
    // The first two rows follow the Fibonacci numbers, taken modulo the count of enabled tones as
    // an index into them. With tones 3 to 7 the fifth term, 5, gives index 0, tone 3; with all
    // nine the seventh, 13, gives tone 4. The row of four differs: its second pick is 2, where 1
    // modulo 4 would give 1.
    const struct {
        std::initializer_list<int> enabled;
        std::vector<int> picks;
    } cases[] = {
        {{3, 4, 5, 6, 7}, {4, 4, 5, 6, 3, 6, 6, 4, 7, 3, 7, 7}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 2, 3, 5, 8, 4, 3, 7, 1, 8, 0}},
        {{0, 1, 2, 3}, {1, 2, 3, 3, 3, 2, 3, 2, 1, 1, 3, 0}},
    };
    for (const auto& c : cases) {
        ResetArpChooser();
        Enable(c.enabled);
        EXPECT_EQ(Picks(12), c.picks);
    }
}

TEST_F(Arp, TermsWrapModuloTwoToThe32) {
    Enable({0, 1, 2, 3, 4, 5, 6, 7, 8});
    // The 48th term, 4807526976, is the first past 32 bits and wraps to 512559680. That is 5
    // modulo 9, while the unwrapped term would pick tone 0.
    Picks(47);
    EXPECT_EQ(g_uArpSeqCur, 512559680u);
    EXPECT_EQ(NextArpTone(*e), 5);
}

TEST_F(Arp, BoostMovesWithThePickAndStopsWithNoTone) {
    e->m_nArpLevel = 220;
    EXPECT_EQ(NextArpTone(*e), 4);  // default set
    EXPECT_EQ(e->m_nArpBoost[4], 220);
    // A new level reaches the boost at the next pick, even when the pick stays on the same tone.
    e->m_nArpLevel = 400;
    EXPECT_EQ(NextArpTone(*e), 4);
    EXPECT_EQ(e->m_nArpBoost[4], 400);
    EXPECT_EQ(NextArpTone(*e), 5);
    EXPECT_EQ(e->m_nArpBoost[4], 0);
    EXPECT_EQ(e->m_nArpBoost[5], 400);

    Enable({});
    const auto seq = g_uArpSeqCur;
    EXPECT_EQ(NextArpTone(*e), -1);
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_nArpBoost[i], 0);
    EXPECT_EQ(g_uArpSeqCur, seq) << "the walk stands still while nothing is enabled";

    Enable({2});
    EXPECT_EQ(Picks(3), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(e->m_nArpBoost[2], 400);
}

// The chooser's walk after `steps` picks from a fresh start, with e's tones.
std::pair<std::uint32_t, std::uint32_t> WalkAfter(OBJ_DACBuffer& e, int steps) {
    ResetArpChooser();
    for (int i = 0; i < steps; ++i) NextArpTone(e);
    // Both terms are kept because the current one is 1 after no pick and after one pick alike.
    const std::pair walk{g_uArpSeqPrev, g_uArpSeqCur};
    // Leaves a fresh walk for the clock that the caller starts next.
    ResetArpChooser();
    return walk;
}

// The panel's window timer is asked for the request and fires no faster than
// the floor; render and play tick at the period. All three must agree.
TEST(ArpTiming, PeriodFollowsTheSpeedDownToTheTimerFloor) {
    // The request is 1000 less the speed, and the period is the same but at least 10: speed 995
    // asks for 5 and gets 10.
    const struct {
        int speed, request, period;
    } cases[] = {{0, 1000, 1000}, {750, 250, 250}, {989, 11, 11}, {990, 10, 10}, {995, 5, 10}, {1000, 0, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(ArpTimerRequestMs(c.speed), c.request) << c.speed;
        EXPECT_EQ(ArpPeriodMs(c.speed), c.period) << c.speed;
    }
}

TEST_F(Arp, ClockStepsOnceForEveryTickAtOrBeforeNow) {
    // Ticks fall on multiples of the period, and time 0 is none. At speed 750, going from 500 to
    // 1760 ms makes the five ticks from 750 to 1750 in one call, and the next is due at 2000, not
    // 250 ms after the call.
    const struct {
        int speed;
        std::vector<std::int64_t> nowMs;
        std::vector<int> steps;  // after each RunUntil, counted from the start
    } cases[] = {
        {750, {0, 249, 250, 250, 499, 500, 1760}, {0, 0, 1, 1, 1, 2, 7}},
        {0, {999, 1000, 2999}, {0, 1, 2}},
        {989, {10, 11, 110}, {0, 1, 10}},
        {995, {9, 10, 100}, {0, 1, 10}},
        {1000, {9, 10, 100, 105}, {0, 1, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        e->m_nArpSpeed = c.speed;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
        // Must come before the clock runs, since WalkAfter moves and resets the same global walk.
        for (int n : c.steps) expected.push_back(WalkAfter(*e, n));
        ArpClock clock(*e, g_liveArpChooser);
        for (std::size_t k = 0; k < c.nowMs.size(); ++k) {
            clock.RunUntil(c.nowMs[k]);
            EXPECT_EQ(std::pair(g_uArpSeqPrev, g_uArpSeqCur), expected[k]) << "at " << c.nowMs[k] << " ms";
            // Play sleeps until this.
            EXPECT_EQ(clock.NextTickMs(), (c.steps[k] + 1) * ArpPeriodMs(c.speed)) << "at " << c.nowMs[k] << " ms";
        }
    }
}

TEST(EngineDefaults, FrequenciesAreTheDefaultScaleRow) {
    auto e = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    // Overwrites what the constructor set, so that only SetDefaults can make the comparison hold.
    for (auto& f : e->m_dFrequency) f = 1.0;
    e->SetDefaults();
    EXPECT_STREQ(kScaleTable[kDefaultScaleRow].name, "[7] ... Earthly Scale");
    for (int i = 0; i < kToneCount; ++i) EXPECT_EQ(e->m_dFrequency[i], kScaleTable[kDefaultScaleRow].frequency[i]);
}

}  // namespace

}  // namespace tonarium
