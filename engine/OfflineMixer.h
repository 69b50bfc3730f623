// An engine of its own for exporting the mix while the panel keeps playing:
// its record, mixer state and arpeggio chooser are its own, so a worker thread
// can mix it beside the playing engine without touching that one.
#pragma once

#include "engine/ArpClock.h"
#include "engine/Mixer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tonarium {

// A fresh engine with its own record, mixer state and arpeggio chooser:
// mixes exactly as a new process's engine would, beside a playing one,
// without touching it.
class OfflineMixer {
public:
    // The engine's defaults, mixer state as at process start.
    OfflineMixer();
    // The clock refers to the chooser inside, so the mixer stays where it is made.
    OfflineMixer(const OfflineMixer&) = delete;
    OfflineMixer& operator=(const OfflineMixer&) = delete;

    // Set the scene here before the first block.
    ToneRecord& Engine() { return *m_engine; }

    // Steps the arpeggio to the block's start (ticks at k x period ms, period
    // from the engine's speed when the first block is mixed, every tick not
    // after the block's start), then mixes one block of kBlockSamples frames
    // of `channels` (as MixBlock).
    void MixNextBlock(std::int16_t* out, int channels = 1);

private:
    std::unique_ptr<ToneRecord> m_engine;  // on the heap: the echo line is large for a thread's stack
    MixerState m_mixer;
    ArpChooserState m_chooser;
    NoiseGenerator m_noise;
    std::optional<ArpClock> m_clock;  // made at the first block, after the scene is set
    std::int64_t m_nextBlock = 0;
};

}  // namespace tonarium
