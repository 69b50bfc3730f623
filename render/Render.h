// Rendering a scene to samples and to a sound file, away from any device:
// tonarium-cli's render and the panel's Export Audio.
#pragma once

#include "mix/Scene.h"

#ifndef _WIN32
#include <sndfile.h>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tonarium {

// The channels a render of the scene has: those of a fresh engine with the
// scene applied (OutputChannels), 2 for a binaural beat, else 1. A render
// keeps them from start to end.
int RenderChannels(const Scene& scene);

// Renders the scene as a fresh engine plays it: mixer state as at process
// start, blocks from frame 0, the arpeggio ticking at k x period ms and each
// block seeing every tick not after its start. `sink` gets consecutive
// chunks, each of n frames of RenderChannels(scene) samples (interleaved,
// left first, in stereo), and returns false to stop. `samples` counts frames.
// The fades ramp the first and last frames (FadeGain); without them the
// samples are the mixer's own.
void RenderScene(const Scene& scene, std::int64_t samples, const std::function<bool(const std::int16_t*, int)>& sink,
                 std::int64_t fadeInSamples = 0, std::int64_t fadeOutSamples = 0);

// The gain at frame `n` of `total`: a raised cosine 0.5 - 0.5 cos(pi t), t
// going from 0 at the first frame to 1 at the end of the fade-in, and the
// same mirrored so the last frame is at 0; where the two overlap, their
// product.
double FadeGain(std::int64_t n, std::int64_t total, std::int64_t fadeInSamples, std::int64_t fadeOutSamples);

// FadeGain applied to `count` frames of `channels` samples starting at frame
// `first`, every sample of a frame by the same gain, rounded to the nearest.
void ApplyFade(std::int16_t* data, int count, std::int64_t first, std::int64_t total, std::int64_t fadeInSamples,
               std::int64_t fadeOutSamples, int channels = 1);

enum class Outcome {
    Done,
    BadInput,  // the caller's fault: an unknown extension, a place that cannot be written
    Failed,    // the system's: no space, a read-only file system, an I/O error
    Stopped,   // `stop` was raised; nothing is left behind
};

struct RenderResult {
    Outcome outcome = Outcome::Done;
    std::string error;  // one line, for Failed and BadInput
};

struct RenderControl {
    std::function<void(double)> progress;
    const std::atomic<int>* stop = nullptr;  // nonzero stops the render
    // Write to an unnamed file and link it into place at the end, where the
    // file system allows, so that not even a kill leaves a partial file.
    bool anonymous = true;
    std::int64_t fadeInSamples = 0, fadeOutSamples = 0;
    // FormatNamed's code; 0 takes the format from the name's extension.
    int format = 0;
};

// Writes the render to `path` (UTF-8) as ReplacingFile does: a file through
// a temporary one beside it, so it is never left half-written; a pipe or
// device as it is; "-" to standard output. A file whose size is known (WAV,
// raw) and cannot fit is refused before anything is written.
RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control = {});

// The render under a control, for the file writers: each chunk to `write`
// (as RenderScene's sink; false when it failed, having set `result`), the
// fades, the progress, and a stop that sets `result` to Stopped.
void RenderControlled(const Scene& scene, std::int64_t samples, const RenderControl& control,
                      const std::function<bool(const std::int16_t*, int)>& write, RenderResult& result);

// The format for a file name's extension, 0 for one this build cannot write.
// Where libsndfile is (not on Windows), its format code.
int FormatFor(const std::string& path);
// The format a name gives ("wav", "flac", "ogg", "raw", in any case), 0 for
// one this build cannot write.
int FormatNamed(const std::string& name);

// Whether a 16-bit WAV of `samples` frames of `channels` must be RF64: a
// plain header counts its 36 bytes after the size field and the data in 32
// bits. Below that every WAV is the plain form (format tag 1, a 16-byte
// format chunk, no other chunk), the one that every reader takes.
constexpr bool WavNeedsRf64(std::int64_t samples, int channels = 1) {
    return static_cast<std::uint64_t>(samples) * 2 * static_cast<std::uint64_t>(channels) + 36 > 0xFFFFFFFFu;
}

// The header of a 16-bit WAV file of `samples` frames of `channels`, whole
// before the data: the plain 44 bytes, or RF64 where WavNeedsRf64.
// libsndfile writes the same plain header, so a WAV is the same file from
// every writer.
std::vector<unsigned char> WavHeader(std::int64_t samples, int channels = 1);

#ifdef _WIN32
// Windows writes 16-bit WAV only, mono or stereo as RenderChannels: plain,
// or RF64 where WavNeedsRf64.
constexpr int kWavFormat = 1;

// The WAV file of the render, as bytes to `write` (false when it failed,
// having set `result`): WavHeader whole, then the samples.
void RenderWav(const Scene& scene, std::int64_t samples, const RenderControl& control,
               const std::function<bool(const void*, std::size_t)>& write, RenderResult& result);
#else
// The bytes a sound file is written to: a file, or a double in tests. `error`
// keeps the errno of the first failure, which says more than libsndfile can.
class ByteStore {
public:
    virtual ~ByteStore() = default;
    virtual sf_count_t Size() = 0;
    virtual sf_count_t Seek(sf_count_t offset, int whence) = 0;
    virtual sf_count_t Read(void* data, sf_count_t bytes) = 0;
    virtual sf_count_t Write(const void* data, sf_count_t bytes) = 0;
    virtual sf_count_t Tell() = 0;
    int error = 0;
};

// Opens a 44100 Hz sound file of `samples` frames of `channels` for writing
// on `store`. WAV is plain WAV, or RF64 where WavNeedsRf64: chosen from the
// length, as the file has to be readable by readers that know only the plain
// form.
SNDFILE* OpenSoundFile(ByteStore& store, int format, std::int64_t samples, int channels = 1);
#endif

}  // namespace tonarium
