// Windows: plain 16-bit mono PCM WAV of our own, through a temporary file
// moved into place.
#include "render/Render.h"

#include "mix/Escape.h"
#include "mix/ReplacingFile.h"
#include "platform/WideText.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

namespace tonarium {

namespace {

constexpr std::uint32_t kHeaderBytes = 44;

void PutU16(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* at, std::uint32_t v) {
    PutU16(at, v & 0xFFFF);
    PutU16(at + 2, v >> 16);
}

// The header with its sizes left at 0; they are patched once the data is in.
void FillHeader(unsigned char* h) {
    std::fill(h, h + kHeaderBytes, 0);
    std::copy_n("RIFF", 4, h);
    std::copy_n("WAVEfmt ", 8, h + 8);
    PutU32(h + 16, 16);               // fmt chunk size
    PutU16(h + 20, 1);                // PCM
    PutU16(h + 22, 1);                // mono
    PutU32(h + 24, kSampleRate);      // samples per second
    PutU32(h + 28, kSampleRate * 2);  // bytes per second
    PutU16(h + 32, 2);                // block align
    PutU16(h + 34, 16);               // bits per sample
    std::copy_n("data", 4, h + 36);
}

}  // namespace

int FormatFor(const std::string& path) {
    const auto dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.') return 0;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "wav" ? kWavFormat : 0;
}

RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control) {
    const std::string shown = Escape(path);
    if (!FormatFor(path)) return {Outcome::BadInput, shown + ": unknown file type; the name must end in .wav"};
    const DWORD attributes = GetFileAttributesW(platform::Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {Outcome::BadInput, shown + ": is a directory"};
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(samples) * 2;
    if (samples < 0 || dataBytes + kHeaderBytes - 8 > 0xFFFFFFFFu)
        return {Outcome::BadInput, shown + ": too long for a WAV file, which holds at most 4 GiB"};

    ReplacingFile file(path);
    auto fail = [&] {
        return RenderResult{file.UsersFault() ? Outcome::BadInput : Outcome::Failed,
                            "cannot write " + shown + ": " + file.Error()};
    };
    if (!file.IsOpen()) return fail();
    unsigned char header[kHeaderBytes];
    FillHeader(header);
    if (!file.Write(header, sizeof header)) return fail();

    RenderResult result;
    RenderControlled(
        scene, samples, control,
        [&](const std::int16_t* data, int n) {
            if (file.Write(data, static_cast<std::size_t>(n) * 2)) return true;
            result = fail();
            return false;
        },
        result);
    if (result.outcome != Outcome::Done) return result;  // the temporary file goes with `file`

    unsigned char size[4];
    PutU32(size, static_cast<std::uint32_t>(dataBytes + kHeaderBytes - 8));
    if (!file.WriteAt(4, size, 4)) return fail();
    PutU32(size, static_cast<std::uint32_t>(dataBytes));
    if (!file.WriteAt(40, size, 4) || !file.Commit()) return fail();
    return result;
}

}  // namespace tonarium
