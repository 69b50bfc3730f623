#include "render/Render.h"

#include "engine/OfflineMixer.h"

#include <algorithm>
#include <cmath>

namespace tonarium {

void RenderScene(const Scene& scene, std::int64_t samples, const std::function<bool(const std::int16_t*, int)>& sink,
                 std::int64_t fadeInSamples, std::int64_t fadeOutSamples) {
    // An engine of its own, so a render can run beside the playing one.
    OfflineMixer mixer;
    scene.ApplyTo(mixer.Engine());
    std::int16_t block[kBlockSamples];
    for (std::int64_t done = 0; done < samples;) {
        mixer.MixNextBlock(block);
        const int n = static_cast<int>(std::min<std::int64_t>(kBlockSamples, samples - done));
        ApplyFade(block, n, done, samples, fadeInSamples, fadeOutSamples);
        if (!sink(block, n)) return;
        done += n;
    }
}

double FadeGain(std::int64_t n, std::int64_t total, std::int64_t fadeInSamples, std::int64_t fadeOutSamples) {
    constexpr double kPi = 3.14159265358979323846;
    auto ramp = [&](std::int64_t from, std::int64_t length) {
        if (from >= length) return 1.0;
        return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(from) / static_cast<double>(length));
    };
    double gain = 1.0;
    if (fadeInSamples > 0) gain *= ramp(n, fadeInSamples);
    if (fadeOutSamples > 0) gain *= ramp(total - 1 - n, fadeOutSamples);
    return gain;
}

void ApplyFade(std::int16_t* data, int count, std::int64_t first, std::int64_t total, std::int64_t fadeInSamples,
               std::int64_t fadeOutSamples) {
    // Most blocks lie between the ramps and stay exactly as mixed.
    if (first >= fadeInSamples && first + count <= total - fadeOutSamples) return;
    for (int i = 0; i < count; ++i) {
        const double gain = FadeGain(first + i, total, fadeInSamples, fadeOutSamples);
        data[i] = static_cast<std::int16_t>(std::lround(data[i] * gain));
    }
}

void RenderControlled(const Scene& scene, std::int64_t samples, const RenderControl& control,
                      const std::function<bool(const std::int16_t*, int)>& write, RenderResult& result) {
    std::int64_t written = 0;
    RenderScene(
        scene, samples,
        [&](const std::int16_t* data, int n) {
            if (control.stop && control.stop->load()) {
                result.outcome = Outcome::Stopped;
                return false;
            }
            if (!write(data, n)) return false;
            written += n;
            if (control.progress) control.progress(static_cast<double>(written) / static_cast<double>(samples));
            return true;
        },
        control.fadeInSamples, control.fadeOutSamples);
}

}  // namespace tonarium
