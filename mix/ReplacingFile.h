// A file written beside its final name and moved into place only when
// complete, so the name never shows a half-written file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonarium {

class ReplacingFile {
public:
    // Creates a fresh temporary file in the directory of `path` (UTF-8).
    explicit ReplacingFile(const std::string& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();

    bool IsOpen() const;
    bool Write(const void* data, std::size_t bytes);
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes);
    // Flushes to the disk, closes, and moves the file over `path`.
    bool Commit();

    // Why the last call failed, in the system's words, and whether it is the
    // caller's fault (a place that does not exist or may not be written).
    const std::string& Error() const { return m_error; }
    bool UsersFault() const { return m_usersFault; }

private:
    bool Fail();
    std::string m_path, m_temp, m_error;
    bool m_usersFault = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

#ifndef _WIN32
// Whether a failure with this errno is in what the caller asked for (a place
// that does not exist or may not be written) rather than the system's.
bool IsUsersFault(int error);
#endif

}  // namespace tonarium
