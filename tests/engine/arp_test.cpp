#include "engine/DACBuffer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class Arp : public ::testing::Test {
protected:
    void SetUp() override { ResetArpChooser(); }
    void Enable(std::initializer_list<int> tones) {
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
    Picks(47);
    EXPECT_EQ(g_uArpSeqCur, 512559680u);
    EXPECT_EQ(NextArpTone(*e), 5);
}

TEST_F(Arp, BoostMovesWithThePickAndStopsWithNoTone) {
    e->m_nArpLevel = 220;
    EXPECT_EQ(NextArpTone(*e), 4);  // default set
    EXPECT_EQ(e->m_nArpBoost[4], 220);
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

}  // namespace
