/*
 * Plays a timeline by working out the whole state of the mix at a given sample. The constructor
 * turns each step into a full state built on the one before, At finds or blends the states around
 * a sample, and Apply writes the differences to the engine. TimelineRun calls Apply once before
 * each block, so a glide advances in steps of one block. The clock functions at the end convert
 * between seconds and text.
 */
#include "mix/Timeline.h"

#include <algorithm>
#include <cmath>

namespace tonarium {

namespace {

TimelineState StateOf(const ToneRecord& engine, int keyVolume) {
    TimelineState s;
    for (int i = 0; i < kToneCount; ++i) {
        s.frequency[i] = engine.m_dFrequency[i];
        s.level[i] = engine.m_nToneLevel[i];
        s.arp[i] = engine.m_bArpEnable[i];
    }
    for (const NumberSetting& n : kNumberSettings)
        s.number[static_cast<std::size_t>(n.id)] = n.field ? (engine.*n.field).load() : n.fallback;
    s.number[static_cast<std::size_t>(Number::KeyVolume)] = keyVolume;
    return s;
}

TimelineState After(const TimelineState& before, const Scene& change) {
    TimelineState s = before;
    s.frequency = change.FrequenciesOver(before.frequency);
    for (auto [tone, level] : change.toneLevels) s.level[tone] = level;
    for (std::size_t i = 0; i < kNumberCount; ++i)
        if (change.numbers[i]) s.number[i] = *change.numbers[i];
    if (change.arp) s.arp = *change.arp;
    return s;
}

// Times are kept in whole samples, so comparing them and wrapping a round stay exact.
std::int64_t Samples(double seconds) { return std::llround(seconds * kSampleRate); }

// From 10 to 20 at u = 0.25 is 12.5, which rounds away from zero to 13.
int Line(int from, int to, double u) { return static_cast<int>(std::lround(from + (to - from) * u)); }

// Equal ratios per second; to or from 0 there is no ratio, and the new value
// holds from the glide's start.
double Ratio(double from, double to, double u) {
    // From 100 to 400, halfway gives 200, not 250: each half of the glide doubles the value.
    if (from <= 0 || to <= 0 || from == to) return to;
    return from * std::pow(to / from, u);
}

// `u` of the way from `a` to `b`; what does not glide is b's.
TimelineState Between(const TimelineState& a, const TimelineState& b, double u) {
    // Starting from `b` makes the arpeggio set and the numbers that do not glide switch as soon as
    // the glide begins.
    TimelineState s = b;
    for (int i = 0; i < kToneCount; ++i) {
        s.level[i] = Line(a.level[i], b.level[i], u);
        s.frequency[i] = Ratio(a.frequency[i], b.frequency[i], u);
    }
    for (const NumberSetting& n : kNumberSettings) {
        const auto i = static_cast<std::size_t>(n.id);
        if (n.glide == Glide::Line)
            s.number[i] = Line(a.number[i], b.number[i], u);
        else if (n.glide == Glide::Ratio)
            s.number[i] = static_cast<int>(std::lround(Ratio(a.number[i], b.number[i], u)));
    }
    return s;
}

}  // namespace

TimelinePlayer::TimelinePlayer(const Timeline& timeline, const ToneRecord& start, int keyVolume)
    : m_loop(timeline.loop), m_loopGlide(Samples(timeline.loopGlideSeconds)) {
    // There is one state more than there are steps: m_states[0] is the start, and step i (from 0)
    // leads from m_states[i] to m_states[i + 1]. At relies on this.
    m_states.push_back(StateOf(start, keyVolume));
    for (const TimelineStep& step : timeline.steps) {
        m_steps.push_back({step.atSeconds * kSampleRate, Samples(step.glideSeconds)});
        m_states.push_back(step.change ? After(m_states.back(), *step.change) : m_states.back());
        m_length = std::max(m_length, m_steps.back().at + m_steps.back().glide);
    }
    // A round that takes no time would never end.
    if (m_length + m_loopGlide <= 0) m_loop = false;
    // Apply compares against this, so its first call leaves alone whatever equals the start state.
    // The engine handed to it should therefore hold that state already.
    m_written = m_states.front();
}

std::int64_t TimelinePlayer::InRound(std::int64_t sample) const {
    if (!m_loop) return sample;
    // A round is the steps plus the glide back: with a length of 100 and a loop glide of 20,
    // sample 130 is sample 10 of the second round. The constructor turns looping off for a round
    // of 0, so this does not divide by zero.
    return sample % (m_length + m_loopGlide);
}

TimelineState TimelinePlayer::At(std::int64_t sample) const {
    const std::int64_t s = InRound(sample);
    // With those numbers, sample 105 is a quarter of the way back to the first state. Without a
    // loop, the last state holds from here on.
    if (s >= m_length) {
        // The loop's own glide, back to the first state.
        if (m_loop && m_loopGlide > 0)
            return Between(m_states.back(), m_states.front(), static_cast<double>(s - m_length) / m_loopGlide);
        return m_states.back();
    }
    std::size_t k = 0;  // steps begun
    while (k < m_steps.size() && m_steps[k].at <= s) ++k;
    if (k == 0) return m_states.front();
    const Step& step = m_steps[k - 1];
    // A step with no glide fails this test, which also keeps the division from a zero divisor.
    if (s < step.at + step.glide)
        return Between(m_states[k - 1], m_states[k], static_cast<double>(s - step.at) / step.glide);
    return m_states[k];
}

void TimelinePlayer::Apply(ToneRecord& engine, std::int64_t sample) {
    const TimelineState s = At(sample);
    for (int i = 0; i < kToneCount; ++i) {
        // Writing changes alone means a value set elsewhere stays until the timeline itself moves
        // that setting. The comparison is with the last state applied, not with what the engine
        // holds.
        if (s.frequency[i] != m_written.frequency[i]) engine.m_dFrequency[i] = s.frequency[i];
        if (s.level[i] != m_written.level[i]) engine.m_nToneLevel[i] = s.level[i];
        if (s.arp[i] != m_written.arp[i]) engine.m_bArpEnable[i] = s.arp[i];
    }
    for (const NumberSetting& n : kNumberSettings) {
        const auto i = static_cast<std::size_t>(n.id);
        if (n.field && s.number[i] != m_written.number[i]) engine.*n.field = s.number[i];
    }
    m_written = s;
}

TimelinePlayer::Position TimelinePlayer::PositionAt(std::int64_t sample) const {
    const std::int64_t s = InRound(sample);
    Position p;
    while (p.step < StepCount() && m_steps[static_cast<std::size_t>(p.step)].at <= s) ++p.step;
    // During the loop's glide back `s` is past the length, so this stays at 0.
    p.samplesLeft = std::max<std::int64_t>(0, m_length - s);
    return p;
}

bool TimelineRun::BeforeBlock(ToneRecord& engine) {
    // Load and store are separate, so one thread at a time may advance the run. Relaxed order is
    // enough to read the counter from another thread, but it orders no other data.
    const std::int64_t sample = m_next.load(std::memory_order_relaxed);
    m_player.Apply(engine, sample);
    m_next.store(sample + kBlockSamples, std::memory_order_relaxed);
    // Judged by where this block starts. With a length of 1000 and blocks of 400, the starts 0,
    // 400 and 800 give true and 1200 gives false, by which time Apply has written the final state.
    return m_player.Loops() || sample < m_player.Length();
}

std::string ClockText(std::int64_t seconds) {
    const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    // 3725 gives 1, 2 and 5, shown as 1:02:05; 65 has no hours and shows as 1:05.
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    return h ? std::to_string(h) + ":" + two(m) + ":" + two(sec) : std::to_string(m) + ":" + two(sec);
}

std::optional<std::int64_t> ParseClockTime(std::string_view text) {
    // Up to three fields; every field after the first has two digits under 60.
    std::int64_t total = 0;
    int fields = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::string_view field = text.substr(start, end - start);
        // Six digits at most keep the total far inside 64 bits. The empty field refuses an empty
        // text and a stray colon, as in "5:".
        if (field.empty() || field.size() > 6 || ++fields > 3) return std::nullopt;
        std::int64_t n = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // The first field may be large: "90:00" is 5400 seconds, but "5:7" and "1:60" are refused.
        if (fields > 1 && (field.size() != 2 || n >= 60)) return std::nullopt;
        // Each further field moves the earlier ones up by 60: "1:02:05" goes 1, 62, 3725.
        total = total * 60 + n;
        if (end == text.size()) return total;
        start = end + 1;
    }
}

}  // namespace tonarium
