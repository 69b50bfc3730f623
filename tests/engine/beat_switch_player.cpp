// Plays a tone on the default device and switches a binaural beat on and off
// while it plays, so the stream opens again in stereo and back in mono; the
// recording of the sink is judged by tests/e2e/beat_switch_check.py. Exits 1
// when the engine counted a gap.
#include "engine/DACBuffer.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

int main() {
    tonarium::g_pfnEngineTrace = [](const char* line) { std::fputs(line, stdout); };
    auto engine = std::make_unique<OBJ_DACBuffer>();
    if (!engine->m_bRunning.load()) {
        std::puts("no device");
        return 1;
    }
    for (auto& arp : engine->m_bArpEnable) arp = false;
    engine->m_nEchoLevel = 0;
    engine->m_dFrequency[4] = 440;
    engine->m_nToneLevel[4] = 600;
    auto hold = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); };
    hold();
    for (const int tenths : {100, 0, 400, 0}) {
        engine->m_nBeatKind = tonarium::kBinauralBeat;
        engine->m_nBeatTenths = tenths;
        hold();
    }
    const auto gaps = engine->Underruns();
    std::printf("channels %d, gaps %llu\n", engine->Channels(), static_cast<unsigned long long>(gaps));
    engine->Close();
    return gaps == 0 ? 0 : 1;
}
