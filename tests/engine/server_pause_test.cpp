// The engine's pause and rest on a real sound server (started by
// tests/e2e/server_pause.sh): the server itself shows the stream corked while
// paused or resting and playing again after, with its buffer no fuller than
// the engine's queue, and no gap counted. Skipped without PULSE_SERVER.
#include "engine/DACBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace tonarium {

namespace {

using Clock = std::chrono::steady_clock;

struct SinkInput {
    bool found = false;
    bool corked = false;
    long bufferUs = -1;  // what the server holds of the stream
};

// Our stream as `pactl list sink-inputs` shows it.
SinkInput Describe() {
    SinkInput input;
    FILE* p = popen("LC_ALL=C pactl list sink-inputs 2>/dev/null", "r");
    if (!p) return input;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        const std::string s = line;
        if (s.find("Corked: ") != std::string::npos) {
            input.found = true;
            input.corked = s.find("Corked: yes") != std::string::npos;
        }
        const auto at = s.find("Buffer Latency: ");
        if (at != std::string::npos) input.bufferUs = std::atol(s.c_str() + at + 16);
    }
    pclose(p);
    return input;
}

// Waits up to two seconds for the server to show the stream so.
bool BecomesCorked(bool corked) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        const SinkInput input = Describe();
        if (input.found && input.corked == corked) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Hold(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ServerPause, TheServerShowsThePausedAndRestingStreamCorked) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs a sound server of its own (tests/e2e/server_pause.sh)";
    auto engine = std::make_unique<OBJ_DACBuffer>();
    ASSERT_TRUE(engine->m_bRunning.load()) << "no device on the server";
    engine->m_nToneLevel[4] = 1000;
    Hold(500);
    ASSERT_TRUE(BecomesCorked(false));

    engine->Pause();
    EXPECT_TRUE(BecomesCorked(true)) << "paused";
    Hold(300);
    EXPECT_TRUE(Describe().corked) << "stays corked";
    engine->Play();
    EXPECT_TRUE(BecomesCorked(false)) << "played again";
    Hold(1000);
    // Blocks reported done only once played: the engine keeps three blocks
    // ahead, so the server never holds much more.
    EXPECT_LT(Describe().bufferUs, 250000);

    engine->m_nToneLevel[4] = 0;
    engine->m_nEchoLevel = 0;
    engine->Wake();
    EXPECT_TRUE(engine->IsSounding());
    Hold(3300);  // the echo line runs clear in 3 s
    EXPECT_TRUE(BecomesCorked(true)) << "resting in silence";
    EXPECT_FALSE(engine->IsSounding());

    engine->m_nToneLevel[2] = 800;
    engine->Wake();
    EXPECT_TRUE(BecomesCorked(false)) << "woken by a level";
    EXPECT_TRUE(engine->IsSounding());
    Hold(1000);
    EXPECT_LT(Describe().bufferUs, 250000);
    EXPECT_EQ(waveOutGetUnderruns(engine->m_hWaveOut), 0u) << "no gap for a pause or a rest";
    engine->Close();
}

// The layer alone, as winmm's callers use it: a reset while paused hands the
// blocks back and keeps the corked stream, and blocks written after it come
// back at the pace they play, not before.
class Feeder {
public:
    Feeder() {
        WAVEFORMATEX format = EngineWaveFormat();
        ok = waveOutOpen(&m_device, 0, &format, reinterpret_cast<DWORD_PTR>(&Done), reinterpret_cast<DWORD_PTR>(this),
                         CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
        for (int b = 0; ok && b < kBlockCount; ++b) {
            for (int n = 0; n < kBlockSamples; ++n) m_blocks[b][n] = static_cast<std::int16_t>(n % 100 * 50);
            m_headers[b].lpData = reinterpret_cast<LPSTR>(m_blocks[b]);
            m_headers[b].dwBufferLength = sizeof m_blocks[b];
            waveOutPrepareHeader(m_device, &m_headers[b], sizeof(WAVEHDR));
        }
    }
    ~Feeder() {
        if (!m_device) return;
        waveOutReset(m_device);
        for (auto& h : m_headers) waveOutUnprepareHeader(m_device, &h, sizeof(WAVEHDR));
        waveOutClose(m_device);
    }
    // Keeps the queue full for `ms`; returns the blocks that came back meanwhile.
    int Feed(int ms) {
        const int before = m_done.load();
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            while (m_written - m_done.load() < kBlockCount) {
                waveOutWrite(m_device, &m_headers[m_written % kBlockCount], sizeof(WAVEHDR));
                ++m_written;
            }
            Hold(2);
        }
        return m_done.load() - before;
    }
    HWAVEOUT Device() const { return m_device; }
    int DoneCount() const { return m_done.load(); }
    int Held() const { return m_written - m_done.load(); }
    bool ok = false;

private:
    static void Done(HWAVEOUT, UINT msg, DWORD_PTR self, DWORD_PTR, DWORD_PTR) {
        if (msg == WOM_DONE) reinterpret_cast<Feeder*>(self)->m_done.fetch_add(1);
    }
    HWAVEOUT m_device = nullptr;
    WAVEHDR m_headers[kBlockCount] = {};
    std::int16_t m_blocks[kBlockCount][kBlockSamples] = {};
    std::atomic<int> m_done{0};
    int m_written = 0;
};

TEST(ServerPause, AResetWhilePausedKeepsTheStreamAndThePace) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs a sound server of its own (tests/e2e/server_pause.sh)";
    Feeder feeder;
    ASSERT_TRUE(feeder.ok);
    feeder.Feed(500);
    ASSERT_EQ(waveOutPause(feeder.Device()), MMSYSERR_NOERROR);
    EXPECT_TRUE(BecomesCorked(true));
    const int done = feeder.DoneCount();
    Hold(300);
    EXPECT_EQ(feeder.DoneCount(), done) << "held blocks are not done";
    ASSERT_EQ(waveOutReset(feeder.Device()), MMSYSERR_NOERROR);
    EXPECT_EQ(feeder.Held(), 0) << "every block back at once";
    EXPECT_TRUE(Describe().corked) << "the same stream, still corked";

    ASSERT_EQ(waveOutRestart(feeder.Device()), MMSYSERR_NOERROR);
    EXPECT_TRUE(BecomesCorked(false));
    // 25 blocks a second: more would be blocks reported done before they
    // played, fewer would starve the server (and count gaps).
    const int blocks = feeder.Feed(2000);
    EXPECT_GE(blocks, 44);
    EXPECT_LE(blocks, 56);
    EXPECT_EQ(waveOutGetUnderruns(feeder.Device()), 0u);
}

}  // namespace

}  // namespace tonarium
