// Mix files (.tonmix): a scene as TOML, with the command line's option names
// as keys.
#pragma once

#include "mix/Scene.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tonarium {

// Larger files are refused unread: a mix is a few hundred bytes.
constexpr std::size_t kMaxMixFileBytes = 1 << 20;

// What Save Mix writes as `format`; a file without it is format 1. A higher
// one, or a key this version does not know, is refused as written by a newer
// version.
constexpr int kMixFormat = 1;

// All or nothing: any unknown key, wrong type, wrong count or value out of
// range gives an error naming the file, the line and the key
// ("FILE:LINE: key 'echo-delay': ..."), and no scene.
std::variant<Scene, std::string> ReadMixFile(const std::string& path);
std::variant<Scene, std::string> ParseMix(std::string_view text, const std::string& fileName);

// The text of a mix, writing the fields that are set (a full scene writes
// every key, scale only if set).
std::string FormatMix(const Scene& scene);

// Why a mix was not written: a one-line message, and whether the fault is in
// what the caller asked for (a place that does not exist or may not be
// written) rather than the system's.
struct MixWriteError {
    std::string message;
    bool usersFault = false;
};

// Through a temporary file beside `path`, renamed into place; nullopt on
// success. `cancelled`, when given, is asked once the text is written: true
// leaves the old file as it was.
std::optional<MixWriteError> WriteMixFile(const std::string& path, const Scene& scene,
                                          const std::function<bool()>& cancelled = {});

}  // namespace tonarium
