// Command line of tonarium-cli: what to do and the scene to play.
#pragma once

#include "platform/Escape.h"
#include "mix/Scene.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tonarium::cli {

constexpr std::int64_t kMaxSeconds = 365LL * 24 * 3600;
constexpr std::int64_t kDefaultRenderSeconds = 10;

using tonarium::Escape;
using tonarium::Scene;

enum class Command { Help, Devices, Render, Play, Mix };

struct Options {
    Command command = Command::Help;
    std::string help;                     // Help: the text to print
    std::string file;                     // render, mix; "-" is standard output
    std::string format;                   // render --format, checked; empty: from the name
    std::string device;                   // play --device, as given
    std::optional<std::int64_t> samples;  // --seconds, as a sample count; else a timeline's length, render's default
    std::string mixFile;                  // --mix: the scene to start from
    std::int64_t fadeInSamples = 0, fadeOutSamples = 0;
    std::array<std::string, 2> fadeTexts;  // as given, for messages: in, out
    // play: `samples` is the length of the mix's timeline, counted on its
    // clock, which stands still while paused; the play ends where it does.
    bool toTimelineEnd = false;
    Scene scene;  // what the command line sets, on top of the mix file
};

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> Parse(const std::vector<std::string>& args);

// Exact floor(seconds x 44100) for a decimal text such as "2.3"; nullopt when
// the text is not a plain decimal, gives no sample, or is above a year.
std::optional<std::int64_t> SecondsToSamples(const std::string& text);

// The scene to play or render: the --mix file's, with the command line's
// settings over it; for `mix`, what a new process starts with under them.
// The error is the file reader's, for a usage error.
std::optional<std::string> ResolveScene(Options& options);

}  // namespace tonarium::cli
