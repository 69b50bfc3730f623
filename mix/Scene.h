// A scene: settings applied on top of the engine's defaults. The command
// line builds one from its options, a mix file holds one, the panel takes one
// from its engine.
#pragma once

#include "engine/ArpClock.h"
#include "engine/ToneRecord.h"
#include "engine/Scales.h"
#include "engine/SettingTable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tonarium {

constexpr std::int64_t kMaxFrequency = 2147483647;  // whole hertz, as an int32 holds

struct Scene;

// A step of a timeline: from `atSeconds` after the start, the mix moves over
// `glideSeconds` from the state before to that state with `change` on top.
struct TimelineStep {
    std::int64_t atSeconds = 0;
    double glideSeconds = 0;
    std::shared_ptr<const Scene> change;
    int line = 0;  // where its file gives it, for messages
};

// Steps in time order, each starting after the one before has ended its
// glide. A loop starts again from the first state once the last glide has
// ended, gliding there over `loopGlideSeconds`.
struct Timeline {
    std::vector<TimelineStep> steps;
    bool loop = false;
    double loopGlideSeconds = 0;
};

// Applied in this order: scale, frequencies, levels, number settings, arpeggio
// set. What is not given stays as the engine starts.
struct Scene {
    std::optional<int> scale;                              // 1..kScaleCount
    std::vector<std::pair<int, double>> frequencies;       // tone index, hertz
    std::vector<std::pair<int, int>> toneLevels;           // tone index, level
    std::array<std::optional<int>, kNumberCount> numbers;  // by Number, as kNumberSettings bounds them
    std::optional<std::array<bool, kToneCount>> arp;
    // Only a mix file's: how the mix moves on from the state above. Applying,
    // overriding and writing a scene leave it out.
    Timeline timeline;

    std::optional<int>& operator[](Number id) { return numbers[static_cast<std::size_t>(id)]; }
    const std::optional<int>& operator[](Number id) const { return numbers[static_cast<std::size_t>(id)]; }

    // Settings only the panel keeps (the key volume) are left alone.
    void ApplyTo(ToneRecord& engine) const;

    // Every field set: what the engine holds now, and the key volume.
    static Scene Of(const ToneRecord& engine, int keyVolume);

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
