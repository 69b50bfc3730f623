// Plays a sine in each channel of a stereo device of our waveOut layer, for
// tests/e2e/stereo_stream.sh to capture from the sound server's monitor.
// usage: stereo_player LEFT_HZ RIGHT_HZ LEFT_PEAK RIGHT_PEAK SECONDS
// Exits 1 when the layer refuses a call or the blocks never come back.
#include "audio/WaveOut.h"
#include "engine/Counts.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kQueued = 3;
std::atomic<int> g_done{0};

void Done(HWAVEOUT, UINT msg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (msg == WOM_DONE) g_done.fetch_add(1);
}

struct Channel {
    double hz, peak, phase = 0;

    std::int16_t Next() {
        const double v = peak * std::sin(phase);
        phase = std::fmod(phase + 2 * M_PI * hz / kSampleRate, 2 * M_PI);
        return static_cast<std::int16_t>(std::lround(v));
    }
};

int Fail(const char* what, MMRESULT r) {
    std::fprintf(stderr, "stereo_player: %s (%u)\n", what, r);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: stereo_player LEFT_HZ RIGHT_HZ LEFT_PEAK RIGHT_PEAK SECONDS\n");
        return 2;
    }
    Channel left{std::atof(argv[1]), std::atof(argv[3])}, right{std::atof(argv[2]), std::atof(argv[4])};
    const int blocks = static_cast<int>(std::atof(argv[5]) * kSampleRate / kBlockSamples);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kSampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kSampleRate * 4;
    HWAVEOUT device = nullptr;
    if (MMRESULT r = waveOutOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(&Done), 0, CALLBACK_FUNCTION))
        return Fail("open", r);

    static std::int16_t data[kQueued][kBlockSamples * 2];
    WAVEHDR headers[kQueued] = {};
    for (int b = 0; b < kQueued; ++b) {
        headers[b].lpData = reinterpret_cast<LPSTR>(data[b]);
        headers[b].dwBufferLength = sizeof data[b];
        if (MMRESULT r = waveOutPrepareHeader(device, &headers[b], sizeof(WAVEHDR))) return Fail("prepare", r);
    }
    // Each block goes out again as soon as it is back: three in the queue, as
    // the engine keeps them, and silence behind the tone, as the engine plays
    // on, so that the reset comes after the tone's last block was heard.
    int written = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_done.load() < blocks) {
        while (written - g_done.load() < kQueued) {
            std::int16_t* frames = data[written % kQueued];
            for (int n = 0; n < kBlockSamples; ++n) {
                frames[2 * n] = written < blocks ? left.Next() : 0;
                frames[2 * n + 1] = written < blocks ? right.Next() : 0;
            }
            if (MMRESULT r = waveOutWrite(device, &headers[written % kQueued], sizeof(WAVEHDR)))
                return Fail("write", r);
            ++written;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        if (std::chrono::steady_clock::now() > deadline) return Fail("blocks stopped coming back", MMSYSERR_ERROR);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waveOutReset(device);
    for (auto& h : headers) waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR));
    if (MMRESULT r = waveOutClose(device)) return Fail("close", r);
    return 0;
}
