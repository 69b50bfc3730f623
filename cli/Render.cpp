/*
 * Renders a scene without a device and stores it as a mono sound file. RenderToFile takes the
 * format from the name, opens a temporary file and passes RenderScene a sink that writes each
 * chunk; a failed write returns false, which ends the mixing loop, and its message decides whether
 * the temporary is renamed to the target or removed.
 */
#include "cli/Render.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

void RenderScene(const Scene& scene, std::int64_t samples,
                 const std::function<bool(const std::int16_t*, int)>& sink) {
    auto engine = std::make_unique<OBJ_DACBuffer>(OBJ_DACBuffer::NoDevice{});
    scene.ApplyTo(*engine);
    // These resets take no engine: the state lies outside it, and a render would otherwise
    // continue from what an earlier one left.
    ResetMixerState();
    ResetArpChooser();
    NoiseGenerator noise;

    const std::int64_t period = scene.ArpPeriodMs();
    std::int64_t nextTickMs = period;
    std::int16_t block[kBlockSamples];
    for (std::int64_t done = 0, b = 0; done < samples; ++b) {
        // Computed from the block number, not summed, so the truncation to whole milliseconds
        // never accumulates.
        const std::int64_t blockStartMs = b * 1000 * kBlockSamples / kSampleRate;
        // A tick due exactly at the block's start is heard in it; one falling inside the block
        // waits for the next. The first comes after one full period, not at 0.
        for (; nextTickMs <= blockStartMs; nextTickMs += period) NextArpTone(*engine);
        MixBlock(*engine, block, noise);
        // Whole blocks are mixed, but the last chunk is trimmed so that the chunks add up to
        // `samples`.
        const int n = static_cast<int>(std::min<std::int64_t>(kBlockSamples, samples - done));
        if (!sink(block, n)) return;
        done += n;
    }
}

namespace {

int FormatFor(const std::string& path) {
    // Looking for a slash as well keeps a dot in a directory from counting: "a.b/song" has no
    // extension.
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return 0;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == "raw") return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    return 0;
}

}  // namespace

std::string RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path, bool& usageError,
                         const std::function<void(double)>& progress) {
    // Stays true through the checks of the path and the creation of the temporary; later failures
    // are not the caller's.
    usageError = true;
    const int format = FormatFor(path);
    if (!format) return path + ": unknown file type; the name must end in .wav, .flac, .ogg or .raw";
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": is a directory";

    // "out/x.wav" becomes "out/.x.wav." plus six random characters. Sharing the target's directory
    // lets the rename replace it in one step.
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    // A finished file gets the usual permissions, not mkstemp's private ones.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; 022 gives the file mode
    // 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    usageError = false;
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = format;
    // SF_TRUE makes sf_close close the descriptor too.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        unlink(temp.c_str());
        return "cannot write " + path + ": " + why;
    }
    std::string error;
    std::int64_t written = 0;
    RenderScene(scene, samples, [&](const std::int16_t* data, int n) {
        if (sf_write_short(file, data, n) != n) {
            error = "cannot write " + path + ": " + sf_strerror(file);
            return false;
        }
        written += n;
        if (progress) progress(static_cast<double>(written) / static_cast<double>(samples));
        return true;
    });
    // Closing completes the file, so it must precede the rename. An earlier write error keeps its
    // message.
    if (sf_close(file) != 0 && error.empty()) error = "cannot write " + path + ": closing failed";
    if (error.empty() && std::rename(temp.c_str(), path.c_str()) != 0)
        error = "cannot write " + path + ": " + std::strerror(errno);
    if (!error.empty()) unlink(temp.c_str());
    return error;
}

}  // namespace cli
