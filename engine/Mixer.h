// The block mixer and the arpeggio chooser, on any record: what carries from
// one block or step to the next is the caller's, so mixers run side by side.
#pragma once

#include "engine/ToneRecord.h"

#include <cstdint>

namespace tonarium {

// What the mixer carries from one block to the next, beside the engine's
// record: as a new process starts it.
struct MixerState {
    double phaseInc[kToneCount] = {};
    double phase[kToneCount] = {};
    bool resetPhases = true;
    int echoReadPos = 1;
    int echoWritePos = 0;
    int lastEchoDelayMs = -1;
    // The output's gain in steps of kPauseGlideSamples: below full only
    // around a pause. The echo line takes the samples before it.
    int gain = kPauseGlideSamples;
    // The samples last written to the echo line that were all 0 while no tone
    // or noise played; from kEchoLineSamples on, the whole line is 0.
    int quietSamples = 0;
    // The last block mixed was all 0.
    bool silentOut = false;
    // The pink and brown noise filters, carried on while their colour plays.
    double pink[6][4] = {};    // each pink section's last four sums of steps
    double pinkSteps[3] = {};  // the last three steps, the next block's history
    double brown = 0;
    // A binaural beat's ears: each tone's phase in the left and right ear,
    // taken from the tone's own when a stereo block follows a mono one. The
    // tone's own moves on meanwhile, for the mono blocks after.
    double earPhase[2][kToneCount] = {};
    bool stereo = false;
    // An isochronic beat's gate: where it stands in its cycle (0..1), at the
    // rate it took at the cycle's start, in tenths of a hertz (0: open). A
    // new rate, or none, waits for the next cycle, which starts open.
    double gatePhase = 0;
    int gateTenths = 0;
};

// Where the arpeggio chooser's walk stands, and the tone it boosted last.
struct ArpChooserState {
    std::uint32_t seqPrev = 0;
    std::uint32_t seqCur = 1;
    int lastTone = -1;
};

// The mixer's noise source: each mixing thread starts a fresh one at state 1.
struct NoiseGenerator {
    std::uint32_t state = 1;
    int Next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// Mixes one block of kBlockSamples frames from the record's parameters into
// `out` and the echo line, carrying the mixer on in `state`. In stereo
// (`channels` 2) the frames are interleaved, left first, and a binaural beat
// sets the ears apart; otherwise both ears hear the mono mix.
void MixBlock(ToneRecord& engine, MixerState& state, std::int16_t* out, NoiseGenerator& noise, int channels = 1);

// The channels the record's sound needs: 2 while a binaural beat plays.
int OutputChannels(const ToneRecord& engine);

// No tone level, arpeggio boost or current level above 0, and the noise at or
// below the level the mixer adds it from: only the echo can still sound.
bool RecordIsSilent(const ToneRecord& engine);
// Whether the next block mixed from `engine` on `state` is all 0, whatever the
// echo settings become: paused with the gain down, or a silent record over an
// echo line that is all 0.
bool NextBlockIsSilent(const ToneRecord& engine, const MixerState& state);

// Moves the boost to the next enabled tone by the walk in `chooser`; returns
// the tone, or -1 when none is enabled.
int NextArpTone(ToneRecord& engine, ArpChooserState& chooser);

}  // namespace tonarium
