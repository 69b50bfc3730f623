// A scene: settings applied on top of the engine's defaults. The command
// line builds one from its options, a mix file holds one, the panel takes one
// from its engine.
#pragma once

#include "engine/ArpClock.h"
#include "engine/DACBuffer.h"
#include "engine/Scales.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tonarium {

// What a scene may hold; the panel's faders span the same ranges.
constexpr int kMaxLevel = 1000;
constexpr int kMaxEchoDelayMs = 1333;
constexpr std::int64_t kMaxFrequency = 2147483647;  // whole hertz, as an int32 holds
// The panel's key volume: it lives in the panel, not in the engine.
constexpr int kMaxKeyVolume = 1000;
constexpr int kDefaultKeyVolume = 500;

// Applied in this order: scale, frequencies, levels, effects, arpeggio set.
// What is not given stays as the engine starts.
struct Scene {
    std::optional<int> scale;                         // 1..kScaleCount
    std::vector<std::pair<int, double>> frequencies;  // tone index, hertz
    std::vector<std::pair<int, int>> toneLevels;      // tone index, level
    std::optional<int> noise, echoLevel, arpLevel, echoDelayMs, arpSpeed;
    std::optional<std::array<bool, kToneCount>> arp;
    std::optional<int> keyVolume;  // 0..kMaxKeyVolume; the engine has none, so ApplyTo leaves it

    void ApplyTo(OBJ_DACBuffer& engine) const;

    // Every field set: what the engine holds now, and the key volume.
    static Scene Of(const OBJ_DACBuffer& engine, int keyVolume);

    // Fields set in `over` replace these; a scale in `over` also drops these
    // frequencies, so a later scale wins over earlier frequencies, while
    // frequencies in `over` still win over its scale.
    void Override(const Scene& over);

    // The nine frequencies this scene gives on top of `base`: its scale, then
    // its own frequencies.
    std::array<double, kToneCount> FrequenciesOver(const std::array<double, kToneCount>& base) const;
};

// Every field set to what a new process starts with: the engine's defaults,
// the default scale row, the default key volume.
Scene StartupScene();

}  // namespace tonarium
