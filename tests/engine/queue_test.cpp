// The waveOut layer's queue contract, and the engine playing through it, on a
// sound server that the test runs by hand.
#include "engine/DACBuffer.h"
#include "fake_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tonarium::audio {

namespace {

struct Event {
    UINT message;
    WAVEHDR* header;
};
std::vector<Event> g_events;
void CALLBACK Record(HWAVEOUT, UINT msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
    g_events.push_back({msg, reinterpret_cast<WAVEHDR*>(p1)});
}

WAVEFORMATEX PcmFormat(WORD channels = 1) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = 44100;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = 44100 * f.nBlockAlign;
    f.wBitsPerSample = 16;
    return f;
}

class WaveOutQueue : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        const WAVEFORMATEX f = PcmFormat();
        ASSERT_EQ(waveOutOpen(&dev, 0, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        for (int b = 0; b < 3; ++b) {
            data[b].assign(100, static_cast<std::int16_t>(b + 1));
            hdr[b] = WAVEHDR{};
            hdr[b].lpData = reinterpret_cast<LPSTR>(data[b].data());
            hdr[b].dwBufferLength = 200;
            ASSERT_EQ(waveOutPrepareHeader(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    void TearDown() override {
        if (dev) {
            waveOutReset(dev);
            waveOutClose(dev);
        }
    }
    std::vector<WAVEHDR*> Done() const {
        std::vector<WAVEHDR*> done;
        for (const Event& e : g_events)
            if (e.message == WOM_DONE) done.push_back(e.header);
        return done;
    }

    FakeServer fake;
    HWAVEOUT dev = nullptr;
    std::vector<std::int16_t> data[3];
    WAVEHDR hdr[3];
};

TEST_F(WaveOutQueue, PlaysBlocksInOrderAndReportsEachDoneOnce) {
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].message, WOM_OPEN);
    fake.Play(10);
    EXPECT_EQ(waveOutGetUnderruns(dev), 0u) << "silence before the first block is no gap";

    for (auto& h : hdr) ASSERT_EQ(waveOutWrite(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(Done().empty());
    std::vector<std::int16_t> played;
    while (played.size() < 370) {  // plays that straddle block ends
        const auto chunk = fake.Play(37);
        played.insert(played.end(), chunk.begin(), chunk.end());
        // A block is never done before it has been heard to its end.
        EXPECT_LE(Done().size(), played.size() / 100) << played.size();
    }
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], i < 300 ? static_cast<std::int16_t>(i / 100 + 1) : 0) << "sample " << i;
    EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]}));
    for (auto& h : hdr) EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(waveOutGetUnderruns(dev), 1u) << "one gap, counted once by the queue and the server";

    // A block that came back may be written again.
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Play(100), data[1]);
    EXPECT_EQ(Done().size(), 4u);
}

