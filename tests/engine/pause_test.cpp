// The engine's pause and its rest in silence, playing through the waveOut
// layer on a sound server the test runs by hand: what the server hears, when
// the stream is corked, and that nothing is written while it rests.
#include "engine/DACBuffer.h"
#include "fake_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace tonarium::audio {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int> g_soundingCalls{0};
void CountSoundingCall() { g_soundingCalls.fetch_add(1); }

// Tones, noise and an echo: a mix whose every sample depends on the one
// before, so a lost, repeated or scaled block shows.
void SetScene(OBJ_DACBuffer& e) {
    e.m_nToneLevel[4] = 1000;
    e.m_nToneLevel[0] = 300;
    e.m_nNoiseLevel = 50;
    e.m_nEchoDelayMs = 100;
}

// Everything the panel may write, to show that pause and rest leave it be.
std::vector<double> Record(const OBJ_DACBuffer& e) {
    std::vector<double> r = {static_cast<double>(e.m_nEchoLevel), static_cast<double>(e.m_nEchoDelayMs),
                             static_cast<double>(e.m_nNoiseLevel), static_cast<double>(e.m_nArpLevel),
                             static_cast<double>(e.m_nArpSpeed)};
    for (int i = 0; i < kToneCount; ++i) {
        r.insert(r.end(), {static_cast<double>(e.m_nToneLevel[i]), static_cast<double>(e.m_nArpBoost[i]),
                           static_cast<double>(e.m_nCurLevel[i]), e.m_dFrequency[i], e.m_bArpEnable[i] ? 1.0 : 0.0});
    }
    return r;
}

class EnginePause : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMixerState();
        g_soundingCalls = 0;
        g_pfnSoundingChanged = CountSoundingCall;
        engine->EnumerateDevices();
    }
    void TearDown() override {
        engine->Close();
        g_pfnSoundingChanged = nullptr;
    }

    // Waits until the engine has filled the queue, or (if it `mayRest`)
    // rests with the stream corked, then lets the server hear one block:
    // empty when corked.
    std::vector<std::int16_t> PlayBlock(bool mayRest = true) {
        auto waiting = [&] { return engine->m_nQueued.load() < kBlockCount && !(mayRest && fake.Corked()); };
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (waiting() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
        EXPECT_FALSE(waiting()) << "the engine neither mixes nor rests";
        return fake.Play(kBlockSamples);
    }

    // Plays blocks into `heard` until the engine rests; false if it never does.
    bool PlayUntilRest(std::vector<std::int16_t>& heard, int maxBlocks) {
        for (int b = 0; b < maxBlocks; ++b) {
            const auto block = PlayBlock();
            if (block.empty()) return true;
            heard.insert(heard.end(), block.begin(), block.end());
        }
        return false;
    }

    // The engine writes nothing at all for a stretch of real time.
    void ExpectNothingWritten(const char* why) {
        const int writes = fake.Writes();
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(fake.Writes(), writes) << why;
        EXPECT_TRUE(fake.Corked()) << why;
    }

    FakeServer fake;
    std::unique_ptr<OBJ_DACBuffer> engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
};

// The largest step from one sample to the next.
int LargestStep(const std::int16_t* v, std::size_t n) {
    int step = 0;
    for (std::size_t i = 1; i < n; ++i) step = std::max(step, std::abs(v[i] - v[i - 1]));
    return step;
}

// The loudest sample of each stretch of `window` samples.
std::vector<int> Envelope(const std::int16_t* v, std::size_t n, std::size_t window) {
    std::vector<int> peaks;
    for (std::size_t i = 0; i + window <= n; i += window) {
        int peak = 0;
        for (std::size_t k = i; k < i + window; ++k) peak = std::max(peak, std::abs(static_cast<int>(v[k])));
        peaks.push_back(peak);
    }
    return peaks;
}

