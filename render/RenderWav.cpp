// Windows: plain 16-bit mono PCM WAV of our own, written where ReplacingFile
// leads: a file moved into place when complete, or a device as it is. The
// length is known, so the header is written whole first and never gone back
// to.
#include "render/Render.h"

#include "mix/Escape.h"
#include "mix/ReplacingFile.h"

#include <algorithm>
#include <cctype>

namespace tonarium {

int FormatNamed(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    return n == "wav" ? kWavFormat : 0;
}

RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control) {
    const std::string shown = Escape(path);
    if (!(control.format ? control.format : FormatFor(path)))
        return {Outcome::BadInput, shown + ": unknown file type; the name must end in .wav"};
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(samples) * 2;
    if (samples < 0 || WavNeedsRf64(samples))
        return {Outcome::BadInput, shown + ": too long for a WAV file, which holds at most 4 GiB"};
    const std::vector<unsigned char> header = WavHeader(samples);  // a plain one, under 4 GiB

    ReplacingFile file(path, {control.anonymous, header.size() + dataBytes});
    auto fail = [&] {
        return RenderResult{file.UsersFault() ? Outcome::BadInput : Outcome::Failed,
                            "cannot write " + shown + ": " + file.Error()};
    };
    if (!file.IsOpen() || !file.Write(header.data(), header.size())) return fail();

    RenderResult result;
    RenderControlled(
        scene, samples, control,
        [&](const std::int16_t* data, int n) {
            // Windows runs little-endian only, as WAV is.
            if (file.Write(data, static_cast<std::size_t>(n) * 2)) return true;
            result = fail();
            return false;
        },
        result);
    if (result.outcome != Outcome::Done) return result;  // the temporary file goes with `file`
    if (!file.Commit()) return fail();
    return result;
}

}  // namespace tonarium
