// The sound parameters the panel writes and the mixer reads, and the echo
// history: all a mixer needs, with no device. The playing engine
// (OBJ_DACBuffer) is one with its device; an offline mixer has its own.
#pragma once

#include "engine/Counts.h"
#include "engine/Relaxed.h"

#include <cstdint>

constexpr int kEchoLineSamples = 132300;  // 3 s
constexpr int kPauseGlideMs = 300;
// The pause's glide moves the output's gain one step a sample, so this many
// steps make full gain.
constexpr int kPauseGlideSamples = kPauseGlideMs * kSampleRate / 1000;

namespace tonarium {

// White is the record's own noise, sample for sample; pink falls 3 dB an
// octave, brown 6 dB. Each as loud as white at one fader level.
enum NoiseColour : int { kWhiteNoise, kPinkNoise, kBrownNoise };

// A binaural beat plays in stereo, each ear's tones the beat's rate apart; an
// isochronic one switches the tones on and off at its rate, in mono.
enum BeatKind : int { kBinauralBeat, kIsochronicBeat };

class ToneRecord {
public:
    // Every field 0 and the echo line silent: SetDefaults loads the defaults.
    ToneRecord() = default;
    // The defaults loaded.
    struct WithDefaults {};
    explicit ToneRecord(WithDefaults) { SetDefaults(); }
    ToneRecord(const ToneRecord&) = delete;
    ToneRecord& operator=(const ToneRecord&) = delete;

    void SetDefaults();

    std::int16_t m_EchoLine[kEchoLineSamples] = {};

    Relaxed<int> m_nEchoLevel;
    Relaxed<int> m_nEchoDelayMs;
    Relaxed<int> m_nNoiseLevel;
    Relaxed<int> m_nToneLevel[kToneCount];
    Relaxed<int> m_nArpBoost[kToneCount];
    Relaxed<int> m_nCurLevel[kToneCount];
    Relaxed<int> m_nArpLevel;
    Relaxed<int> m_nArpSpeed;
    Relaxed<double> m_dFrequency[kToneCount];
    Relaxed<bool> m_bArpEnable[kToneCount];
    // Beyond the record: what the noise fader plays (NoiseColour).
    Relaxed<int> m_nNoiseColour;
    // Beyond the record: the beat's rate in tenths of a hertz (0: none), and
    // its kind (BeatKind).
    Relaxed<int> m_nBeatTenths;
    Relaxed<int> m_nBeatKind;
    // Beyond the record: the output glides to silence while this is set.
    Relaxed<bool> m_paused;
};

}  // namespace tonarium
