/*
 * Time comes from the count of blocks mixed, so an export can run faster than playback.
 */
#include "engine/OfflineMixer.h"

namespace tonarium {

OfflineMixer::OfflineMixer() : m_engine(std::make_unique<ToneRecord>(ToneRecord::WithDefaults{})) {}

void OfflineMixer::MixNextBlock(std::int16_t* out, int channels) {
    if (!m_clock) m_clock.emplace(*m_engine, m_chooser);
    // Dividing last keeps the truncation under 1 ms instead of adding up over blocks.
    m_clock->RunUntil(m_nextBlock * 1000 * kBlockSamples / kSampleRate);  // the block's start, in whole ms
    ++m_nextBlock;
    MixBlock(*m_engine, m_mixer, out, m_noise, channels);
}

}  // namespace tonarium
