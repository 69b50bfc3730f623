// The mix's number settings, one row each: everything that names, bounds,
// defaults, stores, offers or draws one lives in its row. Scenes, mix files,
// the command line, the engine's defaults and the panel's effect faders all
// walk this table, so a new setting is a name here, a row below and its use
// in the mixer. The settings held tone by tone (scale, frequencies, levels,
// arpeggio set) have shapes of their own and stay with the scene.
#pragma once

#include "engine/ToneRecord.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tonarium {

// In mix file order: the order FormatMix writes them and the rows below.
enum class Number : std::size_t {
    Noise,
    EchoLevel,
    EchoDelay,
    ArpLevel,
    ArpSpeed,
    KeyVolume,
    NoiseColour,
    Beat,
    BeatKind
};

// How a timeline's glide moves a setting: in a straight line, by equal
// ratios per second (a rate, heard as ratios; to or from 0 it changes at the
// glide's start), or not at all, changing at the glide's start (a kind, or
// the echo's delay, which cannot slide without tearing the echo).
enum class Glide { Line, Ratio, AtStart };

struct NumberSetting {
    Number id;
    const char* key;                  // the mix file's key; the command line's option is --key
    int max;                          // the range is 0..max
    int fallback;                     // what a new engine and a new panel start with
    const char* expected;             // how messages name a value: "a level", then the range
    const char* valueName;            // the command line's placeholder
    const char* help;                 // the command line's help, before its range ...
    const char* unit;                 // ... and after it
    Relaxed<int> ToneRecord::*field;  // the engine's; null for what only the panel keeps
    // Random draws a fader's value from the lowest `randomSpan` of its
    // range, or the highest: a fast arpeggio rather than a slow one.
    int randomSpan;
    bool randomFromTop;
    bool sleepGlide;  // the sleep timer glides it to 0 with the tones
    Glide glide;      // how a timeline moves it
    // A kind rather than an amount: its values' names, 0..max, which mix
    // files and the command line use instead of the numbers.
    const char* const* names = nullptr;
    // Newer than the first mix files: written only when not its default, so
    // a mix that does not use it still opens in the versions before it.
    bool writtenWhenSet = false;
    // Held in tenths: mix files and the command line give it with at most
    // one decimal.
    bool tenths = false;
    // The smallest value but 0 (which turns it off).
    int lowest = 0;
};

inline constexpr const char* kNoiseColourNames[] = {"white", "pink", "brown"};
inline constexpr const char* kBeatKindNames[] = {"binaural", "isochronic"};

inline constexpr int kMaxLevel = 1000;
inline constexpr int kMaxEchoDelayMs = 1333;  // 4/3 of the slowest arpeggio period
inline constexpr int kMaxKeyVolume = 1000;
inline constexpr int kDefaultKeyVolume = 500;
inline constexpr int kMaxArpSpeed = 1000;
inline constexpr int kMinBeatTenths = 5;  // 0.5 Hz
inline constexpr int kMaxBeatTenths = 400;

inline constexpr auto kNumberSettings = std::to_array<NumberSetting>({
    {Number::Noise, "noise", kMaxLevel, 0, "a level", "L", "white noise level", "", &ToneRecord::m_nNoiseLevel, 333,
     false, true, Glide::Line},
    {Number::EchoLevel, "echo-level", kMaxLevel, 500, "a level", "L", "echo level", "", &ToneRecord::m_nEchoLevel, 333,
     false, true, Glide::Line},
    {Number::EchoDelay, "echo-delay", kMaxEchoDelayMs, 333, "milliseconds", "MS", "echo delay", " ms",
     &ToneRecord::m_nEchoDelayMs, 333, false, false, Glide::AtStart},
    {Number::ArpLevel, "arp-level", kMaxLevel, 220, "a level", "L", "arpeggio level", "", &ToneRecord::m_nArpLevel, 333,
     false, true, Glide::Line},
    {Number::ArpSpeed, "arp-speed", kMaxArpSpeed, 750, "a speed", "S", "arpeggio speed", ", a period of 1000 - S ms",
     &ToneRecord::m_nArpSpeed, 333, true, false, Glide::Line},
    {Number::KeyVolume, "key-volume", kMaxKeyVolume, kDefaultKeyVolume, "a volume", "V", "the panel's key volume", "",
     nullptr, 0, false, false, Glide::Line},
    {Number::NoiseColour, "noise-colour", kBrownNoise, kWhiteNoise, "a colour", "C", "noise colour", "",
     &ToneRecord::m_nNoiseColour, 0, false, false, Glide::AtStart, kNoiseColourNames, true},
    {Number::Beat, "beat", kMaxBeatTenths, 0, "a rate", "HZ", "beat rate", " Hz, 0 for none",
     &ToneRecord::m_nBeatTenths, 0, false, false, Glide::Ratio, nullptr, true, true, kMinBeatTenths},
    {Number::BeatKind, "beat-kind", kIsochronicBeat, kBinauralBeat, "a kind", "K", "beat kind", "",
     &ToneRecord::m_nBeatKind, 0, false, false, Glide::AtStart, kBeatKindNames, true},
});

