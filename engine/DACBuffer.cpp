#include "engine/DACBuffer.h"

#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

using tonarium::g_pfnEngineTrace;
using tonarium::MixBlock;
using tonarium::NoiseGenerator;
using tonarium::NumberEqualNames;
using tonarium::platform::StartWorkerThread;
using tonarium::platform::WaitWhileEqual;
using tonarium::platform::WakeWaiters;

OBJ_DACBuffer* g_pDACBuffer = nullptr;

tonarium::MixerState tonarium::g_liveMixer;
tonarium::ArpChooserState tonarium::g_liveArpChooser;

double (&g_dPhaseInc)[kToneCount] = tonarium::g_liveMixer.phaseInc;
double (&g_dPhase)[kToneCount] = tonarium::g_liveMixer.phase;
bool& g_bResetPhases = tonarium::g_liveMixer.resetPhases;
int& g_nEchoReadPos = tonarium::g_liveMixer.echoReadPos;
int& g_nEchoWritePos = tonarium::g_liveMixer.echoWritePos;
int& g_nLastEchoDelayMs = tonarium::g_liveMixer.lastEchoDelayMs;

std::uint32_t& g_uArpSeqPrev = tonarium::g_liveArpChooser.seqPrev;
std::uint32_t& g_uArpSeqCur = tonarium::g_liveArpChooser.seqCur;
int& g_nArpLastTone = tonarium::g_liveArpChooser.lastTone;

int NextArpTone(OBJ_DACBuffer& engine) { return tonarium::NextArpTone(engine, tonarium::g_liveArpChooser); }

void tonarium::ResetMixerState() { g_liveMixer = MixerState{}; }
void tonarium::ResetArpChooser() { g_liveArpChooser = ArpChooserState{}; }

void tonarium::MixBlock(OBJ_DACBuffer& engine, std::int16_t* out, NoiseGenerator& noise, int channels) {
    MixBlock(engine, g_liveMixer, out, noise, channels);
}
void (*tonarium::g_pfnEngineTrace)(const char* line) = nullptr;
std::atomic<void (*)()> tonarium::g_pfnSoundingChanged{nullptr};

namespace {
constexpr int kMaxPauseMs = 200;
constexpr int kBlockMs = kBlockSamples * 1000 / kSampleRate;
// Where the stream changes its channels, the sound fades out and in again
// over this many frames at each side, so the seam does not click.
constexpr int kSeamFrames = kSampleRate / 100;
// A device lost at a reopen is tried again this often.
constexpr int kReopenRetryMs = 2000;

// A raised cosine over the first (fading in) or last (out) kSeamFrames.
void FadeSeam(std::int16_t* block, int frames, int channels, bool in) {
    constexpr double kPi = 3.14159265358979323846;
    const int span = std::min(kSeamFrames, frames);
    for (int k = 0; k < span; ++k) {
        const double gain = 0.5 - 0.5 * std::cos(kPi * (k + 0.5) / span);
        const int frame = in ? k : frames - 1 - k;
        for (int c = 0; c < channels; ++c) {
            std::int16_t& v = block[frame * channels + c];
            v = static_cast<std::int16_t>(std::lround(v * gain));
        }
    }
}

std::uint64_t DeviceUnderruns([[maybe_unused]] HWAVEOUT device) {
#ifdef _WIN32
    return 0;  // winmm tells none
#else
    return waveOutGetUnderruns(device);
#endif
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...) {
    if (!g_pfnEngineTrace) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_pfnEngineTrace(line);
}

// Orders this thread's earlier writes before its later reads: the two sides of
// the hand-over to a resting mixing thread. ThreadSanitizer models no fence,
// but every value it orders here is atomic, so it has nothing to report.
void FullFence() {
#ifdef __SANITIZE_THREAD__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#ifdef __SANITIZE_THREAD__
#pragma GCC diagnostic pop
#endif
}

void SoundingChanged() {
    if (auto* hook = tonarium::g_pfnSoundingChanged.load(std::memory_order_acquire)) hook();
}
}  // namespace

OBJ_DACBuffer::OBJ_DACBuffer() {
    g_pDACBuffer = this;
    Construct();
    EnumerateDevices();
    if (!m_DeviceNames.empty()) SetDevice(DefaultDeviceName());
}

