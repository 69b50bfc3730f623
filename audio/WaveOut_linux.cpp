// Our waveOut layer: the queue contract of winmm's waveform output over a
// sound server. A written block goes to the server at once, so the blocks the
// caller has queued are the device's buffer. A block is reported done once the
// server has taken all of it and holds too little to see it through its next
// take (and, where the server may take again soon after asking, less than a
// block): the block mixed in its place then goes out just in time, so a change
// is heard as soon as the server's own rhythm allows. The server's thread
// waits the moment the engine takes to mix it, and sends it in the same
// wake-up, as a client that writes from its request callback does. Without
// a server the layer takes blocks at the real-time pace, so the caller keeps
// its rhythm, and reconnects by itself.
// Paused, the stream is corked on the server: nothing plays, nothing is paced
// or retried, so a paused device makes no wake-up at all.
#include "audio/WaveOut.h"
#include "audio/SoundServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tonarium::audio {
namespace {
std::atomic<SoundServer*> g_serverOverride{nullptr};

SoundServer& CurrentServer() {
    SoundServer* s = g_serverOverride.load(std::memory_order_acquire);
    return s ? *s : PulseSoundServer();
}

// The names of the last listing, which waveOutGetDevCapsA reads, and the
// server's own names of the same devices.
std::mutex g_namesMutex;
std::vector<std::string> g_names;
std::vector<std::string> g_serverNames;

std::vector<std::string> ListDevices() {
    SoundServer& server = CurrentServer();
    auto names = server.OutputDeviceNames();
    auto serverNames = server.OutputDeviceServerNames();
    if (serverNames.size() != names.size()) serverNames.clear();  // not this listing's: none, or another's
    std::lock_guard lock(g_namesMutex);
    g_names = names;
    g_serverNames = std::move(serverNames);
    return names;
}

class ServerLock {
public:
    explicit ServerLock(SoundServer& s) : m_server(s) { m_server.Lock(); }
    ~ServerLock() { m_server.Unlock(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

private:
    SoundServer& m_server;
};

constexpr std::int64_t kRetryUs = 1000000;  // reconnect attempts, about once a second
constexpr int kOpenTimeoutMs = 3000;
// The server's takes are judged by the largest of its last steps (about a
// second's worth), so one late step keeps more queued for a while.
constexpr unsigned kStepHistory = 32;
// Kept beyond the server's largest step: a server may take a little more at
// its next step than any lately showed (a resampling one a frame or two; a
// PipeWire graph going back to a larger quantum when another client leaves,
// up to 128 frames more than the 20 ms requests it sums lately).
constexpr std::uint64_t kRefillMarginUs = 3000;
// How long the server's thread waits for a block it has just handed back to
// come again: an engine that refills from its done callback takes some tens
// of microseconds to mix one.
constexpr auto kAwaitRefill = std::chrono::microseconds(200);
}  // namespace

void SetSoundServer(SoundServer* server) { g_serverOverride.store(server, std::memory_order_release); }

std::string FitDeviceName(const std::string& name) {
    constexpr std::size_t kMax = MAXPNAMELEN - 1;
    if (name.size() <= kMax) return name;
    std::size_t cut = kMax;
    // Back up over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}
}  // namespace tonarium::audio

using tonarium::audio::ServerLock;
using tonarium::audio::SoundServer;

// Every member but the ring is guarded by the server's lock.
struct HWAVEOUT__ final : tonarium::audio::StreamEvents {
    static constexpr unsigned kQueueSize = 64;

    // Written blocks on their way to the server's thread: the writer takes no
    // lock, so it never waits on a server callback in progress.
    WAVEHDR* ring[kQueueSize] = {};
    std::atomic<unsigned> ringHead{0};  // next slot the writer fills
    std::atomic<unsigned> ringTail{0};  // next slot the server's thread takes
    std::atomic<unsigned> held{0};      // written and not yet reported done
    // The server's thread waits for the refill of blocks it handed back:
    // the writer leaves it the block instead of kicking it awake again.
    std::atomic<bool> awaiting{false};

