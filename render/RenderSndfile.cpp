// Sound files through libsndfile, written where ReplacingFile leads: a file
// moved into place when complete, or a pipe or device as it is.
#include "render/Render.h"

#include "platform/Escape.h"
#include "platform/ReplacingFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tonarium {

int FormatNamed(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    // Plain WAV; OpenSoundFile makes it RF64 for a length a plain header cannot count.
    if (n == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (n == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (n == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (n == "raw") return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    return 0;
}

SNDFILE* OpenSoundFile(ByteStore& store, int format, std::int64_t samples, int channels) {
    static SF_VIRTUAL_IO io = {
        [](void* s) { return static_cast<ByteStore*>(s)->Size(); },
        [](sf_count_t offset, int whence, void* s) { return static_cast<ByteStore*>(s)->Seek(offset, whence); },
        [](void* data, sf_count_t n, void* s) { return static_cast<ByteStore*>(s)->Read(data, n); },
        [](const void* data, sf_count_t n, void* s) { return static_cast<ByteStore*>(s)->Write(data, n); },
        [](void* s) { return static_cast<ByteStore*>(s)->Tell(); },
    };
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = format;
    // The length is known, so the form is chosen now: RF64 (which libsndfile
    // writes with the extensible format chunk that many readers refuse) only
    // where a plain header cannot count the data.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && WavNeedsRf64(samples, channels))
        info.format = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    return sf_open_virtual(&io, SFM_WRITE, &info, &store);
}

namespace {

class FileBytes final : public ByteStore {
public:
    explicit FileBytes(int fd) : m_fd(fd) {}
    sf_count_t Size() override {
        struct stat st {};
        return Note(fstat(m_fd, &st) == 0) ? st.st_size : -1;
    }
    sf_count_t Seek(sf_count_t offset, int whence) override {
        const off_t at = lseek(m_fd, offset, whence);
        Note(at >= 0);
        return at;
    }
    sf_count_t Read(void* data, sf_count_t bytes) override {
        sf_count_t done = 0;
        while (done < bytes) {
            const ssize_t n = read(m_fd, static_cast<char*>(data) + done, static_cast<std::size_t>(bytes - done));
            if (n < 0 && errno == EINTR) continue;
            if (!Note(n >= 0) || n == 0) break;
            done += n;
        }
        return done;
    }
    sf_count_t Write(const void* data, sf_count_t bytes) override {
        sf_count_t done = 0;
        while (done < bytes) {
            const ssize_t n =
                write(m_fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(bytes - done));
            if (n < 0 && errno == EINTR) continue;
            if (!Note(n > 0)) break;
            done += n;
        }
        return done;
    }
    sf_count_t Tell() override { return Seek(0, SEEK_CUR); }

private:
    bool Note(bool ok) {
        if (!ok && !error) error = errno ? errno : EIO;
        return ok;
    }
    int m_fd;
};

// A pipe or device: the bytes go out in order and cannot be gone back to.
// What an encoder goes back to patch (FLAC's sample count and checksum) is
// dropped, and the header keeps its "unknown", which readers take.
class StreamBytes final : public ByteStore {
public:
    explicit StreamBytes(ReplacingFile& file) : m_file(file) {}
    sf_count_t Size() override { return m_end; }
    sf_count_t Seek(sf_count_t offset, int whence) override {
        m_at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m_at + offset : m_end + offset;
        return m_at == m_end ? m_at : -1;
    }
    sf_count_t Read(void*, sf_count_t) override { return 0; }
    sf_count_t Write(const void* data, sf_count_t bytes) override {
        if (m_at == m_end) {
            if (!m_file.Write(data, static_cast<std::size_t>(bytes))) {
                if (!error) error = errno ? errno : EIO;
                return 0;
            }
            m_end += bytes;
        }
        m_at += bytes;
        return bytes;
    }
    sf_count_t Tell() override { return m_at; }

private:
    ReplacingFile& m_file;
    sf_count_t m_at = 0, m_end = 0;
};

// libsndfile's own words for a failure of its own. Only for one it numbered:
// asked about another, it prints to standard output.
std::string EncoderError(SNDFILE* file) { return sf_error(file) > 0 ? sf_strerror(file) : "the encoder failed"; }

}  // namespace

RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control) {
    const std::string shown = Escape(path);
    const int format = control.format ? control.format : FormatFor(path);
    if (!format)
        return {Outcome::BadInput, shown + ": unknown file type; the name must end in .wav, .flac, .ogg or .raw"};
    const int type = format & SF_FORMAT_TYPEMASK;
    const int channels = RenderChannels(scene);
    // WAV and raw have a size known before the render: the frames and a
    // WAV's header, 44 bytes in the plain form, under a block as RF64.
    const bool sized = type == SF_FORMAT_WAV || type == SF_FORMAT_RAW;
    const std::uint64_t headerBytes = type == SF_FORMAT_RAW             ? 0
                                      : WavNeedsRf64(samples, channels) ? 4096
                                                                        : WavHeader(samples, channels).size();
    const std::uint64_t frameBytes = 2 * static_cast<std::uint64_t>(channels);
    const std::uint64_t bytes = sized ? static_cast<std::uint64_t>(samples) * frameBytes + headerBytes : 0;
    ReplacingFile file(path, {control.anonymous, bytes});
    auto fail = [&](const std::string& why, bool usersFault) {
        return RenderResult{usersFault ? Outcome::BadInput : Outcome::Failed, "cannot write " + shown + ": " + why};
    };
    if (!file.IsOpen()) return fail(file.Error(), file.UsersFault());

    RenderResult result;
    auto failWith = [&](int e, const std::string& otherwise) {
        if (result.outcome != Outcome::Done) return;
        result = e ? fail(std::strerror(e), IsUsersFault(e)) : fail(otherwise, false);
    };
    if (file.IsStream() && sized) {
        // No going back to finish a header: WAV's is written whole first,
        // from the length, and the samples after it as they come.
        const std::vector<unsigned char> header =
            type == SF_FORMAT_RAW ? std::vector<unsigned char>{} : WavHeader(samples, channels);
        std::vector<unsigned char> le;
        if (!file.Write(header.data(), header.size())) {
            result = fail(file.Error(), file.UsersFault());
        } else {
            RenderControlled(
                scene, samples, control,
                [&](const std::int16_t* data, int frames) {
                    const int n = frames * channels;
                    le.resize(static_cast<std::size_t>(n) * 2);
                    for (int i = 0; i < n; ++i) {
                        le[2 * i] = static_cast<unsigned char>(data[i] & 0xFF);
                        le[2 * i + 1] = static_cast<unsigned char>(static_cast<std::uint16_t>(data[i]) >> 8);
                    }
                    if (file.Write(le.data(), le.size())) return true;
                    result = fail(file.Error(), file.UsersFault());
                    return false;
                },
                result);
        }
    } else {
        std::unique_ptr<ByteStore> store;
        if (file.IsStream())
            store = std::make_unique<StreamBytes>(file);
        else
            store = std::make_unique<FileBytes>(file.Descriptor());
        SNDFILE* sound = OpenSoundFile(*store, format, samples, channels);
        if (!sound) {
            failWith(store->error, store->error ? "" : EncoderError(nullptr));
        } else {
            RenderControlled(
                scene, samples, control,
                [&](const std::int16_t* data, int frames) {
                    if (sf_writef_short(sound, data, frames) == frames && !store->error) return true;
                    failWith(store->error, store->error ? "" : EncoderError(sound));
                    return false;
                },
                result);
            if (sf_close(sound) != 0) failWith(store->error, "the encoder could not finish the file");
        }
    }
    // Nothing is reported done that is not on the disk.
    if (result.outcome == Outcome::Done && !file.Commit()) result = fail(file.Error(), file.UsersFault());
    return result;
}

}  // namespace tonarium