OBJ_DACBuffer::OBJ_DACBuffer(NoDevice) {
    g_pDACBuffer = this;
    Construct();
}

OBJ_DACBuffer::OBJ_DACBuffer(Detached) { Construct(); }

void OBJ_DACBuffer::Construct() {
    m_bRunning = false;
    m_bStop = false;
    m_pThread = nullptr;
    SetDefaults();
    m_hWaveOut = nullptr;
}

OBJ_DACBuffer::~OBJ_DACBuffer() { Close(); }

WAVEFORMATEX tonarium::EngineWaveFormat(int channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = kSampleRate;
    format.nAvgBytesPerSec = kSampleRate * 2 * channels;
    format.nBlockAlign = static_cast<WORD>(2 * channels);
    format.wBitsPerSample = 16;
    return format;
}

void tonarium::NumberEqualNames(std::vector<std::string>& names) {
    const std::size_t n = names.size();
    for (std::size_t c = 0; c < n; ++c) {
        bool shared = false;
        for (std::size_t i = 0; i < n && !shared; ++i) shared = i != c && names[i] == names[c];
        if (!shared) continue;
        const std::string text = names[c];
        int k = 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (names[i] == text) names[i] = text + " [" + std::to_string(k++) + "]";
        }
    }
}

void OBJ_DACBuffer::EnumerateDevices() {
    m_DeviceNames.clear();
    const UINT count = waveOutGetNumDevs();
#ifdef _WIN32
    // First the default output, which the system follows when the user picks
    // another or it goes away; the devices by number after it.
    if (count > 0) {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR)
            std::snprintf(caps.szPname, sizeof caps.szPname, "Default output");
        caps.szPname[sizeof caps.szPname - 1] = '\0';
        m_DeviceNames.emplace_back(caps.szPname);
    }
#endif
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSA caps{};
        waveOutGetDevCapsA(i, &caps, sizeof caps);
        caps.szPname[sizeof caps.szPname - 1] = '\0';
        m_DeviceNames.emplace_back(caps.szPname);
    }
    NumberEqualNames(m_DeviceNames);
    for (std::size_t i = 0; i < m_DeviceNames.size(); ++i)
        Trace("OBJ_DACBuffer::EnumerateDevices() [%d] = %s\r\n", static_cast<int>(i), m_DeviceNames[i].c_str());
}

std::string OBJ_DACBuffer::DefaultDeviceName() const {
    return m_DeviceNames.empty() ? std::string() : m_DeviceNames.front();
}

bool OBJ_DACBuffer::SetDevice(std::string name) {
    if (name.empty()) return false;
    Close();
    if (waveOutGetNumDevs() == 0) return false;

    UINT id = 0;
    for (std::size_t i = 0; i < m_DeviceNames.size(); ++i) {
        if (m_DeviceNames[i] == name) {
            id = static_cast<UINT>(i);
            break;
        }
    }
#ifdef _WIN32
    // The list starts with the default output: WAVE_MAPPER, one below device 0.
    id = id == 0 ? WAVE_MAPPER : id - 1;
#endif

    m_uDeviceId = id;
    m_nChannels.store(tonarium::OutputChannels(*this), std::memory_order_relaxed);
    {
        std::lock_guard lock(m_deviceMutex);
        if (!OpenDevice()) {
            Trace("OBJ_DACBuffer::SetDevice([%d]%s) ERROR\r\n", static_cast<int>(id), name.c_str());
            CloseDevice();
            return false;
        }
    }
    Trace("OBJ_DACBuffer::SetDevice([%d]%s) OK\r\n", static_cast<int>(id), name.c_str());
    m_nNextBlock = 0;
    m_nQueued.store(0, std::memory_order_relaxed);
    m_streamEnded.store(false, std::memory_order_relaxed);

    // Marked running before the thread exists, so a Close that comes before
    // the thread reaches its loop still waits for it.
    m_bStop.store(false, std::memory_order_relaxed);
    m_bRunning.store(true, std::memory_order_release);
    m_pThread = StartWorkerThread(MixThreadProc, this);
    if (!m_pThread) m_bRunning.store(false, std::memory_order_release);
    return true;
}