    struct Entry {
        WAVEHDR* header;
        std::uint64_t end;  // stream offset just past the block, once sent
    };

    SoundServer* server = nullptr;
    WAVEOUTPROC callback = nullptr;
    DWORD_PTR instance = 0;
    unsigned sampleRate = 0;
    unsigned channels = 1;
    std::size_t latencyBytes = 0;   // asked of the server: what the caller may queue
    std::uint64_t marginBytes = 0;  // kRefillMarginUs of frames

    // Blocks written and not yet reported done, oldest first; the first
    // `sent` of them are in the stream.
    Entry queue[kQueueSize] = {};
    unsigned first = 0, count = 0, sent = 0;

    SoundServer::Stream* stream = nullptr;
    bool ready = false;
    std::uint64_t written = 0;    // bytes written to the current stream
    std::size_t bufferBytes = 0;  // its buffer as the server reports it
    // What the server should hold at any request, beyond what its steps
    // show: a block where it may take again soon after asking.
    std::uint64_t floorBytes = 0;

    // How far the server has taken the stream at its last request, how many
    // requests came since it started to play, and how far it went between
    // requests lately.
    std::uint64_t taken = 0;
    unsigned requests = 0;
    std::uint32_t steps[tonarium::audio::kStepHistory] = {};
    unsigned stepCount = 0;
    // Bytes of blocks reported done whose successors have not come yet.
    std::uint64_t owed = 0;
    // Whether the caller writes again soon after a block is handed back, as
    // the last one did; a caller that writes later is not waited for.
    bool refillsAtOnce = true;
    std::chrono::steady_clock::time_point handedBackAt;

    // Without a ready stream: the time the oldest block is played out by the
    // clock, and when to try the server again.
    std::int64_t paceDueUs = -1;
    std::int64_t retryAtUs = 0;
    std::int64_t offlineSinceUs = -1;
    std::uint64_t offlineUs = 0;
    bool everReady = false;

    bool opening = false;  // waveOutOpen still waits for the first stream
    bool primed = false;   // a block was written since open or reset
    bool gap = false;      // the current gap is counted: once, whoever saw it
    bool paused = false;   // waveOutPause: held until waveOutRestart
    // Restarted and nothing played since: the server's wait to fill its
    // buffer again is no gap in the sound.
    bool resuming = false;
    std::uint64_t underruns = 0;

    void CountGap() {
        if (primed && !gap && !paused && !resuming) ++underruns;
        gap = true;
    }

    std::int64_t BlockUs(const WAVEHDR* h) const {
        return static_cast<std::int64_t>(h->dwBufferLength / (2 * channels)) * 1000000 / sampleRate;
    }

    void Notify(UINT msg, DWORD_PTR p1) {
        if (callback) callback(this, msg, instance, p1, 0);
    }

    // Takes the blocks written since, behind those already queued.
    void Drain() {
        const unsigned head = ringHead.load(std::memory_order_acquire);
        unsigned tail = ringTail.load(std::memory_order_relaxed);
        if (tail == head) return;
        for (; tail != head; ++tail) {
            queue[(first + count) % kQueueSize] = {ring[tail % kQueueSize], 0};
            ++count;
        }
        ringTail.store(tail, std::memory_order_release);
        primed = true;
        gap = false;
    }

    // Requests from before a flush, a cork or a new stream tell nothing of
    // the server's steps from now on.
    void ForgetSteps() {
        requests = 0;
        stepCount = 0;
        owed = 0;
    }

    // The server's largest step lately; before any is seen, a block.
    std::uint64_t LargestStep() const {
        if (stepCount == 0) return latencyBytes / 3;
        return *std::max_element(steps, steps + std::min(stepCount, tonarium::audio::kStepHistory));
    }

    void PopDone() {
        resuming = false;
        WAVEHDR* h = queue[first].header;
        first = (first + 1) % kQueueSize;
        --count;
        if (sent > 0) --sent;
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        held.fetch_sub(1, std::memory_order_release);
        if (count == 0) CountGap();
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
    }

