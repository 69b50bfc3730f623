// Command line of tonarium-cli: what to do and the scene to play.
#pragma once

#include "engine/DACBuffer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cli {

// Settings applied on top of the engine's defaults, in this order: scale,
// frequencies, levels, effects, arpeggio set.
struct Scene {
    int scale = 7;
    std::vector<std::pair<int, double>> frequencies;  // tone index, hertz
    std::vector<std::pair<int, int>> toneLevels;      // tone index, level
    std::optional<int> noise, echoLevel, arpLevel, echoDelayMs, arpSpeed;
    std::optional<std::array<bool, kToneCount>> arp;

    void ApplyTo(OBJ_DACBuffer& engine) const;
    // The arpeggio period for the scene's speed, never below a timer's 10 ms.
    int ArpPeriodMs() const;
};

enum class Command { Help, Devices, Render, Play };

struct Options {
    Command command = Command::Help;
    std::string file;                    // render
    std::optional<std::int64_t> samples;  // --seconds, as a sample count
    Scene scene;
};

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> Parse(const std::vector<std::string>& args);

// Exact floor(seconds x 44100) for a decimal text such as "2.3"; nullopt when
// the text is not a plain decimal above 0 and at most a year.
std::optional<std::int64_t> SecondsToSamples(const std::string& text);

extern const char* const kUsage;

}  // namespace cli
