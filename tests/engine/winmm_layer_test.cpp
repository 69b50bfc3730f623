// Windows: our layer over winmm, and the engine on it, with a device the test
// runs by hand: it plays blocks when told, and can refuse every call, or stop
// handing blocks back without a word, as a device unplugged or a sound
// server gone does; then come back.
#ifdef _WIN32
#include "engine/DACBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tonarium::audio {

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Up, Refusing, Silent };

// The device's state, shared with the layer's thread.
struct FakeDevice {
    std::mutex mutex;
    Mode mode = Mode::Up;
    std::vector<std::string> names = {"Speakers", "Headphones"};
    std::vector<UINT> opened;  // the ids of every open that succeeded
    WAVEFORMATEX format{};     // as the last open was asked
    int refusedOpens = 0;
    HANDLE event = nullptr;  // the open device's; null when closed
    std::deque<WAVEHDR*> playing;
    int written = 0, pauses = 0, restarts = 0;
};
FakeDevice* g_fake = nullptr;
int g_handle;  // the address the open device's handle points at

UINT WINAPI Count() { return static_cast<UINT>(g_fake->names.size()); }

MMRESULT WINAPI Caps(UINT_PTR id, LPWAVEOUTCAPSA caps, UINT) {
    const std::string name = id == WAVE_MAPPER ? "Sound Mapper" : id < g_fake->names.size() ? g_fake->names[id] : "";
    if (name.empty()) return MMSYSERR_BADDEVICEID;
    *caps = WAVEOUTCAPSA{};
    name.copy(caps->szPname, sizeof caps->szPname - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Open(LPHWAVEOUT out, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->format = *format;
    EXPECT_EQ(g_fake->event, nullptr) << "one device open at a time";
    EXPECT_EQ(flags, static_cast<DWORD>(CALLBACK_EVENT));
    if (g_fake->mode != Mode::Up) {
        ++g_fake->refusedOpens;
        return MMSYSERR_NODRIVER;
    }
    g_fake->opened.push_back(id);
    g_fake->event = reinterpret_cast<HANDLE>(callback);
    *out = reinterpret_cast<HWAVEOUT>(&g_handle);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Prepare(HWAVEOUT, LPWAVEHDR h, UINT) {
    std::lock_guard lock(g_fake->mutex);
    if (g_fake->mode == Mode::Refusing) return MMSYSERR_NODRIVER;
    h->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Unprepare(HWAVEOUT, LPWAVEHDR h, UINT) {
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Write(HWAVEOUT, LPWAVEHDR h, UINT) {
    std::lock_guard lock(g_fake->mutex);
    if (g_fake->mode == Mode::Refusing) return MMSYSERR_NODRIVER;
    h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    g_fake->playing.push_back(h);
    ++g_fake->written;
    return MMSYSERR_NOERROR;
}

void ReturnAll() {
    for (WAVEHDR* h : g_fake->playing) h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    g_fake->playing.clear();
    if (g_fake->event) SetEvent(g_fake->event);
}

MMRESULT WINAPI Reset(HWAVEOUT) {
    std::lock_guard lock(g_fake->mutex);
    ReturnAll();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Pause(HWAVEOUT) {
    std::lock_guard lock(g_fake->mutex);
    ++g_fake->pauses;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Restart(HWAVEOUT) {
    std::lock_guard lock(g_fake->mutex);
    ++g_fake->restarts;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI CloseDevice(HWAVEOUT) {
    std::lock_guard lock(g_fake->mutex);
    if (!g_fake->playing.empty()) return WAVERR_STILLPLAYING;
    g_fake->event = nullptr;
    return MMSYSERR_NOERROR;
}

const Winmm kFakeWinmm = {Count, Caps, Open, Prepare, Unprepare, Write, Reset, Pause, Restart, CloseDevice};

std::mutex g_doneMutex;
std::vector<WAVEHDR*> g_done;
WAVEHDR* g_headers = nullptr;  // the test's three
std::atomic<bool> g_back[3];   // handed back and not written since
void CALLBACK Record(HWAVEOUT, UINT msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
    if (msg != WOM_DONE) return;
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    if (h >= g_headers && h < g_headers + 3) g_back[h - g_headers] = true;
    std::lock_guard lock(g_doneMutex);
    g_done.push_back(h);
}

constexpr int kBlockMs = 40;

class WinmmLayer : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        SetWinmm(&kFakeWinmm);
        g_done.clear();
        g_headers = hdr;
        for (auto& back : g_back) back = true;
        const WAVEFORMATEX format = Format();
        ASSERT_EQ(waveOutOpen(&dev, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        for (int b = 0; b < 3; ++b) {
            data[b].assign(kBlockMs * 441 / 10 * format.nChannels, static_cast<std::int16_t>(b + 1));
            hdr[b] = WAVEHDR{};
            hdr[b].lpData = reinterpret_cast<LPSTR>(data[b].data());
            hdr[b].dwBufferLength = static_cast<DWORD>(data[b].size() * 2);
            ASSERT_EQ(waveOutPrepareHeader(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    void TearDown() override {
        if (dev) {
            EXPECT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
            for (auto& h : hdr) EXPECT_EQ(waveOutUnprepareHeader(dev, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
        }
        SetWinmm(nullptr);
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.event, nullptr) << "the device is closed";
    }
    virtual WAVEFORMATEX Format() const { return EngineWaveFormat(); }
    std::size_t DoneCount() {
        std::lock_guard lock(g_doneMutex);
        return g_done.size();
    }
    // Plays what the device holds, as far as the test is concerned.
    void PlayAll() {
        std::lock_guard lock(fake.mutex);
        ReturnAll();
    }
    void SetMode(Mode mode) {
        std::lock_guard lock(fake.mutex);
        fake.mode = mode;
    }
    template <typename F>
    bool WaitFor(F condition, int ms = 5000) {
        for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }
    // Writes each block again as it comes back, as the engine does, for
    // `ms`; returns the blocks that came back meanwhile.
    std::size_t KeepWriting(int ms) {
        const std::size_t before = DoneCount();
        for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            for (int b = 0; b < 3; ++b) {
                if (g_back[b].exchange(false)) {
                    EXPECT_EQ(waveOutWrite(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return DoneCount() - before;
    }

    FakeDevice fake;
    HWAVEOUT dev = nullptr;
    std::vector<std::int16_t> data[3];
    WAVEHDR hdr[3];
};

TEST_F(WinmmLayer, PlaysTheCallersDataAndReportsEachBlockDoneInOrder) {
    EXPECT_EQ(fake.opened, std::vector<UINT>{WAVE_MAPPER});
    for (int b = 0; b < 3; ++b) {
        g_back[b] = false;
        ASSERT_EQ(waveOutWrite(dev, &hdr[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    {
        std::lock_guard lock(fake.mutex);
        ASSERT_EQ(fake.playing.size(), 3u);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(fake.playing[b]->lpData, hdr[b].lpData) << "no copy of the samples";
    }
    EXPECT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(dev), WAVERR_STILLPLAYING);
    PlayAll();
    ASSERT_TRUE(WaitFor([&] { return DoneCount() == 3; }));
    EXPECT_EQ(g_done, (std::vector<WAVEHDR*>{&hdr[0], &hdr[1], &hdr[2]}));
    for (auto& h : hdr) EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), static_cast<DWORD>(WHDR_DONE));

    // Reset hands back at once what the device still holds.
    ASSERT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
    EXPECT_EQ(DoneCount(), 4u);
    EXPECT_EQ(waveOutGetOfflineMs(dev), 0u);
}

TEST_F(WinmmLayer, ALostDeviceIsPacedByTheClockAndPlaysAgainOnItsReturn) {
    // Refusing: the calls fail, as winmm's do for a device unplugged.
    // Silent: the device takes the blocks and never hands them back.
    for (Mode loss : {Mode::Refusing, Mode::Silent}) {
        SCOPED_TRACE(loss == Mode::Refusing ? "refusing" : "silent");
        const int writtenBefore = fake.written;
        SetMode(loss);
        const auto lost = Clock::now();
        const std::size_t back = KeepWriting(2500);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count();
        // Never faster than real time; the silent device is noticed after a
        // second, and held the three blocks until then.
        EXPECT_LE(static_cast<long long>(back) * kBlockMs, ms + 3 * kBlockMs) << back << " blocks in " << ms << " ms";
        EXPECT_GE(static_cast<long long>(back) * kBlockMs, ms / 3) << back << " blocks in " << ms << " ms";
        {
            std::lock_guard lock(fake.mutex);
            EXPECT_GE(fake.refusedOpens, 1) << "tried again";
            EXPECT_LE(fake.refusedOpens, 3) << "about once a second";
            if (loss == Mode::Silent) fake.playing.clear();  // what the gone device held is gone with it
            fake.refusedOpens = 0;
        }
        EXPECT_GE(waveOutGetOfflineMs(dev), 500u);

        SetMode(Mode::Up);
        const auto up = Clock::now();
        ASSERT_TRUE(WaitFor([&] {
            KeepWriting(10);
            std::lock_guard lock(fake.mutex);
            return fake.opened.size() == 2u && !fake.playing.empty();
        }));
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - up).count(), 2000)
            << "playing again within 2 s";
        EXPECT_EQ(fake.opened.back(), WAVE_MAPPER) << "the default output, as the system now names it";
        EXPECT_GT(fake.written, writtenBefore);
        // It plays on, and hands the blocks back as it plays them.
        const std::size_t done = DoneCount();
        PlayAll();
        ASSERT_TRUE(WaitFor([&] { return DoneCount() > done; }));
        fake.opened.pop_back();
    }
}

TEST_F(WinmmLayer, PausedWithoutADeviceNothingIsPacedOrTried) {
    g_back[0] = g_back[1] = false;
    ASSERT_EQ(waveOutWrite(dev, &hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    SetMode(Mode::Refusing);
    ASSERT_EQ(waveOutWrite(dev, &hdr[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);  // refused: the device goes
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(fake.mutex);
        return fake.event == nullptr;
    }));
    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    const std::size_t done = DoneCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(DoneCount(), done) << "held while paused";
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.refusedOpens, 0) << "no tries while paused";
    }
    // Restarted, the device comes back at once, paused no more.
    SetMode(Mode::Up);
    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(fake.mutex);
        return fake.opened.size() == 2u && fake.playing.size() == 2u - done;
    }));
    EXPECT_EQ(fake.pauses, 0) << "the new device was never paused";
}

class WinmmLayerStereo : public WinmmLayer {
protected:
    WAVEFORMATEX Format() const override {
        WAVEFORMATEX f = EngineWaveFormat();
        f.nChannels = 2;
        f.nBlockAlign = 4;
        f.nAvgBytesPerSec = f.nSamplesPerSec * 4;
        return f;
    }
};

// Two channels reach winmm as asked, also when the device is opened again,
// and without a device a 40 ms block of frames is paced at 40 ms, not at the
// 80 its bytes would last in mono.
TEST_F(WinmmLayerStereo, TheFormatReachesWinmmAndBlocksArePacedByTheirFrames) {
    auto askedStereo = [&] {
        std::lock_guard lock(fake.mutex);
        return fake.format.wFormatTag == WAVE_FORMAT_PCM && fake.format.nChannels == 2 &&
               fake.format.nBlockAlign == 4 && fake.format.nAvgBytesPerSec == 176400 &&
               fake.format.wBitsPerSample == 16;
    };
    EXPECT_TRUE(askedStereo());

    SetMode(Mode::Refusing);
    const auto lost = Clock::now();
    const std::size_t back = KeepWriting(1500);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count();
    EXPECT_LE(static_cast<long long>(back) * kBlockMs, ms + 3 * kBlockMs) << back << " blocks in " << ms << " ms";
    EXPECT_GE(static_cast<long long>(back) * kBlockMs, ms * 3 / 4) << back << " blocks in " << ms << " ms";

    {
        std::lock_guard lock(fake.mutex);
        fake.format = WAVEFORMATEX{};
    }
    SetMode(Mode::Up);
    ASSERT_TRUE(WaitFor([&] {
        KeepWriting(10);
        std::lock_guard lock(fake.mutex);
        return fake.opened.size() == 2u;
    }));
    EXPECT_TRUE(askedStereo()) << "opened again as it was";
}

// The engine opens the default output, which the system follows, unless a
// device is picked by name.
TEST(WinmmEngine, OpensTheDefaultOutputFirstAndDevicesByName) {
    FakeDevice fake;
    g_fake = &fake;
    SetWinmm(&kFakeWinmm);
    {
        OBJ_DACBuffer engine;
        EXPECT_EQ(engine.m_DeviceNames, (std::vector<std::string>{"Sound Mapper", "Speakers", "Headphones"}));
        EXPECT_EQ(engine.DefaultDeviceName(), "Sound Mapper");
        engine.m_nToneLevel[0] = 500;  // something to play, or the engine rests
        ASSERT_TRUE(engine.SetDevice("Speakers"));
        ASSERT_TRUE(engine.SetDevice("Headphones"));
        // Plays: the mixing thread keeps the device fed as it plays.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(fake.mutex);
            ReturnAll();
        }
        std::lock_guard lock(fake.mutex);
        EXPECT_GE(fake.written, 3);
    }
    EXPECT_EQ(fake.opened, (std::vector<UINT>{WAVE_MAPPER, 0, 1}));
    EXPECT_EQ(fake.event, nullptr);
    SetWinmm(nullptr);
}

}  // namespace

}  // namespace tonarium::audio
#endif
