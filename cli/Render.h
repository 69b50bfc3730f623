#pragma once

#include "cli/Options.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tonarium::cli {

// Renders the scene as a fresh engine plays it: mixer state as at process
// start, blocks from sample 0, the arpeggio ticking at k x period ms and each
// block seeing every tick not after its start. `sink` gets consecutive chunks
// and returns false to stop.
void RenderScene(const Scene& scene, std::int64_t samples, const std::function<bool(const std::int16_t*, int)>& sink);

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
};

// Writes the render to `path` (format from the extension) through a temporary
// file beside it, so `path` is never left half-written.
RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control = {});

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

// The libsndfile format for a file name's extension, 0 for an unknown one.
int FormatFor(const std::string& path);

// Opens a mono 44100 Hz sound file for writing on `store`. WAV is written as
// RF64 that falls back to plain WAV when the file ends under 4 GiB.
SNDFILE* OpenSoundFile(ByteStore& store, int format);

}  // namespace tonarium::cli
