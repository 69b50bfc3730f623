/*
 * Moves a level boost from tone to tone: ArpClock turns elapsed time into ticks, and each tick has
 * NextArpTone pick an enabled tone from file-wide sequence state.
 */
#include "engine/ArpClock.h"

std::uint32_t g_uArpSeqPrev = 0;
std::uint32_t g_uArpSeqCur = 1;
int g_nArpLastTone = -1;

int NextArpTone(OBJ_DACBuffer& engine) {
    int enabled[kToneCount];
    unsigned n = 0;
    for (int i = 0; i < kToneCount; ++i)
        if (engine.m_bArpEnable[i]) enabled[n++] = i;

    int chosen = -1;
    if (n >= 1) {
        // After a reset with three tones enabled, the entries run 1, 1, 2, 0.
        const std::uint32_t entry = g_uArpSeqCur % n;
        std::uint32_t next = g_uArpSeqPrev + g_uArpSeqCur;
        // With four or eight tones the plain walk would fall into short cycles.
        if (n % 4 == 0) next += next % 3;
        g_uArpSeqPrev = g_uArpSeqCur;
        g_uArpSeqCur = next;
        chosen = enabled[entry];
    }
    // Cleared before the new boost is set, so a tone picked twice running keeps it.
    if (g_nArpLastTone >= 0) engine.m_nArpBoost[g_nArpLastTone] = 0;
    g_nArpLastTone = chosen;
    if (chosen >= 0) engine.m_nArpBoost[chosen] = engine.m_nArpLevel.load();
    return chosen;
}

namespace tonarium {

void ResetArpChooser() {
    g_uArpSeqPrev = 0;
    g_uArpSeqCur = 1;
    g_nArpLastTone = -1;
}

ArpClock::ArpClock(OBJ_DACBuffer& engine)
    : m_engine(engine), m_periodMs(ArpPeriodMs(engine.m_nArpSpeed)), m_nextTickMs(m_periodMs) {}

void ArpClock::RunUntil(std::int64_t nowMs) {
    // Catches up after a gap: at a 10 ms period, a first call with 35 steps three times.
    for (; m_nextTickMs <= nowMs; m_nextTickMs += m_periodMs) NextArpTone(m_engine);
}

}  // namespace tonarium
