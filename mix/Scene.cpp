/*
 * Carries settings between a Scene and an engine's ToneRecord in both directions, and layers one
 * scene on another. ApplyTo and FrequenciesOver both take the scale first and single frequencies
 * after it, so they agree on which value wins. StartupScene reads its defaults from a fresh engine
 * through Of.
 */
#include "mix/Scene.h"

#include "engine/OfflineMixer.h"

#include <algorithm>
#include <memory>

namespace tonarium {

void Scene::ApplyTo(ToneRecord& engine) const {
    if (scale)
        for (int i = 0; i < kToneCount; ++i) engine.m_dFrequency[i] = kScaleTable[*scale - 1].frequency[i];
    // After the scale, which writes every tone and would otherwise wipe these out.
    for (auto [tone, hz] : frequencies) engine.m_dFrequency[tone] = hz;
    for (auto [tone, level] : toneLevels) engine.m_nToneLevel[tone] = level;
    for (const NumberSetting& s : kNumberSettings)
        if (s.field && (*this)[s.id]) engine.*s.field = *(*this)[s.id];
    if (arp)
        for (int i = 0; i < kToneCount; ++i) engine.m_bArpEnable[i] = (*arp)[i];
}

Scene Scene::Of(const ToneRecord& engine, int keyVolume) {
    Scene s;
    std::array<bool, kToneCount> arp{};
    for (int i = 0; i < kToneCount; ++i) {
        s.frequencies.emplace_back(i, engine.m_dFrequency[i].load());
        s.toneLevels.emplace_back(i, engine.m_nToneLevel[i].load());
        arp[i] = engine.m_bArpEnable[i];
    }
    s.arp = arp;
    // A setting without an engine field takes its fallback. The key volume is set after this loop,
    // so it replaces whatever the loop gave it.
    for (const NumberSetting& n : kNumberSettings) s[n.id] = n.field ? (engine.*n.field).load() : n.fallback;
    s[Number::KeyVolume] = keyVolume;
    return s;
}

void Scene::Override(const Scene& over) {
    if (over.scale) {
        scale = over.scale;
        frequencies.clear();
    }
    // Later entries win when applied, so appending is replacing.
    frequencies.insert(frequencies.end(), over.frequencies.begin(), over.frequencies.end());
    // With (2, 30) held here and (2, 50) appended, ApplyTo writes 30 and then 50, and tone 2 ends
    // at 50.
    toneLevels.insert(toneLevels.end(), over.toneLevels.begin(), over.toneLevels.end());
    for (std::size_t i = 0; i < kNumberCount; ++i)
        if (over.numbers[i]) numbers[i] = over.numbers[i];
    if (over.arp) arp = over.arp;
}

std::array<double, kToneCount> Scene::FrequenciesOver(const std::array<double, kToneCount>& base) const {
    std::array<double, kToneCount> f = base;
    if (scale)
        std::copy(std::begin(kScaleTable[*scale - 1].frequency), std::end(kScaleTable[*scale - 1].frequency),
                  f.begin());
    for (auto [tone, hz] : frequencies) f[tone] = hz;
    return f;
}

Scene StartupScene() {
    // A detached engine: the playing one stays registered and untouched.
    auto mixer = std::make_unique<OfflineMixer>();
    Scene s = Scene::Of(mixer->Engine(), kDefaultKeyVolume);
    // Scale numbers count from 1, table rows from 0. The frequencies Of read stay in the scene and
    // win over this row when it is applied.
    s.scale = kDefaultScaleRow + 1;
    return s;
}

}  // namespace tonarium
