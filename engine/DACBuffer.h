// The tone engine: the one parameter record that the panel writes and the
// mixing thread reads, the three blocks that circulate through the output
// device, the echo history, and the arpeggio chooser.
#pragma once

#include "audio/WaveOut.h"
#include "engine/Mixer.h"
#include "engine/ToneRecord.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#ifndef CALLBACK
#define CALLBACK
#endif

constexpr int kBlockCount = 3;

class OBJ_DACBuffer : public tonarium::ToneRecord {
public:
    // Loads the defaults, lists the output devices and plays on the first one.
    OBJ_DACBuffer();
    // An engine that lists and opens nothing: for rendering to a file and tests.
    struct NoDevice {};
    explicit OBJ_DACBuffer(NoDevice);
    // An engine that lists, opens and registers nothing: it is not the one the
    // mixing thread plays, so it can be mixed beside that one (OfflineMixer).
    struct Detached {};
    explicit OBJ_DACBuffer(Detached);
    OBJ_DACBuffer(const OBJ_DACBuffer&) = delete;
    OBJ_DACBuffer& operator=(const OBJ_DACBuffer&) = delete;
    virtual ~OBJ_DACBuffer();

    void EnumerateDevices();
    std::string DefaultDeviceName() const;
    bool SetDevice(std::string name);
    void Close();
    void MixLoop();

    // Beyond the record: a pause that keeps the mix, and a device that rests
    // while nothing sounds. Called from the window thread (or play's).
    // Pause glides the output to silence over kPauseGlideMs, then pauses the
    // device; Play resumes it and glides back. The record is left as it is.
    void Pause();
    void Play();
    bool IsPaused() const;
    // Not paused, and not resting in a silence that only a change to the
    // record can end (every level 0, no noise, the echo died away).
    bool IsSounding() const;
    // Tells a device resting in silence that the record changed; it plays
    // again if the change sounds. Cheap when nothing rests.
    void Wake();

    // An optional step every block passes through on its way to the device,
    // on the mixing thread: it may change the block's frames (of `channels`
    // samples each) and returns how many of them to play, 0 to end the stream
    // (nothing more is written). Set before SetDevice; play's fades and
    // length use it.
    std::function<int(std::int16_t* block, int channels)> m_blockStep;
    // The step ended the stream: every block is written.
    bool StreamEnded() const { return m_streamEnded.load(std::memory_order_acquire); }
    // The step ended the stream and the device has played all of it.
    bool Drained() const;

    // An optional change to the record before each block, on the mixing
    // thread (a timeline's): it returns false once it has nothing more to
    // change, and is dropped. It is not called while the output is paused in
    // silence, so its clock stops with the sound, and while it is set the
    // device does not rest in a silence it may end. An empty one drops the
    // one set; once this returns, the old one is not running.
    void SetBlockPlan(std::function<bool(tonarium::ToneRecord&)> plan);
    bool HasBlockPlan() const { return m_hasPlan.load(std::memory_order_acquire); }
    // Runs the block plan, if any, for the block about to be mixed: the
    // mixing thread's step, which tests of an engine without a device take
    // in its place.
    void RunBlockPlan();

    // The gaps and the time without a server of every device this engine
    // has opened, the current one included; from any thread.
    std::uint64_t Underruns() const;
    std::uint64_t OfflineMs() const;
    // The channels the device is open for: 2 while a binaural beat plays.
    int Channels() const { return m_nChannels.load(std::memory_order_relaxed); }

