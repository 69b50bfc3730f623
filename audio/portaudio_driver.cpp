// PortAudio under our waveOut layer. Device 0 is the system's default output,
// so a desktop's sound server is used rather than the raw cards that PortAudio
// lists first.
#include "audio/waveout_driver.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tonarium::audio {
namespace {

// ALSA's probe messages would otherwise reach the user's terminal.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Runs f with stderr pointed at /dev/null: PortAudio's JACK probe prints to it.
template <class F>
auto WithStderrSilenced(F f) {
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
    auto result = f();
    if (saved >= 0) {
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return result;
}

struct Stream {
    PaStream* pa = nullptr;
    PullSource* source = nullptr;
};

int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* s = static_cast<Stream*>(user);
    s->source->Pull(static_cast<std::int16_t*>(output), static_cast<unsigned>(frames));
    return paContinue;
}

class PaDriver final : public Driver {
public:
    std::vector<std::string> OutputDeviceNames() override {
        std::lock_guard lock(mutex_);
        Init();
        std::vector<std::string> names;
        names.reserve(devices_.size());
        for (PaDeviceIndex d : devices_) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            names.push_back(FitDeviceName(info && info->name ? info->name : "Unknown device"));
        }
        return names;
    }

    void* Open(unsigned index, unsigned sampleRate, PullSource* source) override {
        std::lock_guard lock(mutex_);
        Init();
        if (index >= devices_.size()) return nullptr;
        auto* s = new Stream;
        s->source = source;
        PaStreamParameters out{};
        out.device = devices_[index];
        out.channelCount = 1;
        out.sampleFormat = paInt16;
        // About one block: with three blocks queued a change is heard ~130 ms later.
        out.suggestedLatency = 0.04;
        // Half a block per callback keeps that latency with far fewer wake-ups
        // than the small periods PortAudio picks by itself.
        constexpr unsigned long kFramesPerCallback = 882;
        const PaError err = WithStderrSilenced([&] {
            return Pa_OpenStream(&s->pa, nullptr, &out, sampleRate, kFramesPerCallback, paNoFlag, Callback, s);
        });
        if (err != paNoError) {
            delete s;
            return nullptr;
        }
        return s;
    }

    bool Start(void* stream) override { return Pa_StartStream(static_cast<Stream*>(stream)->pa) == paNoError; }

    void Abort(void* stream) override {
        auto* s = static_cast<Stream*>(stream);
        if (Pa_IsStreamStopped(s->pa) == 0) Pa_AbortStream(s->pa);
    }

    void Close(void* stream) override {
        auto* s = static_cast<Stream*>(stream);
        Pa_CloseStream(s->pa);
        delete s;
    }

private:
    void Init() {
        if (initialised_) return;
        initialised_ = true;
        snd_lib_error_set_handler(SilentAlsaError);
        setenv("JACK_NO_START_SERVER", "1", 0);
        if (WithStderrSilenced([] { return Pa_Initialize(); }) != paNoError) return;
        // Registered while the engine is being built, so it runs after the
        // engine's own static destruction has closed its device.
        std::atexit([] { Pa_Terminate(); });
        const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
        if (def != paNoDevice) devices_.push_back(def);
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex d = 0; d < count; ++d) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            if (d != def && info && info->maxOutputChannels > 0) devices_.push_back(d);
        }
    }

    std::mutex mutex_;
    bool initialised_ = false;
    std::vector<PaDeviceIndex> devices_;
};

}  // namespace

Driver& PortAudioDriver() {
    static PaDriver driver;
    return driver;
}

}  // namespace tonarium::audio
