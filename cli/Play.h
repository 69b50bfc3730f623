// What `play` needs beyond the engine: picking a device and telling how it went.
#pragma once

#include "mix/Scene.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tonarium::cli {

// The device `wanted` names among `names` (as `devices` lists them) and
// `serverNames` (the sound server's own, such as a PulseAudio sink's, in the
// same order; may be empty): its index there. Tried in turn: an index, a name
// exactly as printed, a server's name, then a printed name in any case where
// only one device has it. Otherwise the usage message, naming the option.
std::variant<std::size_t, std::string> PickDevice(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& serverNames,
                                                  const std::string& wanted);

// The closing line of a play, empty when nothing went wrong.
std::string PlaySummary(std::uint64_t gaps, std::uint64_t offlineMs);

// A mix's timeline as play plays it. Its plan moves the engine before each
// block; a play that runs to the timeline's end passes each block through
// Step on its way to the device, which places the fades and the end by the
// timeline's clock: that clock stands still while the sound is paused, so a
// pause puts the end off. Plans are made on play's thread; they and Step run
// on the mixing thread.
class TimelinePlay {
public:
    TimelinePlay(std::int64_t fadeInSamples, std::int64_t fadeOutSamples)
        : m_fadeIn(fadeInSamples), m_fadeOut(fadeOutSamples) {}
    TimelinePlay(const TimelinePlay&) = delete;
    TimelinePlay& operator=(const TimelinePlay&) = delete;

    // The block plan of `timeline` from `start`, the engine holding the mix
    // as the timeline starts; empty for a mix without steps. A new plan (the
    // next mix's) takes the old one's place in Step too.
    std::function<bool(ToneRecord&)> Plan(const Timeline& timeline, const ToneRecord& start);

    // The frames of `block` to play, 0 once the timeline has ended. A block
    // no plan moved (paused in silence, or a mix without an end) plays as it
    // is.
    int Step(std::int16_t* block, int channels);
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }

private:
    std::int64_t m_fadeIn, m_fadeOut;
    // From the plan to Step, for the block being mixed: where it starts on
    // the timeline (-1: no plan ran for it), and where the timeline ends
    // (-1: never, it loops).
    std::int64_t m_blockAt = -1, m_end = -1;
    std::atomic<bool> m_ended{false};
};

}  // namespace tonarium::cli
