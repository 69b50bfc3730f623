// The sound backend underneath our waveOut layer (non-Windows builds only).
// The layer owns the block queue and its contract; a driver only lists output
// devices and, once started, pulls samples from the queue on its own thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tonarium::audio {

class PullSource {
public:
    // Called on the driver's playback thread: fill `frames` mono samples.
    // Must not block or allocate.
    virtual void Pull(std::int16_t* out, unsigned frames) = 0;

protected:
    ~PullSource() = default;
};

class Driver {
public:
    virtual ~Driver() = default;
    // Output devices, the system's default first.
    virtual std::vector<std::string> OutputDeviceNames() = 0;
    // Opens device `index` for 16-bit mono; returns null on failure.
    virtual void* Open(unsigned index, unsigned sampleRate, PullSource* source) = 0;
    virtual bool Start(void* stream) = 0;
    // Stops at once; when it returns, no Pull is running or will run until Start.
    virtual void Abort(void* stream) = 0;
    virtual void Close(void* stream) = 0;
};

// Replaces the driver for every later waveOut call (tests use a fake device);
// null restores the real one.
void SetDriver(Driver* driver);

// The driver over the desktop's sound server.
Driver& PortAudioDriver();

// Cuts a device name to what a 32-byte name field holds (31 bytes and a NUL)
// without splitting a UTF-8 character.
std::string FitDeviceName(const std::string& name);

}  // namespace tonarium::audio