    void OpenStream() {
        ready = false;
        // A lost device comes back on whatever the server now calls its default.
        stream = server->OpenStream(0, sampleRate, channels, latencyBytes, this, paused);
        retryAtUs = server->NowUs() + tonarium::audio::kRetryUs;
    }

    void DropStream() {
        if (stream) server->CloseStream(stream);
        stream = nullptr;
        ready = false;
        sent = 0;
        ForgetSteps();
    }

    // Hands every block not yet sent to a ready stream.
    void Feed() {
        if (!ready) return;
        while (sent < count) {
            Entry& e = queue[(first + sent) % kQueueSize];
            server->Write(stream, e.header->lpData, e.header->dwBufferLength);
            written += e.header->dwBufferLength;
            e.end = written;
            owed -= owed < e.header->dwBufferLength ? owed : e.header->dwBufferLength;
            ++sent;
        }
    }

    // Without a ready stream, blocks play out by the clock, and the server is
    // tried again now and then.
    void Pace() {
        if (ready) return;
        if (paused) {
            server->SetTimer(this, -1);
            return;
        }
        const std::int64_t now = server->NowUs();
        if (offlineSinceUs < 0) offlineSinceUs = now;
        if (count == 0) {
            paceDueUs = -1;
        } else {
            if (paceDueUs < 0) paceDueUs = now + BlockUs(queue[first].header);
            while (count > 0 && now >= paceDueUs) {
                PopDone();
                if (count > 0) paceDueUs += BlockUs(queue[first].header);
            }
            if (count == 0) paceDueUs = -1;
        }
        if (now >= retryAtUs) {
            DropStream();
            OpenStream();
        }
        std::int64_t next = retryAtUs;
        if (paceDueUs >= 0 && paceDueUs < next) next = paceDueUs;
        server->SetTimer(this, next);
    }

    void OnReady(std::size_t buffer, bool asksAfterEachTake) override {
        ready = true;
        written = 0;
        sent = 0;
        bufferBytes = buffer;
        floorBytes = asksAfterEachTake ? 0 : latencyBytes / 3;
        ForgetSteps();
        paceDueUs = -1;
        if (offlineSinceUs >= 0) {
            if (everReady) offlineUs += static_cast<std::uint64_t>(server->NowUs() - offlineSinceUs);
            offlineSinceUs = -1;
        }
        everReady = true;
        server->SetTimer(this, -1);
        Feed();
    }

    void OnWritable(std::size_t bytes) override {
        // Corked, nothing plays: a request now only reflects a flush.
        if (!ready || paused) return;
        // The server asks to have its buffer full again: all but that much
        // of what it was given, it has taken.
        const std::uint64_t reach = written + bytes;
        // A block written since the last kick goes now, and counts as there.
        Drain();
        Feed();
        if (reach < bufferBytes) return;
        const std::uint64_t now = reach - bufferBytes;
        // The first step is the server starting to play, which takes all it
        // needs at once: not its rhythm.
        if (requests >= 2 && now > taken) {
            steps[stepCount % tonarium::audio::kStepHistory] = static_cast<std::uint32_t>(now - taken);
            ++stepCount;
        }
        taken = now;
        ++requests;
        const std::uint64_t ahead = written > taken ? written - taken : 0;
        const std::uint64_t step = std::max(LargestStep(), floorBytes);
        const unsigned writtenBefore = ringHead.load(std::memory_order_acquire);
        const bool awaitRefill = refillsAtOnce && callback;
        unsigned handedBack = 0;
        while (sent > 0 && queue[first].end <= taken) {
            const std::uint64_t coming = ahead + owed;
            const std::uint64_t length = queue[first].header->dwBufferLength;
            // Short of the next step the server would run dry. Within the
            // margin, only what it asked for: a server given more asks later
            // and for more at once, and would keep that slower rhythm.
            if (coming >= step && (coming > step + marginBytes || owed + length > bytes)) break;
            owed += length;
            if (handedBack++ == 0 && awaitRefill) awaiting.store(true, std::memory_order_relaxed);
            PopDone();
        }
        if (handedBack == 0) return;
        handedBackAt = std::chrono::steady_clock::now();
        if (awaitRefill) AwaitRefill(writtenBefore, handedBack);
    }

