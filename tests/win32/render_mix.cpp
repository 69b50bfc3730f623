// Renders a mix file as Export Audio renders what the panel shows: the
// reference of the Windows menu test when no Linux tonarium-cli is at hand.
//
// usage: win32_render_mix MIX.tonmix SECONDS OUT.wav
#include "mix/MixFile.h"
#include "render/Render.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: win32_render_mix MIX.tonmix SECONDS OUT.wav\n");
        return 2;
    }
    auto read = tonarium::ReadMixFile(argv[1]);
    if (const auto* error = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "win32_render_mix: %s\n", error->c_str());
        return 1;
    }
    const std::int64_t samples = std::strtoll(argv[2], nullptr, 10) * kSampleRate;
    const tonarium::RenderResult result = tonarium::RenderToFile(std::get<tonarium::Scene>(read), samples, argv[3]);
    if (result.outcome != tonarium::Outcome::Done) {
        std::fprintf(stderr, "win32_render_mix: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
