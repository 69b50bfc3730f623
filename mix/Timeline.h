// Playing a mix file's timeline: the engine's settings block by block, as
// the steps move them. Render, play and the panel all play it through this.
#pragma once

#include "mix/Scene.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonarium {

// The latest a step may start, and the longest glide: 99:59:59.
constexpr std::int64_t kMaxTimelineSeconds = 99 * 3600 + 59 * 60 + 59;

// Every setting a timeline moves, resolved: where a step starts or ends.
struct TimelineState {
    std::array<double, kToneCount> frequency{};
    std::array<int, kToneCount> level{};
    std::array<int, kNumberCount> number{};
    std::array<bool, kToneCount> arp{};
};

class TimelinePlayer {
public:
    // `start`: the engine as the timeline starts (the mix's keys applied),
    // and the panel's key volume.
    TimelinePlayer(const Timeline& timeline, const ToneRecord& start, int keyVolume);

    // The settings for the block that starts `sample` samples after the
    // start: a glide's value at that sample, a step's new state from its
    // sample on.
    TimelineState At(std::int64_t sample) const;

    // Writes what At(sample) changes from the last state written (the start's
    // at first) into the engine.
    void Apply(ToneRecord& engine, std::int64_t sample);
    const TimelineState& Written() const { return m_written; }

    // Samples from the start to the end of the last step's glide.
    std::int64_t Length() const { return m_length; }
    bool Loops() const { return m_loop; }
    // A round of a loop: to the end of the last glide, then the loop's glide
    // back to the first state. Length() when it does not loop.
    std::int64_t Round() const { return m_loop ? m_length + m_loopGlide : m_length; }
    int StepCount() const { return static_cast<int>(m_steps.size()); }
    // The state once step `k` (1-based) has ended its glide; 0: the start.
    const TimelineState& StateAfter(int k) const { return m_states[static_cast<std::size_t>(k)]; }

    // Where `sample` stands: the last step begun (1-based; 0 before the
    // first), and the samples to the end of the last glide (of this round,
    // when it loops).
    struct Position {
        int step = 0;
        std::int64_t samplesLeft = 0;
    };
    Position PositionAt(std::int64_t sample) const;

private:
    struct Step {
        std::int64_t at, glide;  // in samples
    };
    // The sample within one round of a loop.
    std::int64_t InRound(std::int64_t sample) const;

    std::vector<Step> m_steps;
    std::vector<TimelineState> m_states;  // the start, then after each step
    bool m_loop;
    std::int64_t m_loopGlide;
    std::int64_t m_length = 0;
    TimelineState m_written;
};

// A timeline playing on a mixing thread, block after block, read from
// another thread for where it stands.
class TimelineRun {
public:
    TimelineRun(const Timeline& timeline, const ToneRecord& start, int keyVolume)
        : m_player(timeline, start, keyVolume) {}

    // Before each block: sets the engine for it and moves on a block. False
    // once the last glide has ended and the engine holds its state (never
    // while it loops).
    bool BeforeBlock(ToneRecord& engine);

    // Where the next block stands, from any thread.
    TimelinePlayer::Position Where() const { return m_player.PositionAt(m_next.load(std::memory_order_relaxed)); }
    std::int64_t NextSample() const { return m_next.load(std::memory_order_relaxed); }
    const TimelinePlayer& Player() const { return m_player; }

private:
    TimelinePlayer m_player;
    std::atomic<std::int64_t> m_next{0};
};

// "10:00", "1:05:00": a time from the start as a person writes it.
std::string ClockText(std::int64_t seconds);
// Seconds from "90", "1:30" (m:ss) or "1:01:30" (h:mm:ss); nullopt for
// anything else.
std::optional<std::int64_t> ParseClockTime(std::string_view text);

}  // namespace tonarium