TEST_F(WaveOutQueue, ResetAndCloseNeverWaitOnTheServer) {
    for (const auto mode : {FakeServer::Mode::Up, FakeServer::Mode::Frozen, FakeServer::Mode::Down}) {
        SCOPED_TRACE(static_cast<int>(mode));
        g_events.clear();
        fake.SetMode(FakeServer::Mode::Up);
        for (auto& h : hdr) ASSERT_EQ(waveOutWrite(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        fake.Play(50);  // block 0 half played
        fake.SetMode(mode);
        EXPECT_EQ(waveOutClose(dev), WAVERR_STILLPLAYING);
        EXPECT_EQ(waveOutUnprepareHeader(dev, &hdr[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
        EXPECT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

        const auto gaps = waveOutGetUnderruns(dev);
        EXPECT_EQ(gaps, mode == FakeServer::Mode::Down ? 1u : 0u) << "losing the server is a gap";
        ASSERT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
        EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]})) << "every block back at once";
        EXPECT_EQ(waveOutGetUnderruns(dev), gaps) << "a reset is no gap";
    }
    fake.SetMode(FakeServer::Mode::Up);
    ASSERT_EQ(waveOutWrite(dev, &hdr[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Play(100), data[2]) << "the device plays again after a reset";

    for (auto& h : hdr) EXPECT_EQ(waveOutUnprepareHeader(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    fake.SetMode(FakeServer::Mode::Frozen);
    const int closes = fake.closes;
    ASSERT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    dev = nullptr;
    EXPECT_EQ(g_events.back().message, WOM_CLOSE);
    EXPECT_EQ(fake.closes, closes + 1);
}

TEST_F(WaveOutQueue, WithoutTheServerBlocksPlayOutByTheClockUntilItComesBack) {
    constexpr std::int64_t kBlockUs = 100 * 1000000 / 44100;  // 2267 us
    for (auto& h : hdr) ASSERT_EQ(waveOutWrite(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    fake.Play(50);
    fake.SetMode(FakeServer::Mode::Down);
    EXPECT_TRUE(Done().empty());
    fake.Advance(kBlockUs - 100);
    EXPECT_TRUE(Done().empty()) << "not before a block's time";
    fake.Advance(100);
    EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0]}));
    fake.Advance(2 * kBlockUs);
    EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]}));

    // Blocks written meanwhile keep the real-time pace.
    ASSERT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    fake.Advance(kBlockUs / 2);
    EXPECT_EQ(Done().size(), 3u);
    fake.Advance(kBlockUs / 2 + 1);
    EXPECT_EQ(Done().size(), 4u);

    // The server is tried about once a second, and the next stream plays
    // what is written from then on.
    const int attempts = fake.opens;
    fake.Advance(3500000);
    EXPECT_GE(fake.opens - attempts, 3);
    EXPECT_LE(fake.opens - attempts, 4);
    fake.SetMode(FakeServer::Mode::Up);
    fake.Advance(1000000);
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Play(100), data[1]);
    EXPECT_EQ(Done().size(), 5u);
    const auto offline = waveOutGetOfflineMs(dev);
    EXPECT_GE(offline, 3500u + 2 * kBlockUs / 1000);
    EXPECT_LE(offline, 5000u);
}

// winmm's pause: playback stops at once, held blocks stay queued and are not
// reported done, later writes queue behind them, and restart goes on.
TEST_F(WaveOutQueue, PauseCorksTheStreamAndHoldsEveryBlockUntilRestart) {
    ASSERT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    auto heard = fake.Play(50);
    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    EXPECT_TRUE(fake.Corked());
    EXPECT_EQ(waveOutPause(dev), MMSYSERR_NOERROR) << "a second pause does nothing";
    ASSERT_EQ(waveOutWrite(dev, &hdr[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(fake.Play(100).empty()) << "nothing plays";
    EXPECT_TRUE(Done().empty());
    EXPECT_EQ(waveOutClose(dev), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    EXPECT_FALSE(fake.Corked());
    EXPECT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR) << "a second restart does nothing";
    const auto rest = fake.Play(250);
    heard.insert(heard.end(), rest.begin(), rest.end());
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<std::int16_t>(i / 100 + 1)) << "sample " << i;
    EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]}));
    EXPECT_EQ(fake.opens, 1) << "the same stream throughout";
}

// A reset while paused hands every block back at once and flushes the server,
// but keeps the stream, corked; a block written afterwards is reported done
// when it has been heard, not before.
TEST_F(WaveOutQueue, ResetWhilePausedFlushesAndKeepsTheStream) {
    for (auto& h : hdr) ASSERT_EQ(waveOutWrite(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    fake.Play(150);
    ASSERT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0]}));
    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
    EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]}));
    EXPECT_EQ(fake.Flushes(), 1);
    EXPECT_EQ(fake.Pending(), 0u) << "the server holds nothing more";
    EXPECT_EQ(fake.closes, 0);
    EXPECT_TRUE(fake.Corked()) << "still paused";

    ASSERT_EQ(waveOutWrite(dev, &hdr[2], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(fake.Play(100).empty());
    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Play(60), std::vector<std::int16_t>(60, 3));
    EXPECT_EQ(Done().size(), 3u) << "not done before it is heard";
    EXPECT_EQ(fake.Play(40), std::vector<std::int16_t>(40, 3));
    EXPECT_EQ(Done().size(), 4u);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(waveOutGetUnderruns(dev), 0u) << "neither the pause nor the reset is a gap";
}

