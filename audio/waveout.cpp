// Our waveOut layer: the queue contract of winmm's waveform output over a
// pluggable driver. Blocks move from the writer to the playback thread through
// a single-producer ring, so a write takes no lock and makes no system call.
#include "audio/waveout.h"
#include "audio/waveout_driver.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tonarium::audio {
namespace {
// Queues blocks of 16-bit mono samples for a driver's playback thread and tracks each one until it
// is reported done. waveOutOpen makes a handle that is itself the source the driver pulls from;
// waveOutWrite puts prepared headers into its ring, and Pull copies their samples out and reports
// finished ones through the callback. A header must be prepared before it is written, and can be
// neither rewritten nor unprepared while queued. The device closes only when no block is held, so
// a caller waits for the last one or calls waveOutReset first.
std::atomic<Driver*> g_driverOverride{nullptr};

Driver& CurrentDriver() {
    Driver* d = g_driverOverride.load(std::memory_order_acquire);
    return d ? *d : PortAudioDriver();
}
}  // namespace

// An open handle keeps the driver it was opened with, so a change here reaches only device
// listings and later opens.
void SetDriver(Driver* driver) { g_driverOverride.store(driver, std::memory_order_release); }

std::string FitDeviceName(const std::string& name) {
    constexpr std::size_t kMax = MAXPNAMELEN - 1;
    if (name.size() <= kMax) return name;
    std::size_t cut = kMax;
    // Back up over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}
}  // namespace tonarium::audio

using tonarium::audio::Driver;

struct HWAVEOUT__ final : tonarium::audio::PullSource {
    // Both counters run on without being reduced, and a power of two keeps slot numbers continuous
    // when they wrap past the top of unsigned.
    static constexpr unsigned kRingSize = 64;  // power of two

    Driver* driver = nullptr;
    void* stream = nullptr;
    WAVEOUTPROC callback = nullptr;
    DWORD_PTR instance = 0;

    WAVEHDR* ring[kRingSize] = {};
    std::atomic<unsigned> head{0};  // next slot the writer fills
    std::atomic<unsigned> tail{0};  // next slot the player takes
    std::atomic<int> held{0};       // written and not yet reported done
    std::atomic<std::uint64_t> underruns{0};

    // Player side: touched by the playback thread, or by reset while it is stopped.
    WAVEHDR* current = nullptr;
    // Position in the current block, counted in samples rather than bytes.
    DWORD offset = 0;
    bool primed = false;  // a block has played since open or reset

    void Notify(UINT msg, DWORD_PTR p1) {
        if (callback) callback(this, msg, instance, p1, 0);
    }

    WAVEHDR* Pop() {
        unsigned t = tail.load(std::memory_order_relaxed);
        // The acquire pairs with the release in waveOutWrite, so the slot and the header's fields
        // are visible before they are read.
        if (t == head.load(std::memory_order_acquire)) return nullptr;
        WAVEHDR* h = ring[t % kRingSize];
        tail.store(t + 1, std::memory_order_release);
        return h;
    }

    void Done(WAVEHDR* h) {
        // The flags change before the callback runs, so it already finds the header out of the
        // queue.
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        // Release: the block's memory may be refilled once the owner sees this.
        held.fetch_sub(1, std::memory_order_acq_rel);
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
    }

