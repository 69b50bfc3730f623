// Our layer over winmm's waveform output. A block written goes to the device
// at once when there is one, and comes back done when the device has played
// it. A device that refuses a call, or stops handing blocks back, is closed;
// from then on the blocks come back at the real-time pace, so the caller
// keeps its rhythm, and the device is opened again about once a second: the
// default output (WAVE_MAPPER), as the system now names it, plays again
// within a second or so of its return. Paused, nothing is paced or tried.
//
// One service thread per device reports the blocks done, paces them and
// tries the device again; the caller's callback runs on it, with the layer's
// lock held, as winmm's runs on winmm's thread.
#define TONARIUM_WINMM_ITSELF
#include "audio/WaveOut.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tonarium::audio {
namespace {

constexpr unsigned kQueueSize = 64;
constexpr std::int64_t kRetryUs = 1000000;  // tries of a lost device, about once a second
// A block that long overdue means the device stopped without a word.
constexpr std::int64_t kStallUs = 1000000;

const Winmm& SystemWinmm() {
    static const Winmm winmm = {waveOutGetNumDevs,      waveOutGetDevCapsA, waveOutOpen,  waveOutPrepareHeader,
                                waveOutUnprepareHeader, waveOutWrite,       waveOutReset, waveOutPause,
                                waveOutRestart,         waveOutClose};
    return winmm;
}
std::atomic<const Winmm*> g_winmm{nullptr};

const Winmm& CurrentWinmm() {
    const Winmm* mm = g_winmm.load(std::memory_order_acquire);
    return mm ? *mm : SystemWinmm();
}

std::int64_t NowUs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<std::int64_t>(c.QuadPart / frequency * 1000000 + c.QuadPart % frequency * 1000000 / frequency);
}

// What the layer says about the device, where Windows programs say it.
void Say(const char* what, MMRESULT result) {
    char line[160];
    if (result == MMSYSERR_NOERROR)
        std::snprintf(line, sizeof line, "Tonarium Mixer: the sound output %s\n", what);
    else
        std::snprintf(line, sizeof line, "Tonarium Mixer: the sound output %s (MMRESULT %u)\n", what, result);
    OutputDebugStringA(line);
}

// The caller's completion routine, as our layer elsewhere declares it.
using DoneProc = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// What a caller's prepared header stands for: the header the device plays,
// over the caller's own data.
struct Block {
    WAVEHDR* caller = nullptr;
    WAVEHDR inner{};
    bool sent = false;      // written to the current device
    Block* next = nullptr;  // the device's other prepared blocks
};

Block* BlockOf(const WAVEHDR* h) { return reinterpret_cast<Block*>(h->reserved); }

}  // namespace

// Every member but the constants is guarded by `lock`.
struct Output {
    const Winmm* mm = nullptr;
    UINT id = 0;
    WAVEFORMATEX format{};
    DoneProc callback = nullptr;
    DWORD_PTR instance = 0;
    HANDLE wake = nullptr;  // winmm's done, a write, a command: the service thread looks again
    HANDLE thread = nullptr;

    std::mutex lock;
    HWAVEOUT device = nullptr;  // winmm's; null while there is none
    bool failed = false;        // a call failed: the service thread closes the device
    bool paused = false;
    bool quit = false;
    Block* blocks = nullptr;  // every prepared block

    // Written and not yet reported done, oldest first.
    Block* queue[kQueueSize] = {};
    unsigned first = 0, count = 0;

    std::int64_t frontSinceUs = 0;  // when the oldest block became the oldest, playing
    std::int64_t paceDueUs = -1;    // without a device: when the oldest is played out by the clock
    std::int64_t retryAtUs = 0;
    std::int64_t offlineSinceUs = -1;
    std::uint64_t offlineUs = 0;

    HWAVEOUT Handle() { return reinterpret_cast<HWAVEOUT>(this); }

    std::int64_t BlockUs(const Block* b) const {
        return static_cast<std::int64_t>(b->caller->dwBufferLength / format.nBlockAlign) * 1000000 /
               format.nSamplesPerSec;
    }

    void Notify(UINT message, DWORD_PTR p1) {
        if (callback) callback(Handle(), message, instance, p1, 0);
    }

    void PopDone(std::int64_t now) {
        Block* b = queue[first];
        first = (first + 1) % kQueueSize;
        --count;
        b->sent = false;
        b->caller->dwFlags = (b->caller->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        frontSinceUs = now;
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(b->caller));
    }

    // Hands a block to the device; winmm's error when it refused it.
    MMRESULT Send(Block* b) {
        WAVEHDR& in = b->inner;
        if ((in.dwFlags & WHDR_PREPARED) &&
            (in.lpData != b->caller->lpData || in.dwBufferLength != b->caller->dwBufferLength)) {
            mm->unprepare(device, &in, sizeof in);
            in.dwFlags = 0;
        }
        if (!(in.dwFlags & WHDR_PREPARED)) {
            in = WAVEHDR{};
            in.lpData = b->caller->lpData;
            in.dwBufferLength = b->caller->dwBufferLength;
            if (const MMRESULT r = mm->prepare(device, &in, sizeof in)) return r;
        }
        if (const MMRESULT r = mm->write(device, &in, sizeof in)) return r;
        b->sent = true;
        return MMSYSERR_NOERROR;
    }