    std::vector<std::string> m_DeviceNames;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    void* m_pThread = nullptr;
    HWAVEOUT m_hWaveOut = nullptr;
    WAVEHDR m_Headers[kBlockCount] = {};
    std::int16_t m_Blocks[kBlockCount][kBlockSamples * 2] = {};  // room for stereo
    int m_nNextBlock = 0;
    std::atomic<int> m_nQueued{0};

private:
    void Construct();
    // The mixing thread's rest: pauses the device and sleeps until the
    // engine should sound again (then resumes the device and returns true) or
    // is stopped (false, the device left paused for Close).
    bool Rest();
    void SetResting(bool resting);
    void WakeMixer();
    // Opens m_uDeviceId for m_nChannels and prepares the blocks.
    bool OpenDevice();
    // `atSeam`: closed for a reopen, after the queue ran dry on purpose.
    void CloseDevice(bool atSeam = false);
    // On the mixing thread, with nothing queued: the device again, for
    // `channels`. Without one (the server gone), the blocks keep their pace
    // and this is tried again now and then.
    void Reopen(int channels);

    UINT m_uDeviceId = 0;
    std::atomic<int> m_nChannels{1};
    std::int64_t m_reopenAtMs = 0;
    // Guards m_hWaveOut and the counts below while the mixing thread reopens.
    mutable std::mutex m_deviceMutex;
    std::uint64_t m_closedUnderruns = 0, m_closedOfflineMs = 0;
    std::uint64_t m_underrunsBeforeSeam = 0;  // the device's, as the seam's faded block went out
    std::uint64_t m_underrunsAtEnd = 0;       // the device's, when m_blockStep ended the stream

    std::mutex m_planMutex;  // held while the plan runs or is replaced
    std::function<bool(tonarium::ToneRecord&)> m_plan;
    std::atomic<bool> m_hasPlan{false};

    std::atomic<bool> m_resting{false};      // the mixing thread rests, the device paused
    std::atomic<bool> m_streamEnded{false};  // m_blockStep ended it
    std::atomic<int> m_wakeCount{0};         // moved on to wake a resting mixing thread
};

// The engine that the mixing thread and the device callback work on: set by
// every engine's constructor but a Detached one, never cleared.
extern OBJ_DACBuffer* g_pDACBuffer;

unsigned MixThreadProc(void* param);
void CALLBACK WaveOutDone(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

namespace tonarium {

// The playing engine's: the g_ names below are its fields.
extern MixerState g_liveMixer;
extern ArpChooserState g_liveArpChooser;

}  // namespace tonarium

// Mixer state that belongs to the one engine rather than to a mixing thread.
extern double (&g_dPhaseInc)[kToneCount];
extern double (&g_dPhase)[kToneCount];
extern bool& g_bResetPhases;
extern int& g_nEchoReadPos;
extern int& g_nEchoWritePos;
extern int& g_nLastEchoDelayMs;

namespace tonarium {

// Receives the engine's diagnostic lines; null (the default) drops them.
extern void (*g_pfnEngineTrace)(const char* line);

// Called, from any thread (the mixing thread too), whenever the playing
// engine's IsSounding may have changed; null (the default) tells nobody. May
// be set while the engine plays.
extern std::atomic<void (*)()> g_pfnSoundingChanged;

// What the engine hands an output device: 16-bit PCM at kSampleRate, mono
// unless a binaural beat plays.
WAVEFORMATEX EngineWaveFormat(int channels = 1);

// Mixes one block on the playing engine's mixer state. Used by the mixing
// thread and by the tests of it.
void MixBlock(OBJ_DACBuffer& engine, std::int16_t* out, NoiseGenerator& noise, int channels = 1);

// Puts the playing engine's mixer state back to what a new process starts with.
void ResetMixerState();

// Puts the playing engine's arpeggio chooser back to its first step.
void ResetArpChooser();

// Makes equal device names distinct by numbering them, in place.
void NumberEqualNames(std::vector<std::string>& names);

}  // namespace tonarium

// The arpeggio chooser of the playing engine: moves the boost to the next
// enabled tone.
extern std::uint32_t& g_uArpSeqPrev;
extern std::uint32_t& g_uArpSeqCur;
extern int& g_nArpLastTone;
int NextArpTone(OBJ_DACBuffer& engine);