    // Sends the refills of the `blocks` just handed back in this same
    // wake-up, as a client that writes from its request callback does, rather
    // than sleeping and being woken again by the writer a moment later.
    void AwaitRefill(unsigned writtenBefore, unsigned blocks) {
        const auto until = handedBackAt + tonarium::audio::kAwaitRefill;
        while (ringHead.load(std::memory_order_acquire) - writtenBefore < blocks) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                refillsAtOnce = false;
                break;
            }
            // Past the mixing time, a writer on this core gets it.
            if (now - handedBackAt > tonarium::audio::kAwaitRefill / 4) std::this_thread::yield();
        }
        // After this, a writer kicks; whatever came before goes now.
        awaiting.store(false, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        Drain();
        Feed();
    }

    void OnUnderflow() override {
        CountGap();
        // The server has played all it was given: a writer that stopped
        // (to drain before closing) gets its last blocks back now rather
        // than never, as the server asks for nothing more.
        while (sent > 0) PopDone();
    }

    void OnLost() override {
        if (opening) return;    // the opener sees it and gives up
        if (ready) CountGap();  // the sound stopped with the server
        DropStream();
        Pace();
    }

    void OnTimer() override { Pace(); }

    void OnKick() override {
        if (!refillsAtOnce && std::chrono::steady_clock::now() - handedBackAt < tonarium::audio::kAwaitRefill)
            refillsAtOnce = true;
        Drain();
        if (ready)
            Feed();
        else
            Pace();
    }

    void Pause() {
        if (paused) return;
        paused = true;
        // Also a stream still connecting: it comes up corked.
        if (stream) server->Cork(stream, true);
        ForgetSteps();
        // Neither the clock nor the retries run; time held is not time
        // without a server, and the oldest block starts afresh on restart.
        server->SetTimer(this, -1);
        paceDueUs = -1;
        if (offlineSinceUs >= 0) {
            if (everReady) offlineUs += static_cast<std::uint64_t>(server->NowUs() - offlineSinceUs);
            offlineSinceUs = -1;
        }
    }

