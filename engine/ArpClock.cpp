#include "engine/ArpClock.h"

namespace tonarium {

int NextArpTone(ToneRecord& engine, ArpChooserState& chooser) {
    int enabled[kToneCount];
    unsigned n = 0;
    for (int i = 0; i < kToneCount; ++i)
        if (engine.m_bArpEnable[i]) enabled[n++] = i;

    int chosen = -1;
    if (n >= 1) {
        const std::uint32_t entry = chooser.seqCur % n;
        std::uint32_t next = chooser.seqPrev + chooser.seqCur;
        // With four or eight tones the plain walk would fall into short cycles.
        if (n % 4 == 0) next += next % 3;
        chooser.seqPrev = chooser.seqCur;
        chooser.seqCur = next;
        chosen = enabled[entry];
    }
    if (chooser.lastTone >= 0) engine.m_nArpBoost[chooser.lastTone] = 0;
    chooser.lastTone = chosen;
    if (chosen >= 0) engine.m_nArpBoost[chosen] = engine.m_nArpLevel.load();
    return chosen;
}

ArpClock::ArpClock(ToneRecord& engine, ArpChooserState& chooser)
    : m_engine(engine), m_chooser(chooser), m_periodMs(ArpPeriodMs(engine.m_nArpSpeed)), m_nextTickMs(m_periodMs) {}

void ArpClock::RunUntil(std::int64_t nowMs) {
    // A new speed (a timeline's) counts its period from the last tick.
    if (const std::int64_t period = ArpPeriodMs(m_engine.m_nArpSpeed); period != m_periodMs) {
        m_nextTickMs += period - m_periodMs;
        m_periodMs = period;
    }
    for (; m_nextTickMs <= nowMs; m_nextTickMs += m_periodMs) NextArpTone(m_engine, m_chooser);
}

}  // namespace tonarium