void OBJ_DACBuffer::Close() {
    while (m_bRunning.load(std::memory_order_acquire)) {
        m_bStop.store(true, std::memory_order_release);
        WakeWaiters(m_nQueued);  // the mixing thread may be waiting for a block back
        WakeMixer();             // or resting
        Sleep(10);
    }
    std::lock_guard lock(m_deviceMutex);
    CloseDevice();
}

bool OBJ_DACBuffer::OpenDevice() {
    const int channels = m_nChannels.load(std::memory_order_relaxed);
    WAVEFORMATEX format = tonarium::EngineWaveFormat(channels);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, m_uDeviceId, &format, reinterpret_cast<DWORD_PTR>(&WaveOutDone), 0, CALLBACK_FUNCTION) !=
        MMSYSERR_NOERROR) {
        m_hWaveOut = nullptr;
        return false;
    }
    m_hWaveOut = device;
    for (int i = 0; i < kBlockCount; ++i) {
        m_Headers[i] = WAVEHDR{};
        m_Headers[i].lpData = reinterpret_cast<LPSTR>(m_Blocks[i]);
        m_Headers[i].dwBufferLength = static_cast<DWORD>(kBlockSamples * channels * sizeof(std::int16_t));
        if (const MMRESULT r = waveOutPrepareHeader(m_hWaveOut, &m_Headers[i], sizeof(WAVEHDR))) {
            Trace("OBJ_DACBuffer::OpenDevice() ERROR %u\r\n", r);
            return false;
        }
    }
    return true;
}

void OBJ_DACBuffer::CloseDevice(bool atSeam) {
    if (m_hWaveOut) waveOutReset(m_hWaveOut);
    for (auto& header : m_Headers) {
        if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(m_hWaveOut, &header, sizeof(WAVEHDR));
    }
    if (m_hWaveOut) {
        // At a seam, or past a stream's end, the queue ran dry on purpose:
        // that is no gap.
        std::uint64_t gaps = DeviceUnderruns(m_hWaveOut);
        if (atSeam)
            gaps = m_underrunsBeforeSeam;
        else if (m_streamEnded.load(std::memory_order_acquire))
            gaps = m_underrunsAtEnd;
        m_closedUnderruns += gaps;
        m_closedOfflineMs += waveOutGetOfflineMs(m_hWaveOut);
        while (waveOutClose(m_hWaveOut) == WAVERR_STILLPLAYING) Sleep(10);
        m_hWaveOut = nullptr;
    }
}

void OBJ_DACBuffer::Reopen(int channels) {
    std::lock_guard lock(m_deviceMutex);
    CloseDevice(true);
    m_nChannels.store(channels, std::memory_order_relaxed);
    if (!OpenDevice()) {
        Trace("OBJ_DACBuffer::Reopen(%d) ERROR\r\n", channels);
        CloseDevice();
        m_reopenAtMs = NowMs() + kReopenRetryMs;
    }
}

std::uint64_t OBJ_DACBuffer::Underruns() const {
    std::lock_guard lock(m_deviceMutex);
    if (!m_hWaveOut) return m_closedUnderruns;
    return m_closedUnderruns +
           (m_streamEnded.load(std::memory_order_acquire) ? m_underrunsAtEnd : DeviceUnderruns(m_hWaveOut));
}

std::uint64_t OBJ_DACBuffer::OfflineMs() const {
    std::lock_guard lock(m_deviceMutex);
    return m_closedOfflineMs + (m_hWaveOut ? waveOutGetOfflineMs(m_hWaveOut) : 0);
}

// The mixer glides the output down and the mixing thread rests the device
// once the glide has played out: the pause needs nothing more here.
void OBJ_DACBuffer::Pause() {
    if (!m_paused.CompareExchange(false, true)) return;
    WakeMixer();  // a device resting in silence takes the gain down with it
    SoundingChanged();
}

void OBJ_DACBuffer::Play() {
    if (!m_paused.CompareExchange(true, false)) return;
    WakeMixer();
    SoundingChanged();
}

bool OBJ_DACBuffer::IsPaused() const { return m_paused; }

bool OBJ_DACBuffer::IsSounding() const { return !m_paused && !m_resting.load(std::memory_order_relaxed); }

