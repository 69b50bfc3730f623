/*
 * Loads a record's starting values: the number settings from their table, then each tone's
 * frequency from the default scale row, with its levels at 0.
 */
#include "engine/ToneRecord.h"

#include "engine/Scales.h"
#include "engine/SettingTable.h"

namespace tonarium {
namespace {
constexpr bool kDefaultArpEnable[kToneCount] = {false, false, false, true, true, true, true, true, false};
}  // namespace

void ToneRecord::SetDefaults() {
    // A setting whose field is null has no place in the record and is skipped.
    for (const NumberSetting& n : kNumberSettings)
        if (n.field) this->*n.field = n.fallback;
    for (int i = 0; i < kToneCount; ++i) {
        m_dFrequency[i] = kScaleTable[kDefaultScaleRow].frequency[i];
        m_nToneLevel[i] = 0;
        m_nArpBoost[i] = 0;
        m_nCurLevel[i] = 0;
        m_bArpEnable[i] = kDefaultArpEnable[i];
    }
}

}  // namespace tonarium
