/*
 * Turns a scene into 16-bit frames, and builds the fades, progress, stop check and WAV header that
 * file writers need around them. RenderScene mixes on an engine of its own, block by block:
 * timeline changes go in first, then the mix, then the fade, then the sink. RenderControlled wraps
 * that loop and reports through a RenderResult. The channel count is settled before the first
 * block and holds to the end, so a header made from RenderChannels matches the samples that
 * follow.
 */
#include "render/Render.h"

#include "engine/OfflineMixer.h"
#include "mix/Timeline.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace tonarium {

namespace {

// The channels of a render from `engine`, the scene applied to it: stereo if
// it or any step of its timeline plays a binaural beat (a mono stretch is the
// same in both ears).
int ChannelsFrom(const Scene& scene, const ToneRecord& engine) {
    if (OutputChannels(engine) == 2 || scene.timeline.steps.empty()) return OutputChannels(engine);
    const TimelinePlayer player(scene.timeline, engine, kDefaultKeyVolume);
    for (int k = 1; k <= player.StepCount(); ++k) {
        const TimelineState& s = player.StateAfter(k);
        // The kind alone does not count: a binaural step whose beat is 0 leaves the render mono.
        if (s.number[static_cast<std::size_t>(Number::Beat)] > 0 &&
            s.number[static_cast<std::size_t>(Number::BeatKind)] == kBinauralBeat)
            return 2;
    }
    return 1;
}

}  // namespace

int RenderChannels(const Scene& scene) {
    OfflineMixer mixer;
    scene.ApplyTo(mixer.Engine());
    return ChannelsFrom(scene, mixer.Engine());
}

void RenderScene(const Scene& scene, std::int64_t samples, const std::function<bool(const std::int16_t*, int)>& sink,
                 std::int64_t fadeInSamples, std::int64_t fadeOutSamples) {
    // An engine of its own, so a render can run beside the playing one.
    OfflineMixer mixer;
    // Must come first: both the channel count and the timeline start from the engine as the scene
    // leaves it.
    scene.ApplyTo(mixer.Engine());
    const int channels = ChannelsFrom(scene, mixer.Engine());
    std::optional<TimelineRun> timeline;
    if (!scene.timeline.steps.empty()) timeline.emplace(scene.timeline, mixer.Engine(), kDefaultKeyVolume);
    // Room for stereo; a mono render fills only the first half.
    std::int16_t block[kBlockSamples * 2];
    for (std::int64_t done = 0; done < samples;) {
        if (timeline) timeline->BeforeBlock(mixer.Engine());
        mixer.MixNextBlock(block, channels);
        // A whole block is mixed each time, but the last chunk is cut to the frames still owed.
        // With `samples` at 0 the sink is never called.
        const int n = static_cast<int>(std::min<std::int64_t>(kBlockSamples, samples - done));
        ApplyFade(block, n, done, samples, fadeInSamples, fadeOutSamples, channels);
        if (!sink(block, n)) return;
        done += n;
    }
}

double FadeGain(std::int64_t n, std::int64_t total, std::int64_t fadeInSamples, std::int64_t fadeOutSamples) {
    constexpr double kPi = 3.14159265358979323846;
    auto ramp = [&](std::int64_t from, std::int64_t length) {
        // From `length` on the gain is exactly 1. A length of 4 gives 0, 0.146, 0.5, 0.854, then
        // 1.
        if (from >= length) return 1.0;
        return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(from) / static_cast<double>(length));
    };
    double gain = 1.0;
    if (fadeInSamples > 0) gain *= ramp(n, fadeInSamples);
    // Counted back from the last frame: with a total of 10 and a fade of 4, frame 9 gets 0, frame
    // 7 gets 0.5 and frame 5 gets 1.
    if (fadeOutSamples > 0) gain *= ramp(total - 1 - n, fadeOutSamples);
    return gain;
}

void ApplyFade(std::int16_t* data, int count, std::int64_t first, std::int64_t total, std::int64_t fadeInSamples,
               std::int64_t fadeOutSamples, int channels) {
    // Most blocks lie between the ramps and stay exactly as mixed.
    if (first >= fadeInSamples && first + count <= total - fadeOutSamples) return;
    for (int i = 0; i < count; ++i) {
        // The position is that in the whole render, so a ramp runs on smoothly across blocks.
        const double gain = FadeGain(first + i, total, fadeInSamples, fadeOutSamples);
        for (int c = 0; c < channels; ++c) {
            std::int16_t& s = data[i * channels + c];
            s = static_cast<std::int16_t>(std::lround(s * gain));
        }
    }
}

void RenderControlled(const Scene& scene, std::int64_t samples, const RenderControl& control,
                      const std::function<bool(const std::int16_t*, int)>& write, RenderResult& result) {
    std::int64_t written = 0;
    RenderScene(
        scene, samples,
        [&](const std::int16_t* data, int n) {
            // Looked at once per chunk, before writing, so a stop raised after the last chunk
            // leaves the outcome as it was.
            if (control.stop && control.stop->load()) {
                result.outcome = Outcome::Stopped;
                return false;
            }
            // `write` has already set `result`, so it is left alone here.
            if (!write(data, n)) return false;
            written += n;
            if (control.progress) control.progress(static_cast<double>(written) / static_cast<double>(samples));
            return true;
        },
        control.fadeInSamples, control.fadeOutSamples);
}

int FormatFor(const std::string& path) {
#ifdef _WIN32
    const auto dot = path.find_last_of("./\\");
#else
    const auto dot = path.find_last_of("./");
#endif
    // A separator found last means the name has no extension: "a.b/mix" gives 0, while
    // "mix.old.wav" gives "wav".
    if (dot == std::string::npos || path[dot] != '.') return 0;
    return FormatNamed(path.substr(dot + 1));
}

std::vector<unsigned char> WavHeader(std::int64_t samples, int channels) {
    const std::uint64_t frameBytes = 2 * static_cast<std::uint64_t>(channels);
    const std::uint64_t data = static_cast<std::uint64_t>(samples) * frameBytes;
    const bool rf64 = WavNeedsRf64(samples, channels);
    // The RF64 form fills it exactly: 12 + 36 (ds64) + 24 (fmt) + 8 (data) = 80. The plain form
    // has no ds64 and takes 44.
    unsigned char h[80];
    std::size_t size = 0;
    auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) h[size++] = static_cast<unsigned char>(text[i]);
    };
    // Lowest byte first, as RIFF wants, whatever the machine's own order.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[size++] = static_cast<unsigned char>(v >> (8 * i));
    };
    tag(rf64 ? "RF64" : "RIFF");
    // The size leaves out the first 8 bytes, hence 44 - 8 = 36. In RF64 all ones sends the reader
    // to ds64.
    put(rf64 ? 0xFFFFFFFFu : data + 36, 4);
    tag("WAVE");
    if (rf64) {
        tag("ds64");
        put(28, 4);
        // 80 header bytes less the first 8.
        put(data + 72, 8);  // the RIFF size
        put(data, 8);
        put(static_cast<std::uint64_t>(samples), 8);  // frames
        put(0, 4);                                    // no table of other chunks' sizes
    }
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(static_cast<std::uint64_t>(channels), 2);
    put(kSampleRate, 4);
    put(kSampleRate * frameBytes, 4);  // bytes per second
    put(frameBytes, 2);                // block align
    put(16, 2);                        // bits per sample
    tag("data");
    put(rf64 ? 0xFFFFFFFFu : data, 4);
    return std::vector<unsigned char>(h, h + size);
}

}  // namespace tonarium