TEST_F(EnginePause, PauseGlidesAwayAndRestsTheDevicePlayGlidesTheSameMixBack) {
    // The mix as it goes on unpaused, from a state of its own.
    constexpr int kBlocks = 40;
    std::vector<std::int16_t> mix(kBlocks * kBlockSamples);
    {
        auto reference = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::Detached{});
        SetScene(*reference);
        MixerState state;
        NoiseGenerator noise;
        for (int b = 0; b < kBlocks; ++b) MixBlock(*reference, state, &mix[b * kBlockSamples], noise);
    }

    SetScene(*engine);
    ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
    std::vector<std::int16_t> heard;
    for (int b = 0; b < 10; ++b) {
        const auto block = PlayBlock();
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // Once the queue is full, the next block the engine mixes is the first to
    // glide, behind what the server holds.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (engine->m_nQueued.load() < kBlockCount && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(engine->m_nQueued.load(), kBlockCount);
    const std::size_t glideStart = heard.size() + fake.Pending();
    const auto before = Record(*engine);
    engine->Pause();
    EXPECT_TRUE(engine->IsPaused());
    EXPECT_FALSE(engine->IsSounding());
    EXPECT_GE(g_soundingCalls.load(), 1);
    engine->Pause();  // a second Pause does nothing

    ASSERT_TRUE(PlayUntilRest(heard, 30)) << "the device never paused";
    ASSERT_GE(heard.size(), glideStart + kPauseGlideSamples);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + glideStart, mix.begin())) << "what was queued plays as mixed";
    // The glide: within 300 ms the envelope falls to 0 and never rises, in
    // steps no larger than the unpaused mix takes.
    const auto envelope = Envelope(&heard[glideStart], kPauseGlideSamples, 441);
    EXPECT_GT(envelope.front(), 1000);
    EXPECT_TRUE(std::is_sorted(envelope.rbegin(), envelope.rend())) << "the envelope only falls";
    // (Give or take the gain's own step on the loudest sample, and rounding.)
    EXPECT_LE(LargestStep(&heard[glideStart], heard.size() - glideStart),
              LargestStep(&mix[glideStart], kPauseGlideSamples) + 3);
    EXPECT_TRUE(
        std::all_of(heard.begin() + glideStart + kPauseGlideSamples, heard.end(), [](auto v) { return v == 0; }));
    // The silent blocks behind the glide are all the server plays before the pause.
    EXPECT_LE(heard.size(), glideStart + kPauseGlideSamples + kBlockCount * kBlockSamples)
        << "paused within the silent blocks queued";
    ExpectNothingWritten("a paused engine rests");
    EXPECT_EQ(engine->m_nQueued.load(), kBlockCount - 1) << "the silent blocks stay queued";

    const int callsBeforePlay = g_soundingCalls.load();
    engine->Play();
    EXPECT_FALSE(engine->IsPaused());
    EXPECT_GT(g_soundingCalls.load(), callsBeforePlay);
    // Back at once, with the mix picked up where the glide left it (the
    // silent blocks the device held were never heard), under a rising gain.
    const std::size_t resumedAt = heard.size();
    const std::size_t mixAt = (glideStart + kPauseGlideSamples + kBlockSamples - 1) / kBlockSamples * kBlockSamples;
    for (int b = 0; b < 10; ++b) {
        const auto block = PlayBlock(false);
        ASSERT_FALSE(block.empty());
        heard.insert(heard.end(), block.begin(), block.end());
    }
    for (std::size_t k = 0; resumedAt + k < heard.size(); ++k) {
        const int gain = std::min<int>(static_cast<int>(k) + 1, kPauseGlideSamples);
        ASSERT_EQ(heard[resumedAt + k], mix[mixAt + k] * gain / kPauseGlideSamples) << "sample " << k << " after Play";
    }
    EXPECT_TRUE(engine->IsSounding());
    EXPECT_EQ(Record(*engine), before) << "pause and play leave the record as it was";
    EXPECT_EQ(waveOutGetUnderruns(engine->m_hWaveOut), 0u) << "a pause is no gap";
    engine->Play();  // a second Play does nothing
    EXPECT_FALSE(engine->IsPaused());
}