// Paused without a server: no clock, no retries, no timer at all; the stream
// that comes up meanwhile comes up corked; restart takes both up again.
TEST_F(WaveOutQueue, PausedWithoutAServerNothingIsPacedOrTried) {
    for (auto& h : hdr) ASSERT_EQ(waveOutWrite(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    fake.Play(50);
    fake.SetMode(FakeServer::Mode::Frozen);  // the next attempt hangs
    fake.SetMode(FakeServer::Mode::Down);
    fake.SetMode(FakeServer::Mode::Frozen);
    fake.Advance(1000000);  // blocks played out by the clock; one attempt on its way
    ASSERT_EQ(Done().size(), 3u);
    const int attempts = fake.opens;
    const auto gaps = waveOutGetUnderruns(dev);
    ASSERT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);

    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    EXPECT_FALSE(fake.TimerSet());
    const auto offline = waveOutGetOfflineMs(dev);
    fake.Advance(5000000);
    EXPECT_EQ(Done().size(), 3u) << "a held block is not played by the clock";
    EXPECT_EQ(fake.opens, attempts) << "no retries";
    EXPECT_EQ(waveOutGetOfflineMs(dev), offline) << "time paused is not time without a server";
    fake.SetMode(FakeServer::Mode::Up);  // the attempt under way comes up
    EXPECT_TRUE(fake.Corked());
    EXPECT_TRUE(fake.Play(100).empty());
    EXPECT_EQ(Done().size(), 3u);

    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Play(100), data[0]);
    EXPECT_EQ(Done().size(), 4u);

    // Paused and lost again: no gap; restart goes back to the clock and the
    // retries.
    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    fake.SetMode(FakeServer::Mode::Down);
    EXPECT_FALSE(fake.TimerSet());
    fake.Advance(3000000);
    EXPECT_EQ(Done().size(), 4u);
    EXPECT_EQ(waveOutGetUnderruns(dev), gaps) << "no gap for a pause";
    const int before = fake.opens;
    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.opens, before + 1) << "tried at once";
    EXPECT_TRUE(fake.TimerSet());
    fake.Advance(100 * 1000000 / 44100 + 1);
    EXPECT_EQ(Done().size(), 5u) << "paced by the clock again";
}