    void Fail(const char* what, MMRESULT result) {
        if (!failed) Say(what, result);  // once a loss; the retries are quiet until one works
        failed = true;
        SetEvent(wake);
    }

    // Closes the device; the blocks it held play out by the clock from now.
    void Drop(std::int64_t now) {
        mm->reset(device);
        for (Block* b = blocks; b; b = b->next) {
            if (b->inner.dwFlags & WHDR_PREPARED) mm->unprepare(device, &b->inner, sizeof b->inner);
            b->inner = WAVEHDR{};
            b->sent = false;
        }
        mm->close(device);
        device = nullptr;
        failed = false;
        paceDueUs = -1;
        retryAtUs = now + kRetryUs;
        if (!paused) offlineSinceUs = now;
    }

    void TryOpen(std::int64_t now) {
        retryAtUs = now + kRetryUs;
        HWAVEOUT d = nullptr;
        if (mm->open(&d, id, &format, reinterpret_cast<DWORD_PTR>(wake), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) return;
        device = d;
        Say("is back", MMSYSERR_NOERROR);
        if (offlineSinceUs >= 0) offlineUs += static_cast<std::uint64_t>(now - offlineSinceUs);
        offlineSinceUs = -1;
        paceDueUs = -1;
        frontSinceUs = now;
        for (unsigned i = 0; i < count; ++i) {
            if (const MMRESULT r = Send(queue[(first + i) % kQueueSize])) {
                Fail("refused a block again", r);
                return;
            }
        }
    }

    // One look at the device and the clock; returns how long to wait for the
    // next, in ms.
    DWORD Service() {
        const std::int64_t now = NowUs();
        if (device && !failed) {
            while (count > 0 && queue[first]->sent && (queue[first]->inner.dwFlags & WHDR_DONE)) PopDone(now);
            if (!paused && count > 0 && queue[first]->sent && now - frontSinceUs > BlockUs(queue[first]) + kStallUs)
                Fail("stopped playing", MMSYSERR_NOERROR);
        }
        if (device && failed) Drop(now);
        // Paused, nothing plays and nothing is due.
        if (paused) return INFINITE;
        if (device) {
            if (count == 0) return INFINITE;
            // Also a watch on a device that stops without a word.
            const std::int64_t due = frontSinceUs + BlockUs(queue[first]) + kStallUs;
            return static_cast<DWORD>(due > now ? (due - now + 999) / 1000 : 1);
        }
        // No device: the blocks play out by the clock.
        if (count == 0) {
            paceDueUs = -1;
        } else {
            if (paceDueUs < 0) paceDueUs = now + BlockUs(queue[first]);
            while (count > 0 && now >= paceDueUs) {
                PopDone(now);
                if (count > 0) paceDueUs += BlockUs(queue[first]);
            }
            if (count == 0) paceDueUs = -1;
        }
        if (now >= retryAtUs) {
            TryOpen(now);
            if (device) return failed ? 0 : Service();
        }
        std::int64_t next = retryAtUs;
        if (paceDueUs >= 0 && paceDueUs < next) next = paceDueUs;
        return static_cast<DWORD>(next > now ? (next - now + 999) / 1000 : 1);
    }

    static DWORD WINAPI Run(LPVOID param) {
        auto* self = static_cast<Output*>(param);
        for (;;) {
            DWORD waitMs;
            {
                std::lock_guard hold(self->lock);
                if (self->quit) return 0;
                waitMs = self->Service();
            }
            WaitForSingleObject(self->wake, waitMs);
        }
    }
};

namespace {
Output* OutputOf(HWAVEOUT hwo) { return reinterpret_cast<Output*>(hwo); }
}  // namespace

void SetWinmm(const Winmm* winmm) { g_winmm.store(winmm, std::memory_order_release); }

UINT WaveOutGetNumDevs() { return CurrentWinmm().count(); }

MMRESULT WaveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
    return CurrentWinmm().caps(uDeviceID, pwoc, cbwoc);
}