// With every level at 0, the engine rests once the echo line is all 0 and
// not before, and the first level written plays again at once.
TEST_F(EnginePause, RestsWhenTheEchoDiesAwayAndWakesForTheNextSound) {
    engine->m_nToneLevel[4] = 1000;
    engine->m_nEchoDelayMs = 1000;  // a second of silence between repeats
    ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
    std::vector<std::int16_t> heard;
    for (int b = 0; b < 5; ++b) {
        const auto block = PlayBlock();
        heard.insert(heard.end(), block.begin(), block.end());
    }
    engine->m_nToneLevel[4] = 0;  // Zero
    engine->Wake();
    ASSERT_TRUE(PlayUntilRest(heard, 1000)) << "the engine never rested";

    // It rested 3 s after the last sound (the queue a block or two either
    // side), not within the silences between the echo's repeats.
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [](auto v) { return v != 0; });
    const auto quiet = static_cast<int>(last - heard.rbegin());
    EXPECT_GT(heard.size(), 5u * kSampleRate) << "the echo's repeats were heard";
    EXPECT_GE(quiet, kEchoLineSamples - 2 * kBlockSamples);
    EXPECT_LE(quiet, kEchoLineSamples + 3 * kBlockSamples);
    EXPECT_TRUE(std::all_of(engine->m_EchoLine, engine->m_EchoLine + kEchoLineSamples, [](auto v) { return v == 0; }));
    EXPECT_FALSE(engine->IsSounding());
    EXPECT_FALSE(engine->IsPaused());
    EXPECT_GE(g_soundingCalls.load(), 1);
    ExpectNothingWritten("a silent engine rests");

    // Changes that cannot sound leave it resting.
    const int calls = g_soundingCalls.load();
    engine->m_nEchoLevel = 1000;
    engine->m_nEchoDelayMs = 3000;
    engine->m_nNoiseLevel = 2;
    engine->m_dFrequency[3] = 880;
    engine->Wake();
    ExpectNothingWritten("nothing sounds");
    EXPECT_FALSE(engine->IsSounding());
    EXPECT_EQ(g_soundingCalls.load(), calls);

    // A level: the engine plays it from the next block, with none of the
    // silence it had queued ahead of it.
    const int flushes = fake.Flushes();
    engine->m_nToneLevel[2] = 800;
    engine->Wake();
    const auto block = PlayBlock(false);
    ASSERT_EQ(block.size(), static_cast<std::size_t>(kBlockSamples));
    EXPECT_GT(*std::max_element(block.begin(), block.begin() + 100), 0) << "the tone starts the first block heard";
    EXPECT_EQ(fake.Flushes(), flushes + 1);
    EXPECT_TRUE(engine->IsSounding());
    EXPECT_GT(g_soundingCalls.load(), calls);
    EXPECT_EQ(waveOutGetUnderruns(engine->m_hWaveOut), 0u) << "a rest is no gap";
}

// Paused while resting in silence, the engine stays at rest whatever is
// written, and Play glides the new sound in.
TEST_F(EnginePause, APauseWhileRestingHoldsTheNextSoundUntilPlay) {
    ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
    std::vector<std::int16_t> heard;
    ASSERT_TRUE(PlayUntilRest(heard, 200));
    engine->Pause();
    engine->m_nToneLevel[4] = 1000;
    engine->Wake();
    ExpectNothingWritten("paused");
    EXPECT_FALSE(engine->IsSounding());

    engine->Play();
    auto first = PlayBlock(false);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kBlockSamples));
    for (int b = 0; b < 7; ++b) {
        const auto block = PlayBlock(false);
        first.insert(first.end(), block.begin(), block.end());
    }
    // The tone alone reaches its level in 1000 samples; under the glide it
    // takes the whole 300 ms.
    const auto envelope = Envelope(first.data(), kPauseGlideSamples, 1323);
    EXPECT_TRUE(std::is_sorted(envelope.begin(), envelope.end())) << "the envelope only rises";
    EXPECT_LT(envelope[1], envelope.back() / 3);
    EXPECT_TRUE(engine->IsSounding());
}