TEST(WaveOutErrors, RefusesWhatWinmmRefuses) {
    FakeServer fake({"One"});
    WAVEFORMATEX f = PcmFormat();
    HWAVEOUT dev = nullptr;
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveOutOpen(&dev, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    for (const auto mode : {FakeServer::Mode::Frozen, FakeServer::Mode::Down, FakeServer::Mode::Refusing}) {
        fake.SetMode(mode);
        EXPECT_EQ(waveOutOpen(&dev, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
        EXPECT_EQ(dev, nullptr);
    }
    fake.SetMode(FakeServer::Mode::Up);
    ASSERT_EQ(waveOutOpen(&dev, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::int16_t block[4] = {};
    WAVEHDR h{};
    h.lpData = reinterpret_cast<LPSTR>(block);
    h.dwBufferLength = sizeof block;
    EXPECT_EQ(waveOutWrite(dev, &h, sizeof h), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
}

// 16-bit PCM in one channel or two; the stream asked of the server has as
// many, and a buffer of three 40 ms blocks of frames.
TEST(WaveOutFormats, MonoAndStereoOpenWithTheirChannelsAndNothingElse) {
    const struct {
        WORD channels, blockAlign, bits;
        MMRESULT result;
    } cases[] = {
        {1, 2, 16, MMSYSERR_NOERROR}, {2, 4, 16, MMSYSERR_NOERROR}, {3, 6, 16, WAVERR_BADFORMAT},
        {2, 2, 16, WAVERR_BADFORMAT}, {1, 4, 16, WAVERR_BADFORMAT}, {0, 0, 16, WAVERR_BADFORMAT},
        {2, 2, 8, WAVERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, block align " << c.blockAlign);
        FakeServer fake;
        WAVEFORMATEX f = PcmFormat();
        f.nChannels = c.channels;
        f.nBlockAlign = c.blockAlign;
        f.wBitsPerSample = c.bits;
        HWAVEOUT dev = nullptr;
        ASSERT_EQ(waveOutOpen(&dev, 0, &f, 0, 0, CALLBACK_NULL), c.result);
        if (c.result != MMSYSERR_NOERROR) {
            EXPECT_EQ(fake.opens, 0);
            continue;
        }
        EXPECT_EQ(fake.lastChannels, c.channels);
        EXPECT_EQ(fake.lastLatency, 3u * 1764 * c.blockAlign);
        EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    }
}

// A 40 ms block of frames is done after 40 ms whatever the channels: heard
// on the server, or paced by the clock without one; the stream opened again
// carries as many channels.
TEST(WaveOutFormats, ABlockTakesItsFramesTimeOnTheServerAndOnTheClock) {
    constexpr unsigned kFrames = 1764;
    for (const WORD channels : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        g_events.clear();
        FakeServer fake;
        const WAVEFORMATEX f = PcmFormat(channels);
        HWAVEOUT dev = nullptr;
        ASSERT_EQ(waveOutOpen(&dev, 0, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        std::vector<std::int16_t> block(kFrames * channels);
        // Each frame counts up on the left and down on the right.
        for (std::size_t i = 0; i < block.size(); ++i) {
            const int frame = static_cast<int>(i / channels);
            block[i] = static_cast<std::int16_t>(i % channels ? -frame : frame);
        }
        WAVEHDR h{};
        h.lpData = reinterpret_cast<LPSTR>(block.data());
        h.dwBufferLength = static_cast<DWORD>(block.size() * 2);
        ASSERT_EQ(waveOutPrepareHeader(dev, &h, sizeof h), MMSYSERR_NOERROR);
        auto done = [] {
            std::size_t n = 0;
            for (const Event& e : g_events) n += e.message == WOM_DONE;
            return n;
        };

        ASSERT_EQ(waveOutWrite(dev, &h, sizeof h), MMSYSERR_NOERROR);
        auto heard = fake.Play(kFrames - 1);
        EXPECT_EQ(done(), 0u);
        const auto last = fake.Play(1);
        heard.insert(heard.end(), last.begin(), last.end());
        EXPECT_EQ(heard, block) << "the frames as written, channels in place";
        EXPECT_EQ(done(), 1u);

        ASSERT_EQ(waveOutWrite(dev, &h, sizeof h), MMSYSERR_NOERROR);
        fake.SetMode(FakeServer::Mode::Down);
        fake.Advance(40000 - 100);
        EXPECT_EQ(done(), 1u) << "not before 40 ms";
        fake.Advance(100);
        EXPECT_EQ(done(), 2u) << "nor after";

        fake.lastChannels = 0;
        fake.SetMode(FakeServer::Mode::Up);
        fake.Advance(1000000);
        EXPECT_EQ(fake.lastChannels, channels) << "reopened as it was";
        EXPECT_EQ(fake.lastLatency, 3u * kFrames * f.nBlockAlign);
        ASSERT_EQ(waveOutWrite(dev, &h, sizeof h), MMSYSERR_NOERROR);
        EXPECT_EQ(fake.Play(kFrames), block);
        EXPECT_EQ(done(), 3u);
        EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    }
}

// Writes `data` as three equal blocks through `hdr`, as an engine starts.
void QueueThreeBlocks(HWAVEOUT dev, std::vector<std::int16_t>& data, WAVEHDR (&hdr)[3]) {
    const std::size_t frames = data.size() / 3;
    for (std::size_t b = 0; b < 3; ++b) {
        hdr[b] = WAVEHDR{};
        hdr[b].lpData = reinterpret_cast<LPSTR>(&data[b * frames]);
        hdr[b].dwBufferLength = static_cast<DWORD>(frames * 2);
        ASSERT_EQ(waveOutPrepareHeader(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}

// A block comes back once the server has taken all of it and holds too little
// to see its next step through, so the block mixed in its place is queued as
// late as the server allows and a change is heard that much sooner; a server
// that may take again soon after it asks is left a block more. The server
// never runs dry, and is given no more than it asks for, also after a late
// request has shown two steps at once.
TEST(WaveOutRefill, TheNextBlockGoesJustBeforeTheServerNeedsIt) {
    constexpr unsigned kFrames = 1764;
    constexpr std::size_t kMarginFrames = 44100 * 3 / 1000;
    const struct {
        const char* server;
        unsigned step;           // frames taken between two requests
        bool asksAfterEachTake;  // or it may take again soon after asking
        std::size_t buffer;      // bytes it keeps ahead (0: the whole latency asked)
        int lateAt;              // the step whose request comes one step late, or -1
        std::size_t refillBelow;
    } cases[] = {
        {"a graph with a quantum of 1024 frames", 1024, true, 0, -1, 1024 + kMarginFrames},
        {"a sink that takes a block at a time, a buffer of two", kFrames, true, 2 * kFrames * 2, 100,
         kFrames + kMarginFrames},
        {"a sink on a clock of its own", 1024, false, 0, -1, kFrames + kMarginFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        g_events.clear();
        FakeServer fake;
        fake.bufferBytes = c.buffer;
        fake.asksAfterEachTake = c.asksAfterEachTake;
        const std::size_t buffer = c.buffer ? c.buffer : 3 * kFrames * 2;
        const WAVEFORMATEX f = PcmFormat();
        HWAVEOUT dev = nullptr;
        ASSERT_EQ(waveOutOpen(&dev, 0, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        std::vector<std::int16_t> data(3 * kFrames, 1000);
        WAVEHDR hdr[3];
        ASSERT_NO_FATAL_FAILURE(QueueThreeBlocks(dev, data, hdr));
        std::size_t handled = 0, refillMin = SIZE_MAX, refillMax = 0, queuedMax = 0;
        for (int step = 0; step < 200; ++step) {
            const bool late = step == c.lateAt;
            const auto heard = fake.Play(late ? 2 * c.step : c.step);
            ASSERT_TRUE(std::none_of(heard.begin(), heard.end(), [](auto v) { return v == 0; }))
                << "the server ran dry at step " << step;
            // An engine that mixes at once: each block handed back is written
            // again before the server's next step.
            for (; handled < g_events.size(); ++handled) {
                if (g_events[handled].message != WOM_DONE) continue;
                if (!late) {
                    refillMin = std::min(refillMin, fake.Pending());
                    refillMax = std::max(refillMax, fake.Pending());
                }
                ASSERT_EQ(waveOutWrite(dev, g_events[handled].header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            }
            queuedMax = std::max(queuedMax, fake.Pending() * 2);
        }
        EXPECT_LE(refillMax, c.refillBelow) << "refilled sooner than needed";
        EXPECT_GT(refillMin, c.refillBelow - c.step) << "refilled later than needed";
        EXPECT_LE(queuedMax, buffer) << "more than the server asked for";
        EXPECT_EQ(waveOutGetUnderruns(dev), 0u);
        ASSERT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    }
}

// An engine refills from its own thread, woken by the done callback. The
// refill should go out with the request that handed the block back, not
// through a kick that wakes the server's thread a second time.
TEST(WaveOutRefill, ARefillFromTheDoneCallbackGoesOutWithTheRequest) {
    constexpr unsigned kFrames = 1764;
    struct Writer {
        HWAVEOUT dev = nullptr;
        std::atomic<WAVEHDR*> done{nullptr};
        std::atomic<int> handedBack{0}, refills{0};
        std::atomic<bool> stop{false};
        std::thread thread;
        static void CALLBACK Callback(HWAVEOUT, UINT msg, DWORD_PTR self, DWORD_PTR p1, DWORD_PTR) {
            if (msg != WOM_DONE) return;
            auto* w = reinterpret_cast<Writer*>(self);
            ++w->handedBack;
            w->done.store(reinterpret_cast<WAVEHDR*>(p1));
            w->done.notify_one();
        }
        void Start() {
            thread = std::thread([this] {
                for (;;) {
                    done.wait(nullptr);
                    if (stop.load()) return;
                    if (WAVEHDR* h = done.exchange(nullptr); h && waveOutWrite(dev, h, sizeof(WAVEHDR)) == 0) ++refills;
                }
            });
        }
        void Stop() {
            stop.store(true);
            done.store(reinterpret_cast<WAVEHDR*>(1));
            done.notify_one();
            if (thread.joinable()) thread.join();
        }
        ~Writer() { Stop(); }
    } writer;
    FakeServer fake;
    const WAVEFORMATEX f = PcmFormat();
    ASSERT_EQ(waveOutOpen(&writer.dev, 0, &f, reinterpret_cast<DWORD_PTR>(&Writer::Callback),
                          reinterpret_cast<DWORD_PTR>(&writer), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::int16_t> data(3 * kFrames, 1000);
    WAVEHDR hdr[3];
    ASSERT_NO_FATAL_FAILURE(QueueThreeBlocks(writer.dev, data, hdr));
    writer.Start();
    const int kicksBefore = fake.kicks.load();
    for (int step = 0; step < 150; ++step) {
        const auto heard = fake.Play(1024);
        ASSERT_TRUE(std::none_of(heard.begin(), heard.end(), [](auto v) { return v == 0; }))
            << "the server ran dry at step " << step;
        // The next request comes a graph cycle later: the writer has long
        // been done by then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (writer.refills.load() < writer.handedBack.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    ASSERT_GT(writer.refills.load(), 60);
    // A writer held up past the wait kicks; a loaded machine may see a few.
    EXPECT_LE(fake.kicks.load() - kicksBefore, writer.refills.load() / 4) << writer.refills.load() << " refills";
    EXPECT_EQ(waveOutGetUnderruns(writer.dev), 0u);
    writer.Stop();
    ASSERT_EQ(waveOutReset(writer.dev), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(writer.dev), MMSYSERR_NOERROR);
}

TEST(WaveOutNames, AreCutToThirtyOneBytesAtACharacterBoundary) {
    const std::string e = "\xC3\xA9";  // a two-byte character
    const struct {
        std::string name, fitted;
    } cases[] = {
        {"Speakers", "Speakers"},
        {std::string(40, 'a'), std::string(31, 'a')},
        {std::string(30, 'a') + e + "b", std::string(30, 'a')},
        {std::string(29, 'a') + e + "b", std::string(29, 'a') + e},
    };
    for (const auto& c : cases) {
        FakeServer fake({c.name});
        ASSERT_EQ(waveOutGetNumDevs(), 1u);
        WAVEOUTCAPSA caps{};
        ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), c.fitted);
    }
}

// --- The engine on the fake server ------------------------------------------

std::vector<std::string> g_trace;
void Trace(const char* line) { g_trace.emplace_back(line); }

class EngineDevice : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        g_pfnEngineTrace = Trace;
    }
    void TearDown() override { g_pfnEngineTrace = nullptr; }

    static void WaitForFullQueue(OBJ_DACBuffer& e) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (e.m_nQueued.load() < kBlockCount && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(e.m_nQueued.load(), kBlockCount);
    }
};

void SetScene(OBJ_DACBuffer& e) {
    e.m_nToneLevel[4] = 1000;
    e.m_nToneLevel[0] = 300;
    e.m_nNoiseLevel = 50;
    e.m_nEchoDelayMs = 100;
}

TEST_F(EngineDevice, TheDevicePlaysEveryMixedBlockOnceInOrder) {
    constexpr int kBlocks = 12;
    std::vector<std::int16_t> expected(kBlocks * kBlockSamples);
    {
        auto reference = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        SetScene(*reference);
        ResetMixerState();
        NoiseGenerator noise;
        for (int b = 0; b < kBlocks; ++b) MixBlock(*reference, &expected[b * kBlockSamples], noise);
    }
    ResetMixerState();

    FakeServer fake;
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    SetScene(*engine);
    engine->EnumerateDevices();
    ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
    std::vector<std::int16_t> played;
    for (int b = 0; b < kBlocks; ++b) {
        WaitForFullQueue(*engine);
        const auto block = fake.Play(kBlockSamples);
        played.insert(played.end(), block.begin(), block.end());
    }
    EXPECT_EQ(played, expected);
    EXPECT_EQ(waveOutGetUnderruns(engine->m_hWaveOut), 0u);
    engine->Close();
    EXPECT_FALSE(engine->m_bRunning.load());
    EXPECT_EQ(engine->m_nQueued.load(), 0);
    EXPECT_EQ(engine->m_hWaveOut, nullptr);
    for (const auto& h : engine->m_Headers) EXPECT_FALSE(h.dwFlags & WHDR_PREPARED);
    EXPECT_EQ(fake.closes, 1);
}

// The server goes away or stops answering while the engine plays: the engine
// keeps its rhythm on the clock, and closes at once.
TEST_F(EngineDevice, ALostServerNeitherStallsNorHoldsUpClose) {
    for (const auto mode : {FakeServer::Mode::Down, FakeServer::Mode::Frozen}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakeServer fake;
        auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        engine->EnumerateDevices();
        ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
        WaitForFullQueue(*engine);
        fake.Play(kBlockSamples / 2);
        fake.SetMode(mode);
        if (mode == FakeServer::Mode::Down) {
            int turns = 0;
            for (int ms = 0; ms < 1000; ms += 10) {
                // Under the server's lock the engine cannot hand a block back in yet.
                fake.Lock();
                fake.Advance(10000);
                if (engine->m_nQueued.load() < kBlockCount) ++turns;
                fake.Unlock();
                WaitForFullQueue(*engine);
            }
            EXPECT_GE(turns, 20) << "about 25 blocks a second go on without a server";
        }
        const auto start = std::chrono::steady_clock::now();
        engine->Close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_FALSE(engine->m_bRunning.load());
        EXPECT_EQ(engine->m_hWaveOut, nullptr);
    }
}

// A stream that ends (a play of a set length) runs dry on purpose once its
// last block has played: that is no gap, whenever it is counted. A gap
// before the end still is.
TEST_F(EngineDevice, AStreamThatEndsDrainsWithoutAGap) {
    for (const bool gapFirst : {false, true}) {
        SCOPED_TRACE(gapFirst ? "a gap before the end" : "no gap");
        FakeServer fake;
        auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
        std::atomic<int> blocks{0};
        engine->m_blockStep = [&blocks](std::int16_t*, int) { return ++blocks <= 8 ? kBlockSamples : 0; };
        engine->EnumerateDevices();
        ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
        WaitForFullQueue(*engine);
        if (gapFirst) {
            fake.Play(4 * kBlockSamples);  // past the three queued: a gap
            WaitForFullQueue(*engine);
        }
        for (int i = 0; i < 9 && !engine->Drained(); ++i) {
            fake.Play(kBlockSamples);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Until the engine has refilled, or has seen the end and noted
            // the gaps until then.
            while (engine->m_nQueued.load() < kBlockCount && !engine->StreamEnded() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fake.Play(kBlockSamples);  // and the server runs dry
        EXPECT_TRUE(engine->Drained());
        EXPECT_EQ(engine->Underruns(), gapFirst ? 1u : 0u);
        engine->Close();
        EXPECT_EQ(engine->Underruns(), gapFirst ? 1u : 0u) << "and after close";
    }
}

TEST_F(EngineDevice, CloseRightAfterStartNeverOutlivesTheThread) {
    FakeServer fake;
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    engine->EnumerateDevices();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(engine->SetDevice(engine->DefaultDeviceName()));
        engine->Close();
        ASSERT_FALSE(engine->m_bRunning.load());
        ASSERT_EQ(engine->m_hWaveOut, nullptr);
    }
    EXPECT_EQ(fake.opens, 100);
    EXPECT_EQ(fake.closes, 100);
    engine->Close();  // a second Close does nothing
    EXPECT_EQ(fake.closes, 100);
}

TEST_F(EngineDevice, ConstructionOpensTheFirstDeviceAndReportsIt) {
    FakeServer fake({"X", "Y", "X"});
    OBJ_DACBuffer engine;
    EXPECT_EQ(engine.m_DeviceNames, (std::vector<std::string>{"X [1]", "Y", "X [2]"}));
    EXPECT_EQ(fake.lastIndex, 0u);
    EXPECT_TRUE(engine.m_bRunning.load());
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{
                  "OBJ_DACBuffer::EnumerateDevices() [0] = X [1]\r\n", "OBJ_DACBuffer::EnumerateDevices() [1] = Y\r\n",
                  "OBJ_DACBuffer::EnumerateDevices() [2] = X [2]\r\n", "OBJ_DACBuffer::SetDevice([0]X [1]) OK\r\n"}));

    EXPECT_FALSE(engine.SetDevice(""));
    EXPECT_TRUE(engine.m_bRunning.load()) << "an empty name leaves the device playing";
    EXPECT_TRUE(engine.SetDevice("X [2]"));
    EXPECT_EQ(fake.lastIndex, 2u);
    EXPECT_TRUE(engine.SetDevice("Z"));
    EXPECT_EQ(fake.lastIndex, 0u) << "an unknown name opens device 0";
}

TEST_F(EngineDevice, WithoutAUsableDeviceTheEngineStaysSilent) {
    {
        FakeServer none(std::vector<std::string>{});
        OBJ_DACBuffer engine;
        EXPECT_TRUE(engine.m_DeviceNames.empty());
        EXPECT_EQ(engine.DefaultDeviceName(), "");
        EXPECT_EQ(engine.m_hWaveOut, nullptr);
        EXPECT_FALSE(engine.m_bRunning.load());
    }
    FakeServer broken({"Broken"});
    broken.SetMode(FakeServer::Mode::Refusing);
    OBJ_DACBuffer engine;
    EXPECT_EQ(engine.m_hWaveOut, nullptr);
    EXPECT_FALSE(engine.m_bRunning.load());
    EXPECT_EQ(g_trace.back(), "OBJ_DACBuffer::SetDevice([0]Broken) ERROR\r\n");
}

}  // namespace

}  // namespace tonarium::audio
