// Sound files through libsndfile, on an unnamed file linked into place.
#include "render/Render.h"

#include "mix/Escape.h"
#include "mix/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tonarium {

int FormatFor(const std::string& path) {
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return 0;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // RF64 with its automatic downgrade: a plain WAV header cannot count past 4 GiB.
    if (ext == "wav") return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == "raw") return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    return 0;
}

SNDFILE* OpenSoundFile(ByteStore& store, int format) {
    static SF_VIRTUAL_IO io = {
        [](void* s) { return static_cast<ByteStore*>(s)->Size(); },
        [](sf_count_t offset, int whence, void* s) { return static_cast<ByteStore*>(s)->Seek(offset, whence); },
        [](void* data, sf_count_t n, void* s) { return static_cast<ByteStore*>(s)->Read(data, n); },
        [](const void* data, sf_count_t n, void* s) { return static_cast<ByteStore*>(s)->Write(data, n); },
        [](void* s) { return static_cast<ByteStore*>(s)->Tell(); },
    };
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &store);
    if (file && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 &&
        !sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE)) {
        sf_close(file);
        return nullptr;
    }
    return file;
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

// Tries `attempt` on fresh hidden names beside the target until one is free.
// A name that would be too long falls back to a short one, so any name the
// file system takes for the target works.
int WithTempName(const std::string& dir, const std::string& base, std::string& name,
                 const std::function<int(const std::string&)>& attempt) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    bool shortName = false;
    for (int tries = 0; tries < 100; ++tries) {
        name = dir + (shortName ? ".tonarium-" : "." + base + ".");
        for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
        const int e = attempt(name);
        if (e == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

}  // namespace

RenderResult RenderToFile(const Scene& scene, std::int64_t samples, const std::string& path,
                          const RenderControl& control) {
    const std::string shown = Escape(path);
    const int format = FormatFor(path);
    if (!format)
        return {Outcome::BadInput, shown + ": unknown file type; the name must end in .wav, .flac, .ogg or .raw"};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {Outcome::BadInput, shown + ": is a directory"};
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    auto fail = [&](int e) {
        return RenderResult{IsUsersFault(e) ? Outcome::BadInput : Outcome::Failed,
                            "cannot write " + shown + ": " + std::strerror(e)};
    };

    // The file takes the usual permissions less the umask, as any new file.
    int fd = -1;
    std::string temp;  // the temporary file's name while it has one
    if (control.anonymous) {
        fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 && access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
            close(fd);  // no way to link it into place
            fd = -1;
        }
    }
    if (fd < 0) {
        const int e = WithTempName(dir, base, temp, [&](const std::string& name) {
            fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            return fd < 0 ? errno : 0;
        });
        if (e) return fail(e);
    }

    FileBytes bytes(fd);
    RenderResult result;
    auto failWith = [&](int e, const char* fallback) {
        if (result.outcome != Outcome::Done) return;
        result = e ? fail(e) : RenderResult{Outcome::Failed, "cannot write " + shown + ": " + fallback};
    };
    SNDFILE* file = OpenSoundFile(bytes, format);
    if (!file) {
        failWith(bytes.error, sf_strerror(nullptr));
    } else {
        RenderControlled(
            scene, samples, control,
            [&](const std::int16_t* data, int n) {
                if (sf_write_short(file, data, n) == n) return true;
                failWith(bytes.error, sf_strerror(file));
                return false;
            },
            result);
        if (sf_close(file) != 0) failWith(bytes.error, "the encoder could not finish the file");
    }
    // Nothing is reported done that is not on the disk.
    if (result.outcome == Outcome::Done && fsync(fd) != 0 && errno != EINVAL) failWith(errno, "");

    if (result.outcome == Outcome::Done) {
        if (temp.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno != EEXIST) {
                    failWith(errno, "");
                } else if (const int e = WithTempName(dir, base, temp, [&](const std::string& name) {
                               return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ? errno
                                                                                                                : 0;
                           })) {
                    temp.clear();
                    failWith(e, "");
                }
            }
        }
        if (!temp.empty() && result.outcome == Outcome::Done && std::rename(temp.c_str(), path.c_str()) != 0)
            failWith(errno, "");
        else if (result.outcome == Outcome::Done)
            temp.clear();
    }
    if (close(fd) != 0 && errno != EINTR) failWith(errno, "");
    if (!temp.empty()) unlink(temp.c_str());
    return result;
}

}  // namespace tonarium