void OBJ_DACBuffer::Wake() {
    // Orders the caller's writes to the record before the look at m_resting,
    // as Rest orders its m_resting before its look at the record: one of the
    // two threads sees the other's write, so no change is missed.
    FullFence();
    if (!m_resting.load(std::memory_order_relaxed)) return;
    if (m_paused || tonarium::RecordIsSilent(*this)) return;
    WakeMixer();
}

void OBJ_DACBuffer::SetBlockPlan(std::function<bool(tonarium::ToneRecord&)> plan) {
    {
        const std::lock_guard<std::mutex> lock(m_planMutex);
        m_plan = std::move(plan);
        m_hasPlan.store(static_cast<bool>(m_plan), std::memory_order_release);
    }
    FullFence();  // as Wake's
    if (m_hasPlan.load(std::memory_order_relaxed) && m_resting.load(std::memory_order_relaxed)) WakeMixer();
}

void OBJ_DACBuffer::RunBlockPlan() {
    const std::lock_guard<std::mutex> lock(m_planMutex);
    if (!m_plan || (m_paused && tonarium::g_liveMixer.gain == 0)) return;
    if (!m_plan(*this)) {
        m_plan = nullptr;
        m_hasPlan.store(false, std::memory_order_release);
    }
}

void OBJ_DACBuffer::WakeMixer() {
    m_wakeCount.fetch_add(1, std::memory_order_release);
    WakeWaiters(m_wakeCount);
}

void OBJ_DACBuffer::SetResting(bool resting) {
    if (m_resting.load(std::memory_order_relaxed) == resting) return;
    m_resting.store(resting, std::memory_order_relaxed);
    SoundingChanged();
}

bool OBJ_DACBuffer::Drained() const { return StreamEnded() && m_nQueued.load(std::memory_order_acquire) == 0; }

bool OBJ_DACBuffer::Rest() {
    tonarium::MixerState& mixer = tonarium::g_liveMixer;
    waveOutPause(m_hWaveOut);
    SetResting(true);
    for (;;) {
        const int seen = m_wakeCount.load(std::memory_order_acquire);
        if (m_bStop.load(std::memory_order_acquire)) return false;
        FullFence();  // pairs with Wake's
        const bool paused = m_paused;
        const bool silent = tonarium::NextBlockIsSilent(*this, mixer) && !paused && !HasBlockPlan();
        // Nothing is heard at rest, so the gain may jump: down for a pause, so
        // that Play glides up; up in silence, so that the next sound starts
        // as any change of level does.
        if (paused)
            mixer.gain = 0;
        else if (silent)
            mixer.gain = kPauseGlideSamples;
        if (!paused && !silent) break;
        WaitWhileEqual(m_wakeCount, seen, -1);
    }
    // The silent blocks still held come back at once, so the sound is not
    // heard behind them. (The first block mixed ends the rest.)
    waveOutReset(m_hWaveOut);
    waveOutRestart(m_hWaveOut);
    return true;
}