    void Restart() {
        if (!paused) return;
        paused = false;
        resuming = true;
        Drain();
        if (stream) server->Cork(stream, false);
        if (ready)
            Feed();
        else
            Pace();
    }
};

UINT waveOutGetNumDevs() { return static_cast<UINT>(tonarium::audio::ListDevices().size()); }

MMRESULT waveOutGetDevCapsA(UINT uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    if (!pwoc || cbwoc < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
    std::string name;
    {
        std::lock_guard lock(tonarium::audio::g_namesMutex);
        if (uDeviceID >= tonarium::audio::g_names.size()) return MMSYSERR_BADDEVICEID;
        name = tonarium::audio::FitDeviceName(tonarium::audio::g_names[uDeviceID]);
    }
    std::memset(pwoc, 0, sizeof(*pwoc));
    std::memcpy(pwoc->szPname, name.data(), name.size());
    pwoc->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!phwo || !pwfx) return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    if (fdwOpen != CALLBACK_FUNCTION && fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (pwfx->wFormatTag != WAVE_FORMAT_PCM || (pwfx->nChannels != 1 && pwfx->nChannels != 2) ||
        pwfx->wBitsPerSample != 16 || pwfx->nBlockAlign != 2 * pwfx->nChannels || pwfx->nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    SoundServer& server = tonarium::audio::CurrentServer();
    {
        std::lock_guard lock(tonarium::audio::g_namesMutex);
        if (tonarium::audio::g_names.empty()) tonarium::audio::g_names = server.OutputDeviceNames();
        if (uDeviceID >= tonarium::audio::g_names.size()) return MMSYSERR_BADDEVICEID;
    }

    auto* dev = new HWAVEOUT__;
    dev->server = &server;
    dev->callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<WAVEOUTPROC>(dwCallback) : nullptr;
    dev->instance = dwInstance;
    dev->sampleRate = pwfx->nSamplesPerSec;
    dev->channels = pwfx->nChannels;
    // Three 40 ms blocks of frames: the queue the engine keeps is the
    // device's buffer.
    dev->latencyBytes = static_cast<std::size_t>(pwfx->nSamplesPerSec) * 120 / 1000 * pwfx->nBlockAlign;
    dev->marginBytes =
        std::uint64_t{pwfx->nSamplesPerSec} * tonarium::audio::kRefillMarginUs / 1000000 * pwfx->nBlockAlign;
    {
        ServerLock lock(server);
        dev->opening = true;
        dev->stream = server.OpenStream(uDeviceID, dev->sampleRate, dev->channels, dev->latencyBytes, dev, false);
        const bool ready = dev->stream && server.WaitReady(dev->stream, tonarium::audio::kOpenTimeoutMs);
        dev->opening = false;
        if (!ready) {
            if (dev->stream) server.CloseStream(dev->stream);
            server.SetTimer(dev, -1);
            dev->stream = nullptr;
        } else {
            server.Watch(dev, true);
        }
    }
    if (!dev->stream) {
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
    // One thread writes (the engine's mixing thread), so `held` can only fall
    // between the check and the push.
    if (hwo->held.load(std::memory_order_acquire) >= HWAVEOUT__::kQueueSize) return MMSYSERR_NOMEM;
    pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    hwo->held.fetch_add(1, std::memory_order_relaxed);
    const unsigned head = hwo->ringHead.load(std::memory_order_relaxed);
    hwo->ring[head % HWAVEOUT__::kQueueSize] = pwh;
    hwo->ringHead.store(head + 1, std::memory_order_release);
    // Pairs with the end of AwaitRefill: either it sees this block, or this
    // sees it gone and kicks.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (hwo->awaiting.load(std::memory_order_relaxed)) return MMSYSERR_NOERROR;
    hwo->server->Kick();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    ServerLock lock(*hwo->server);
    hwo->Drain();
    if (hwo->paused) {
        // The corked stream stays, and stays corked: only what it holds goes.
        // The server asks again for what it threw away, so what it asks for
        // still tells how far it has played.
        if (hwo->ready) hwo->server->Flush(hwo->stream);
        hwo->ForgetSteps();
    } else {
        // Dropping the stream is the one way to stop that never waits on the
        // server; later writes go to a new one.
        hwo->DropStream();
        hwo->retryAtUs = 0;
        hwo->offlineSinceUs = -1;
        hwo->server->SetTimer(hwo, -1);
    }
    hwo->primed = false;
    while (hwo->count > 0) hwo->PopDone();
    hwo->paceDueUs = -1;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    ServerLock lock(*hwo->server);
    hwo->Pause();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    ServerLock lock(*hwo->server);
    hwo->Restart();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    if (!hwo) return MMSYSERR_INVALHANDLE;
    {
        ServerLock lock(*hwo->server);
        hwo->Drain();
        if (hwo->count > 0) return WAVERR_STILLPLAYING;
        hwo->DropStream();
        hwo->server->SetTimer(hwo, -1);
        hwo->server->Watch(hwo, false);
    }
    hwo->Notify(WOM_CLOSE, 0);
    delete hwo;
    return MMSYSERR_NOERROR;
}

std::uint64_t waveOutGetUnderruns(HWAVEOUT hwo) {
    if (!hwo) return 0;
    ServerLock lock(*hwo->server);
    return hwo->underruns;
}

std::uint64_t waveOutGetOfflineMs(HWAVEOUT hwo) {
    if (!hwo) return 0;
    ServerLock lock(*hwo->server);
    std::uint64_t us = hwo->offlineUs;
    if (hwo->offlineSinceUs >= 0 && hwo->everReady)
        us += static_cast<std::uint64_t>(hwo->server->NowUs() - hwo->offlineSinceUs);
    return us / 1000;
}

std::vector<std::string> waveOutGetServerNames() {
    std::lock_guard lock(tonarium::audio::g_namesMutex);
    return tonarium::audio::g_serverNames;
}

void Sleep(DWORD dwMilliseconds) {
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}