inline constexpr std::size_t kNumberCount = kNumberSettings.size();

constexpr const NumberSetting& SettingOf(Number id) { return kNumberSettings[static_cast<std::size_t>(id)]; }

// A kind's values as messages list them: "white, pink or brown".
inline std::string NameList(const NumberSetting& n) {
    std::string list;
    for (int v = 0; v <= n.max; ++v) list += (v == 0 ? "" : v == n.max ? " or " : ", ") + std::string(n.names[v]);
    return list;
}

// The value a kind's name stands for, or -1.
inline int ValueOfName(const NumberSetting& n, std::string_view name) {
    for (int v = 0; v <= n.max; ++v)
        if (name == n.names[v]) return v;
    return -1;
}

// A value as mix files and the command line write it: a name, "10.5", "300".
inline std::string ValueText(const NumberSetting& n, int v) {
    if (n.names) return n.names[v < 0 || v > n.max ? n.fallback : v];
    if (n.tenths) return std::to_string(v / 10) + "." + std::to_string(v % 10);
    return std::to_string(v);
}

// A value as a person reads it: a whole number of tenths without its ".0".
inline std::string ShortValueText(const NumberSetting& n, int v) {
    return n.tenths && v % 10 == 0 ? std::to_string(v / 10) : ValueText(n, v);
}

// The range a number takes, "0..1000" or "0.5..40" (beside 0).
inline std::string RangeText(const NumberSetting& n) {
    return ShortValueText(n, n.lowest) + ".." + ShortValueText(n, n.max);
}

// How messages name the values a setting takes: "white, pink or brown", "a
// level 0..1000", "a rate 0.5..40 with at most one decimal, or 0 for none".
inline std::string Expected(const NumberSetting& n) {
    if (n.names) return NameList(n);
    return std::string(n.expected) + " " + RangeText(n) + (n.tenths ? " with at most one decimal" : "") +
           (n.lowest ? ", or 0 for none" : "");
}

// Whether `v` is one of the setting's values.
constexpr bool InRange(const NumberSetting& n, long long v) { return v == 0 || (v >= n.lowest && v <= n.max); }

// The value text stands for ("pink", "10.5", "300"), or -1: a kind's name, a
// number in tenths with at most one decimal, else a whole number; in range.
inline int ParseValue(const NumberSetting& n, std::string_view text) {
    if (n.names) return ValueOfName(n, text);
    long long v = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= n.max * 10LL; ++i) v = v * 10 + (text[i] - '0');
    if (i == 0) return -1;
    if (n.tenths) {
        v *= 10;
        if (i < text.size() && text[i] == '.' && i + 2 == text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
            v += text[i + 1] - '0';
            i += 2;
        }
    }
    return i == text.size() && InRange(n, v) ? static_cast<int>(v) : -1;
}

constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kNumberCount; ++i)
        if (static_cast<std::size_t>(kNumberSettings[i].id) != i) return false;
    return true;
}
static_assert(RowsInOrder(), "kNumberSettings lists its rows in the order of Number");

}  // namespace tonarium
