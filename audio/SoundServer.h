// The sound server underneath our waveOut layer (non-Windows builds only).
// The layer owns the block queue and its contract; a server offers streams
// that ask for bytes, and a clock and timers to pace blocks without one.
//
// Threading: every call into a SoundServer other than OutputDeviceNames,
// OutputDeviceServerNames and Kick is made with its lock held, and the server
// calls StreamEvents back on its own thread with that lock held, so the layer
// needs no lock of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonarium::audio {

class StreamEvents {
public:
    // The stream plays. `bufferBytes`: what the server keeps in its buffer
    // when full, so a request for n bytes shows it has taken everything
    // written but the last `bufferBytes` - n. `asksAfterEachTake`: the server
    // asks right after each time it takes data, on one clock, so what it holds
    // at a request lasts until its next take; otherwise it may take again
    // soon after asking.
    virtual void OnReady(std::size_t bufferBytes, bool asksAfterEachTake) = 0;
    // The server asks for data: `bytes` is all it misses now, not an increment.
    virtual void OnWritable(std::size_t bytes) = 0;
    virtual void OnUnderflow() = 0;
    // The stream, its sink or the whole server went away (or never came).
    virtual void OnLost() = 0;
    // The timer set with SetTimer is due.
    virtual void OnTimer() = 0;
    // Somebody called Kick: new blocks wait.
    virtual void OnKick() = 0;

protected:
    ~StreamEvents() = default;
};

class SoundServer {
public:
    struct Stream;

    virtual ~SoundServer() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Output devices, the server's default first; empty without a server.
    // Bounded in time whatever the server does. Called without the lock.
    virtual std::vector<std::string> OutputDeviceNames() = 0;
    // The server's own names of the devices the last OutputDeviceNames gave
    // (a PulseAudio sink's name), in its order. Called without the lock.
    virtual std::vector<std::string> OutputDeviceServerNames() = 0;

    // Starts a 16-bit stream of `channels` (1, or 2 as left and right
    // interleaved) on device `index` (0 follows the server's default output)
    // that holds about `latencyBytes`, corked (held, not played) if `corked`.
    // It reports OnReady or OnLost later; null only when not even an attempt
    // can be made.
    virtual Stream* OpenStream(unsigned index, unsigned sampleRate, unsigned channels, std::size_t latencyBytes,
                               StreamEvents* events, bool corked) = 0;
    // Waits, releasing the lock meanwhile, until the stream is ready (true) or
    // lost or `timeoutMs` has passed (false).
    virtual bool WaitReady(Stream* stream, int timeoutMs) = 0;
    virtual void Write(Stream* stream, const void* data, std::size_t bytes) = 0;
    // Drops the stream at once, with no drain and no wait; no event of it
    // arrives afterwards.
    virtual void CloseStream(Stream* stream) = 0;
    // Holds the stream where it stands (its data stays, nothing plays and it
    // asks for nothing), or lets it play on at once with what it holds. Also
    // before it is ready: it then comes up so. No wait.
    virtual void Cork(Stream* stream, bool corked) = 0;
    // Throws away what the stream holds and has not played; the stream stays.
    // No wait.
    virtual void Flush(Stream* stream) = 0;

    // A monotonic clock, and one timer per StreamEvents (a later call moves
    // it; a negative time cancels it).
    virtual std::int64_t NowUs() = 0;
    virtual void SetTimer(StreamEvents* events, std::int64_t atUs) = 0;

    // Kick asks for OnKick of every watched StreamEvents, soon, on the
    // server's thread. It is the one call made without the lock, from any
    // thread; it makes one system call and allocates nothing, so a writer
    // never waits for the server's thread.
    virtual void Watch(StreamEvents* events, bool on) = 0;
    virtual void Kick() = 0;
};

// Replaces the server for every later waveOut call (tests use a fake one);
// null restores the real one.
void SetSoundServer(SoundServer* server);

// The desktop's sound server: PulseAudio, or PipeWire's pulse server.
SoundServer& PulseSoundServer();

// Cuts a device name to what a 32-byte name field holds (31 bytes and a NUL)
// without splitting a UTF-8 character.
std::string FitDeviceName(const std::string& name);

}  // namespace tonarium::audio
