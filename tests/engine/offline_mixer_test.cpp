// The offline mixer against a render on the playing engine's state, and beside
// a playing engine, in turn and on a thread of its own.
#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/OfflineMixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tonarium {

namespace {

std::int64_t BlockStartMs(std::int64_t block) { return block * 1000 * kBlockSamples / kSampleRate; }

// A scene, and a change made to it once `changeAt` blocks have been mixed.
struct Scene {
    const char* name;
    std::function<void(ToneRecord&)> set;
    int changeAt = -1;
    std::function<void(ToneRecord&)> change = nullptr;
};

// Tones, noise, an echo that wraps the line within the render, and an
// arpeggio over four tones that ticks several times a block.
void Busy(ToneRecord& e) {
    for (int i = 0; i < kToneCount; ++i) {
        e.m_nToneLevel[i] = i % 3 == 0 ? 0 : 60 * i;
        e.m_bArpEnable[i] = i >= 2 && i <= 5;
    }
    e.m_dFrequency[8] = 17000;
    e.m_nNoiseLevel = 300;
    e.m_nEchoLevel = 700;
    e.m_nEchoDelayMs = 1500;
    e.m_nArpLevel = 900;
    e.m_nArpSpeed = 1000;
}

const Scene kScenes[] = {
    {"defaults", [](ToneRecord&) {}},
    {"tones, noise, echo, fast arpeggio", Busy},
    {"slow arpeggio, echo shorter than a block",
     [](ToneRecord& e) {
         e.m_nArpSpeed = 0;
         e.m_nEchoDelayMs = 7;
         e.m_nNoiseLevel = 40;
     }},
    // The period stays the one the first block saw; the levels are heard at once.
    {"speed and levels changed midway", Busy, 90,
     [](ToneRecord& e) {
         e.m_nArpSpeed = 500;
         e.m_nToneLevel[1] = 1000;
         e.m_nNoiseLevel = 0;
         e.m_nEchoDelayMs = 200;
     }},
};

// The render as tonarium-cli has made it on the playing engine: a fresh
// record, the global state reset, the arpeggio clock made after the scene.
std::vector<std::int16_t> RenderOnTheGlobals(const Scene& scene, int blocks) {
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    scene.set(*engine);
    ResetMixerState();
    ResetArpChooser();
    NoiseGenerator noise;
    ArpClock arp(*engine, g_liveArpChooser);
    std::vector<std::int16_t> out(static_cast<std::size_t>(blocks) * kBlockSamples);
    for (int b = 0; b < blocks; ++b) {
        if (b == scene.changeAt) scene.change(*engine);
        arp.RunUntil(BlockStartMs(b));
        MixBlock(*engine, &out[b * kBlockSamples], noise);
    }
    return out;
}

std::vector<std::int16_t> RenderOffline(const Scene& scene, int blocks) {
    OfflineMixer mixer;
    scene.set(mixer.Engine());
    std::vector<std::int16_t> out(static_cast<std::size_t>(blocks) * kBlockSamples);
    for (int b = 0; b < blocks; ++b) {
        if (b == scene.changeAt) scene.change(mixer.Engine());
        mixer.MixNextBlock(&out[b * kBlockSamples]);
    }
    return out;
}

// Ten seconds: past the echo line's length, so both its positions wrap.
constexpr int kRenderBlocks = 250;

TEST(OfflineMixer, MixesAsARenderOnAFreshEngine) {
    for (const Scene& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        const auto want = RenderOnTheGlobals(scene, kRenderBlocks);
        // Globals left mid-play by the render above must not leak in.
        const auto got = RenderOffline(scene, kRenderBlocks);
        for (int b = 0; b < kRenderBlocks; ++b) {
            const auto at = static_cast<std::ptrdiff_t>(b) * kBlockSamples;
            ASSERT_TRUE(std::equal(got.begin() + at, got.begin() + at + kBlockSamples, want.begin() + at))
                << "block " << b;
        }
    }
}

// What the playing engine shows after a block: its samples and all the state
// it carries to the next.
struct LiveBlock {
    std::vector<std::int16_t> samples;
    std::vector<std::uint64_t> phaseBits, incBits;
    int echoReadPos, echoWritePos, lastEchoDelayMs;
    bool resetPhases;
    std::uint32_t seqPrev, seqCur;
    int lastTone;
    bool operator==(const LiveBlock&) const = default;
};

LiveBlock Snapshot(const std::int16_t* samples) {
    LiveBlock s{{samples, samples + kBlockSamples},
                {},
                {},
                g_nEchoReadPos,
                g_nEchoWritePos,
                g_nLastEchoDelayMs,
                g_bResetPhases,
                g_uArpSeqPrev,
                g_uArpSeqCur,
                g_nArpLastTone};
    for (int i = 0; i < kToneCount; ++i) {
        s.phaseBits.push_back(std::bit_cast<std::uint64_t>(g_dPhase[i]));
        s.incBits.push_back(std::bit_cast<std::uint64_t>(g_dPhaseInc[i]));
    }
    return s;
}

// The playing engine on the globals, its arpeggio stepped as the panel's
// timer would; `between(b)` runs after each block b.
std::vector<LiveBlock> PlayLive(int blocks, const std::function<void(int)>& between) {
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    Busy(*engine);
    engine->m_nEchoDelayMs = 120;
    ResetMixerState();
    ResetArpChooser();
    NoiseGenerator noise;
    ArpClock arp(*engine, g_liveArpChooser);
    std::vector<LiveBlock> played;
    std::int16_t block[kBlockSamples];
    for (int b = 0; b < blocks; ++b) {
        arp.RunUntil(BlockStartMs(b));
        MixBlock(*engine, block, noise);
        played.push_back(Snapshot(block));
        between(b);
        EXPECT_EQ(g_pDACBuffer, engine.get()) << "the mixing thread would play another record";
    }
    return played;
}

TEST(OfflineMixer, LeavesThePlayingEngineAsItWas) {
    constexpr int kBlocks = 120;
    const auto alone = PlayLive(kBlocks, [](int) {});

    // Made midway, so that a constructor that resets the globals shows too;
    // its own scene differs in every setting the mixer carries state for.
    std::unique_ptr<OfflineMixer> offline;
    std::int16_t out[kBlockSamples];
    const auto beside = PlayLive(kBlocks, [&](int b) {
        if (b == 5) {
            offline = std::make_unique<OfflineMixer>();
            ToneRecord& e = offline->Engine();
            for (int i = 0; i < kToneCount; ++i) e.m_nToneLevel[i] = 500;
            e.m_nNoiseLevel = 900;
            e.m_nEchoDelayMs = 40;
            e.m_nArpSpeed = 990;
        }
        if (offline) {
            offline->MixNextBlock(out);
            offline->MixNextBlock(out);
        }
    });
    ASSERT_EQ(beside.size(), alone.size());
    for (int b = 0; b < kBlocks; ++b) ASSERT_TRUE(beside[b] == alone[b]) << "block " << b;
}

// Under ThreadSanitizer this shows any state the two still share.
TEST(OfflineMixer, MixesOnAThreadOfItsOwnBesideThePlayingEngine) {
    constexpr int kBlocks = 150;
    const Scene& scene = kScenes[1];
    const auto offlineAlone = RenderOffline(scene, kBlocks);
    const auto liveAlone = PlayLive(kBlocks, [](int) {});

    // Each waits for the other to be under way, so the two mix at once.
    std::atomic<bool> liveStarted{false};
    std::atomic<int> offlineBlocks{0};
    std::vector<std::int16_t> offlineBeside(offlineAlone.size());
    std::thread worker([&] {
        while (!liveStarted.load()) std::this_thread::yield();
        OfflineMixer mixer;
        scene.set(mixer.Engine());
        for (int b = 0; b < kBlocks; ++b) {
            mixer.MixNextBlock(&offlineBeside[b * kBlockSamples]);
            offlineBlocks.fetch_add(1);
        }
    });
    const auto liveBeside = PlayLive(kBlocks, [&](int b) {
        if (b == 0) liveStarted = true;
        if (b == 10)
            while (offlineBlocks.load() == 0) std::this_thread::yield();
    });
    worker.join();

    EXPECT_TRUE(offlineBeside == offlineAlone);
    ASSERT_EQ(liveBeside.size(), liveAlone.size());
    for (int b = 0; b < kBlocks; ++b) ASSERT_TRUE(liveBeside[b] == liveAlone[b]) << "block " << b;
}

}  // namespace

}  // namespace tonarium
