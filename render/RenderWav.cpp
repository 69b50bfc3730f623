// Windows: 16-bit PCM WAV of our own, mono or stereo as the render, plain or
// RF64 by the same rule and header as libsndfile's on Linux, written where
// ReplacingFile leads: a file moved into place when complete, or a device as
// it is. The length is known, so the header is written whole first and never
// gone back to.
#include "render/Render.h"

#include "platform/Escape.h"
#include "platform/ReplacingFile.h"

#include <algorithm>
#include <cctype>

namespace tonarium {

int FormatNamed(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    return n == "wav" ? kWavFormat : 0;
}

void RenderWav(const Scene& scene, std::int64_t samples, const RenderControl& control,
               const std::function<bool(const void*, std::size_t)>& write, RenderResult& result) {
    const int channels = RenderChannels(scene);
    const std::vector<unsigned char> header = WavHeader(samples, channels);
    if (!write(header.data(), header.size())) return;
    // Windows runs little-endian only, as WAV is, and the frames come
    // interleaved, as WAV holds them.
    RenderControlled(
        scene, samples, control,
        [&](const std::int16_t* data, int frames) {
            return write(data, static_cast<std::size_t>(frames) * 2 * static_cast<std::size_t>(channels));
        },
        result);
}

RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control) {
    const std::string shown = Escape(path);
    if (!(control.format ? control.format : FormatFor(path)))
        return {Outcome::BadInput, shown + ": unknown file type; the name must end in .wav"};
    if (samples < 0) return {Outcome::BadInput, shown + ": a negative length"};
    const int channels = RenderChannels(scene);
    const std::uint64_t bytes = WavHeader(samples, channels).size() +
                                static_cast<std::uint64_t>(samples) * 2 * static_cast<std::uint64_t>(channels);

    ReplacingFile file(path, {control.anonymous, bytes});
    auto fail = [&] {
        return RenderResult{file.UsersFault() ? Outcome::BadInput : Outcome::Failed,
                            "cannot write " + shown + ": " + file.Error()};
    };
    if (!file.IsOpen()) return fail();

    RenderResult result;
    RenderWav(
        scene, samples, control,
        [&](const void* data, std::size_t n) {
            if (file.Write(data, n)) return true;
            result = fail();
            return false;
        },
        result);
    if (result.outcome != Outcome::Done) return result;  // the temporary file goes with `file`
    if (!file.Commit()) return fail();
    return result;
}

}  // namespace tonarium
