// When the arpeggio steps: the speed sets the period, and each step moves the
// boost on to the next pick (NextArpTone). The panel's window timer, render
// and play all step by this.
#pragma once

#include "engine/Mixer.h"
#include "engine/SettingTable.h"

#include <algorithm>
#include <cstdint>

namespace tonarium {

// A window system's timer fires no more often than this, whatever it is asked
// for; the players without one keep the same floor so all of them agree.
constexpr int kMinArpPeriodMs = 10;

// The period the speed asks a timer for: the top speed asks for 0 ms.
constexpr int ArpTimerRequestMs(int speed) { return kMaxArpSpeed - speed; }
// The period the steps come at. (std::max) is parenthesized against windows.h's macro.
constexpr int ArpPeriodMs(int speed) { return (std::max)(kMinArpPeriodMs, ArpTimerRequestMs(speed)); }

// Steps the arpeggio against time counted from a start at 0 ms: ticks at one
// period, two periods and so on, with the engine's speed when the clock was
// made (after the scene is applied). When the speed changes, the next tick
// comes the new period after the last one.
class ArpClock {
public:
    // Steps `chooser` (the playing engine's is g_liveArpChooser), which must
    // outlive the clock.
    ArpClock(ToneRecord& engine, ArpChooserState& chooser);

    // Steps once for every tick at or before `nowMs`.
    void RunUntil(std::int64_t nowMs);

    std::int64_t PeriodMs() const { return m_periodMs; }
    std::int64_t NextTickMs() const { return m_nextTickMs; }

private:
    ToneRecord& m_engine;
    ArpChooserState& m_chooser;
    std::int64_t m_periodMs;
    std::int64_t m_nextTickMs;
};

}  // namespace tonarium