MMRESULT WaveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!phwo || !pwfx) return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    const DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (pwfx->nBlockAlign == 0 || pwfx->nSamplesPerSec == 0) return WAVERR_BADFORMAT;
    auto* out = new Output;
    out->mm = &CurrentWinmm();
    out->id = uDeviceID;
    out->format = *pwfx;
    out->format.cbSize = 0;
    out->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<DoneProc>(dwCallback) : nullptr;
    out->instance = dwInstance;
    out->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MMRESULT result = out->wake ? out->mm->open(&out->device, uDeviceID, &out->format,
                                                reinterpret_cast<DWORD_PTR>(out->wake), 0, CALLBACK_EVENT)
                                : MMSYSERR_NOMEM;
    if (result == MMSYSERR_NOERROR) {
        out->thread = CreateThread(nullptr, 0, &Output::Run, out, CREATE_SUSPENDED, nullptr);
        if (!out->thread) {
            out->mm->close(out->device);
            result = MMSYSERR_NOMEM;
        }
    }
    if (result != MMSYSERR_NOERROR) {
        if (out->wake) CloseHandle(out->wake);
        delete out;
        return result;
    }
    // The blocks come back through it: late, and the caller's queue runs dry.
    SetThreadPriority(out->thread, THREAD_PRIORITY_HIGHEST);
    ResumeThread(out->thread);
    *phwo = out->Handle();
    out->Notify(WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (pwh->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
    Output* out = OutputOf(hwo);
    auto* b = new Block;
    b->caller = pwh;
    std::lock_guard hold(out->lock);
    b->next = out->blocks;
    out->blocks = b;
    pwh->reserved = reinterpret_cast<DWORD_PTR>(b);
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (!(pwh->dwFlags & WHDR_PREPARED)) return MMSYSERR_NOERROR;
    Output* out = OutputOf(hwo);
    Block* b = BlockOf(pwh);
    {
        std::lock_guard hold(out->lock);
        for (Block** p = &out->blocks; *p; p = &(*p)->next) {
            if (*p == b) {
                *p = b->next;
                break;
            }
        }
        if (out->device && (b->inner.dwFlags & WHDR_PREPARED))
            out->mm->unprepare(out->device, &b->inner, sizeof b->inner);
    }
    delete b;
    pwh->reserved = 0;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Output* out = OutputOf(hwo);
    std::lock_guard hold(out->lock);
    if (out->count >= kQueueSize) return MMSYSERR_NOMEM;
    Block* b = BlockOf(pwh);
    pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    out->queue[(out->first + out->count) % kQueueSize] = b;
    const bool first = ++out->count == 1;
    if (first) out->frontSinceUs = NowUs();
    if (out->device && !out->failed) {
        if (const MMRESULT r = out->Send(b)) out->Fail("refused a block", r);
    }
    // The service thread watches the first block, or paces it.
    if (first || !out->device) SetEvent(out->wake);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutReset(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    Output* out = OutputOf(hwo);
    std::lock_guard hold(out->lock);
    if (out->device && !out->failed) {
        const MMRESULT r = out->mm->reset(out->device);
        if (r != MMSYSERR_NOERROR) out->Fail("failed to stop", r);
    }
    const std::int64_t now = NowUs();
    while (out->count > 0) out->PopDone(now);
    out->paceDueUs = -1;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPause(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    Output* out = OutputOf(hwo);
    std::lock_guard hold(out->lock);
    if (out->paused) return MMSYSERR_NOERROR;
    out->paused = true;
    if (out->device && !out->failed) {
        const MMRESULT r = out->mm->pause(out->device);
        if (r != MMSYSERR_NOERROR) out->Fail("failed to pause", r);
    }
    // Time held is not time without a device; the oldest block starts afresh
    // on restart.
    out->paceDueUs = -1;
    if (out->offlineSinceUs >= 0) out->offlineUs += static_cast<std::uint64_t>(NowUs() - out->offlineSinceUs);
    out->offlineSinceUs = -1;
    SetEvent(out->wake);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutRestart(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    Output* out = OutputOf(hwo);
    std::lock_guard hold(out->lock);
    if (!out->paused) return MMSYSERR_NOERROR;
    out->paused = false;
    out->frontSinceUs = NowUs();
    if (out->device && !out->failed) {
        const MMRESULT r = out->mm->restart(out->device);
        if (r != MMSYSERR_NOERROR) out->Fail("failed to restart", r);
    } else if (!out->device) {
        out->offlineSinceUs = out->frontSinceUs;
    }
    SetEvent(out->wake);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutClose(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    Output* out = OutputOf(hwo);
    {
        std::lock_guard hold(out->lock);
        if (out->count > 0) return WAVERR_STILLPLAYING;
        out->quit = true;
    }
    SetEvent(out->wake);
    WaitForSingleObject(out->thread, INFINITE);
    CloseHandle(out->thread);
    if (out->device) {
        out->mm->reset(out->device);
        for (Block* b = out->blocks; b; b = b->next) {
            if (b->inner.dwFlags & WHDR_PREPARED) out->mm->unprepare(out->device, &b->inner, sizeof b->inner);
        }
        out->mm->close(out->device);
    }
    // Headers still prepared are the caller's to forget.
    while (Block* b = out->blocks) {
        out->blocks = b->next;
        b->caller->reserved = 0;
        b->caller->dwFlags &= ~WHDR_PREPARED;
        delete b;
    }
    out->Notify(WOM_CLOSE, 0);
    CloseHandle(out->wake);
    delete out;
    return MMSYSERR_NOERROR;
}

std::uint64_t WaveOutGetOfflineMs(HWAVEOUT hwo) {
    if (!hwo) return 0;
    Output* out = OutputOf(hwo);
    std::lock_guard hold(out->lock);
    std::uint64_t us = out->offlineUs;
    if (out->offlineSinceUs >= 0) us += static_cast<std::uint64_t>(NowUs() - out->offlineSinceUs);
    return us / 1000;
}

}  // namespace tonarium::audio