void OBJ_DACBuffer::MixLoop() {
    NoiseGenerator noise;  // every mixing thread starts the same noise
    // How many of the blocks written last were all 0: with none queued yet,
    // nothing audible is on its way.
    int silentBlocks = kBlockCount;
    // Around a change of channels: the last block in the old format faded
    // out, and the first in the new one to fade in.
    bool fadedOut = false, fadeIn = false;
    for (;;) {
        OBJ_DACBuffer* engine = g_pDACBuffer;
        // Acquire: the device has finished reading a block it counted back in.
        while (engine && !engine->m_streamEnded.load(std::memory_order_relaxed) &&
               engine->m_nQueued.load(std::memory_order_acquire) < kBlockCount) {
            const int wanted = tonarium::OutputChannels(*engine);
            int channels = engine->Channels();
            if (fadedOut && wanted != channels) {
                // The device takes one format, so it opens again once the
                // faded block has played out: a seam of a few milliseconds.
                if (engine->m_nQueued.load(std::memory_order_acquire) > 0) break;
                engine->Reopen(wanted);
                fadedOut = false;
                fadeIn = true;
                channels = wanted;
            } else if (fadedOut) {
                fadedOut = false;  // changed back before the seam
                fadeIn = true;
            }
            if (!engine->m_hWaveOut && NowMs() >= engine->m_reopenAtMs) {
                engine->Reopen(wanted);
                channels = engine->Channels();
            }
            // Every block queued is silent and so would the next be: the
            // device rests rather than play silence. Not under a block step,
            // whose count of samples (a fade's place) must keep to the clock.
            // Nor under a block plan, unless paused: its change may come.
            if (engine->m_hWaveOut && !engine->m_blockStep && silentBlocks >= kBlockCount &&
                tonarium::NextBlockIsSilent(*engine, tonarium::g_liveMixer) &&
                (!engine->HasBlockPlan() || engine->m_paused)) {
                if (!engine->Rest()) {
                    m_bRunning.store(false, std::memory_order_release);
                    return;
                }
                continue;
            }
            // Also the first block of a device opened while the old one rested.
            if (engine->m_resting.load(std::memory_order_relaxed)) engine->SetResting(false);
            const int next = engine->m_nNextBlock;
            std::int16_t* block = engine->m_Blocks[next];
            if (engine->HasBlockPlan()) engine->RunBlockPlan();
            MixBlock(*engine, block, noise, channels);
            silentBlocks = tonarium::g_liveMixer.silentOut ? silentBlocks + 1 : 0;
            int frames = engine->m_blockStep ? engine->m_blockStep(block, channels) : kBlockSamples;
            if (frames <= 0) {
                // Every block is written: the server running dry from here
                // on is the end being heard, not a gap.
                {
                    std::lock_guard lock(engine->m_deviceMutex);
                    engine->m_underrunsAtEnd = engine->m_hWaveOut ? DeviceUnderruns(engine->m_hWaveOut) : 0;
                }
                engine->m_streamEnded.store(true, std::memory_order_release);
                break;
            }
            if (fadeIn) FadeSeam(block, frames, channels, true);
            fadeIn = false;
            if (wanted != channels && engine->m_hWaveOut) {
                FadeSeam(block, frames, channels, false);
                fadedOut = true;
                engine->m_underrunsBeforeSeam = DeviceUnderruns(engine->m_hWaveOut);
            }
            engine->m_Headers[next].dwBufferLength = static_cast<DWORD>(frames * channels * sizeof(std::int16_t));
            const MMRESULT written = engine->m_hWaveOut
                                         ? waveOutWrite(engine->m_hWaveOut, &engine->m_Headers[next], sizeof(WAVEHDR))
                                         : MMSYSERR_INVALHANDLE;
            engine->m_nNextBlock = next + 1 == kBlockCount ? 0 : next + 1;
            if (written == MMSYSERR_NOERROR) {
                engine->m_nQueued.fetch_add(1, std::memory_order_relaxed);
            } else {
                // Not taken, so never handed back: the block's time passes
                // here instead, and the mix keeps its pace.
                if (engine->m_hWaveOut) Trace("OBJ_DACBuffer::MixLoop() waveOutWrite ERROR %u\r\n", written);
                Sleep(kBlockMs);
            }
            engine = g_pDACBuffer;
        }
        // Wait for a block to come back rather than polling; the limit only
        // bounds a wake-up that raced with the wait.
        if (engine && (engine->m_streamEnded.load(std::memory_order_relaxed) || fadedOut))
            WaitWhileEqual(engine->m_nQueued, engine->m_nQueued.load(std::memory_order_acquire), kMaxPauseMs);
        else if (engine)
            WaitWhileEqual(engine->m_nQueued, kBlockCount, kMaxPauseMs);
        else
            Sleep(10);
        if (m_bStop.load(std::memory_order_acquire)) {
            m_bRunning.store(false, std::memory_order_release);
            return;
        }
    }
}

unsigned MixThreadProc(void* param) {
    static_cast<OBJ_DACBuffer*>(param)->MixLoop();
    return 1;
}

void CALLBACK WaveOutDone(HWAVEOUT, UINT uMsg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (uMsg != WOM_DONE) return;
    g_pDACBuffer->m_nQueued.fetch_sub(1, std::memory_order_release);
    WakeWaiters(g_pDACBuffer->m_nQueued);
}
