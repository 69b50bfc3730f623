#pragma once

#include "cli/Options.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// Renders the scene as a fresh engine plays it: mixer state as at process
// start, blocks from sample 0, the arpeggio ticking at k x period ms and each
// block seeing every tick not after its start. `sink` gets consecutive chunks
// and returns false to stop.
void RenderScene(const Scene& scene, std::int64_t samples,
                 const std::function<bool(const std::int16_t*, int)>& sink);

// Writes the render to `path` (format from the extension) through a temporary
// file beside it, so `path` is never left half-written. Returns an empty
// string on success, or what went wrong. `usageError` is set when the fault
// is the caller's (unknown extension, a place that cannot be written).
std::string RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path, bool& usageError,
                         const std::function<void(double)>& progress = {});

}  // namespace cli