    // Fills the whole request, crossing block boundaries as needed. With 1000-sample blocks and
    // 882 frames per call, the second call takes the 118 left, reports that block, then takes 764
    // from the next.
    void Pull(std::int16_t* out, unsigned frames) override {
        while (frames > 0) {
            if (!current) {
                current = Pop();
                offset = 0;
                if (!current) {
                    std::memset(out, 0, frames * sizeof(std::int16_t));
                    // Counts once per call that runs dry, however many frames are missing; silence
                    // before the first block is not a gap.
                    if (primed) underruns.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
                primed = true;
            }
            const DWORD total = current->dwBufferLength / sizeof(std::int16_t);
            DWORD n = total - offset;
            if (n > frames) n = frames;
            std::memcpy(out, current->lpData + offset * sizeof(std::int16_t), n * sizeof(std::int16_t));
            out += n;
            frames -= n;
            offset += n;
            if (offset >= total) {
                WAVEHDR* finished = current;
                // Cleared before Done, because the owner may reuse the block as soon as it is
                // reported.
                current = nullptr;
                Done(finished);
            }
        }
    }
};

UINT waveOutGetNumDevs() {
    return static_cast<UINT>(tonarium::audio::CurrentDriver().OutputDeviceNames().size());
}

MMRESULT waveOutGetDevCapsA(UINT uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    if (!pwoc || cbwoc < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
    const auto names = tonarium::audio::CurrentDriver().OutputDeviceNames();
    if (uDeviceID >= names.size()) return MMSYSERR_BADDEVICEID;
    // Zeroing also ends the name: at most 31 of the 32 bytes are copied over.
    std::memset(pwoc, 0, sizeof(*pwoc));
    const std::string name = tonarium::audio::FitDeviceName(names[uDeviceID]);
    std::memcpy(pwoc->szPname, name.data(), name.size());
    pwoc->wChannels = 1;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!phwo || !pwfx) return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    if (fdwOpen != CALLBACK_FUNCTION && fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (pwfx->wFormatTag != WAVE_FORMAT_PCM || pwfx->nChannels != 1 || pwfx->wBitsPerSample != 16 ||
        pwfx->nBlockAlign != 2 || pwfx->nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    Driver& driver = tonarium::audio::CurrentDriver();
    if (uDeviceID >= driver.OutputDeviceNames().size()) return MMSYSERR_BADDEVICEID;

    auto* dev = new HWAVEOUT__;
    dev->driver = &driver;
    dev->callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<WAVEOUTPROC>(dwCallback) : nullptr;
    dev->instance = dwInstance;
    dev->stream = driver.Open(uDeviceID, pwfx->nSamplesPerSec, dev);
    if (!dev->stream) {
        delete dev;
        return MMSYSERR_ERROR;
    }
    // Pull may run from here on, before the caller has the handle; it finds an empty ring and
    // plays silence.
    if (!driver.Start(dev->stream)) {
        driver.Close(dev->stream);
        delete dev;
        return MMSYSERR_ERROR;
    }
    *phwo = dev;
    dev->Notify(WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    const unsigned h = hwo->head.load(std::memory_order_relaxed);
    // Unsigned subtraction gives the fill level even across a wrap: head 2 and tail 4294967290
    // make 8. A full ring leaves the header untouched, so the same write can be tried again.
    if (h - hwo->tail.load(std::memory_order_acquire) >= HWAVEOUT__::kRingSize) return MMSYSERR_NOMEM;
    // Flags and count are set before head is published, since the player may finish the block at
    // once and its Done must come after them.
    pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    hwo->held.fetch_add(1, std::memory_order_relaxed);
    hwo->ring[h % HWAVEOUT__::kRingSize] = pwh;
    hwo->head.store(h + 1, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    // Must come first: current and tail belong to the playback thread until it stops. Blocks then
    // go back in the order written, with their callbacks on this thread.
    hwo->driver->Abort(hwo->stream);
    // The player is stopped, so this thread may take its side of the ring.
    if (hwo->current) {
        WAVEHDR* h = hwo->current;
        hwo->current = nullptr;
        hwo->Done(h);
    }
    while (WAVEHDR* h = hwo->Pop()) hwo->Done(h);
    hwo->primed = false;
    hwo->driver->Start(hwo->stream);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (hwo->held.load(std::memory_order_acquire) > 0) return WAVERR_STILLPLAYING;
    // The stream closes before the delete because the driver pulls from this object, and WOM_CLOSE
    // still passes a live handle.
    hwo->driver->Close(hwo->stream);
    hwo->Notify(WOM_CLOSE, 0);
    delete hwo;
    return MMSYSERR_NOERROR;
}

std::uint64_t waveOutGetUnderruns(HWAVEOUT hwo) {
    return hwo ? hwo->underruns.load(std::memory_order_relaxed) : 0;
}

std::uint64_t waveOutGetOfflineMs(HWAVEOUT) { return 0; }

void Sleep(DWORD dwMilliseconds) {
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into ts, so the loop waits out the remainder
    // instead of starting over.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}