// A block plan (a timeline's) wakes an engine resting in silence, keeps it
// mixing the silence its change may end, sets the block it means to, stops
// with the sound while paused, and once it ends the engine may rest again.
TEST_F(EnginePause, ABlockPlanKeepsItsClockWithTheBlocksHeard) {
    ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
    std::vector<std::int16_t> heard;
    ASSERT_TRUE(PlayUntilRest(heard, 200));

    constexpr int kToneAt = 20, kEndAt = 60;
    std::atomic<int> calls{0};
    engine->SetBlockPlan([&](ToneRecord& e) {
        const int block = calls.fetch_add(1);
        if (block == kToneAt) e.m_nToneLevel[4] = 800;
        return block < kEndAt;
    });
    EXPECT_TRUE(engine->HasBlockPlan());
    heard.clear();
    for (int b = 0; b < 30; ++b) {
        const auto block = PlayBlock(false);
        ASSERT_FALSE(block.empty()) << "rested in silence under a plan, block " << b;
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // Every block heard came through the plan, so the tone starts with the
    // block it set.
    const auto first = std::find_if(heard.begin(), heard.end(), [](auto v) { return v != 0; });
    ASSERT_NE(first, heard.end());
    EXPECT_EQ((first - heard.begin()) / kBlockSamples, kToneAt);
    EXPECT_LE((first - heard.begin()) % kBlockSamples, 2) << "from the block's first samples";

    // Paused in silence, the plan's clock stops with the sound.
    engine->Pause();
    ASSERT_TRUE(PlayUntilRest(heard, 30)) << "a paused engine rests under a plan";
    const int pausedAt = calls.load();
    ExpectNothingWritten("paused under a plan");
    EXPECT_EQ(calls.load(), pausedAt);
    engine->Play();
    for (int b = 0; b < 40; ++b) ASSERT_FALSE(PlayBlock(false).empty());
    EXPECT_GT(calls.load(), kEndAt);
    EXPECT_FALSE(engine->HasBlockPlan()) << "dropped once it said it had ended";

    // Dropped, it is called no more; an empty plan removes one at once.
    const int ended = calls.load();
    engine->m_nToneLevel[4] = 0;
    ASSERT_TRUE(PlayUntilRest(heard, 200)) << "without a plan, the engine rests in silence again";
    EXPECT_EQ(calls.load(), ended);
    // (Set, it may wake the device for a few silent blocks before it goes.)
    engine->SetBlockPlan([&](ToneRecord&) { return calls.fetch_add(1), true; });
    engine->SetBlockPlan({});
    const int removed = calls.load();
    EXPECT_FALSE(engine->HasBlockPlan());
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(PlayUntilRest(heard, 200));
    EXPECT_EQ(calls.load(), removed) << "a plan removed runs no more";
}

TEST_F(EnginePause, CloseIsPromptWhilePausedOrResting) {
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "resting in silence");
        ResetMixerState();
        engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        engine->EnumerateDevices();
        if (pause) SetScene(*engine);
        ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
        if (pause) engine->Pause();
        std::vector<std::int16_t> heard;
        ASSERT_TRUE(PlayUntilRest(heard, 200));
        EXPECT_EQ(waveOutGetUnderruns(engine->m_hWaveOut), 0u);
        // A rest that missed Close's wake would sleep for ever; a second
        // tells that from a loaded machine's slow start of the thread.
        const auto start = Clock::now();
        engine->Close();
        EXPECT_LT(Clock::now() - start, milliseconds(1000));
        EXPECT_FALSE(engine->m_bRunning.load());
        EXPECT_EQ(engine->m_hWaveOut, nullptr);
        EXPECT_EQ(engine->m_nQueued.load(), 0);
    }
}

}  // namespace

}  // namespace tonarium::audio
