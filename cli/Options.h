// Command line of tonarium-cli: what to do and the scene to play.
#pragma once

#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/Scales.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tonarium::cli {

// What the options accept; the panel's faders span the same ranges.
constexpr int kMaxLevel = 1000;
constexpr int kMaxEchoDelayMs = 1333;
constexpr std::int64_t kMaxSeconds = 365LL * 24 * 3600;
constexpr std::int64_t kDefaultRenderSeconds = 10;

// Settings applied on top of the engine's defaults, in this order: scale,
// frequencies, levels, effects, arpeggio set. What is not given stays as the
// engine starts.
struct Scene {
    std::optional<int> scale;                         // 1..kScaleCount
    std::vector<std::pair<int, double>> frequencies;  // tone index, hertz
    std::vector<std::pair<int, int>> toneLevels;      // tone index, level
    std::optional<int> noise, echoLevel, arpLevel, echoDelayMs, arpSpeed;
    std::optional<std::array<bool, kToneCount>> arp;

    void ApplyTo(OBJ_DACBuffer& engine) const;
};

enum class Command { Help, Devices, Render, Play };

struct Options {
    Command command = Command::Help;
    std::string help;                     // Help: the text to print
    std::string file;                     // render
    std::string device;                   // play --device, as given
    std::optional<std::int64_t> samples;  // --seconds, as a sample count
    Scene scene;
};

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> Parse(const std::vector<std::string>& args);

// Exact floor(seconds x 44100) for a decimal text such as "2.3"; nullopt when
// the text is not a plain decimal, gives no sample, or is above a year.
std::optional<std::int64_t> SecondsToSamples(const std::string& text);

// `text` made safe to repeat in a one-line message on a terminal: control
// characters and bytes that are not UTF-8 become C-style escapes.
std::string Escape(const std::string& text);

}  // namespace tonarium::cli
