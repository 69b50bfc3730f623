// Where every writer writes (mix files, settings, renders): a file is written
// beside its final name and moved into place only when complete, so the name
// never shows a half-written file; a pipe or a device is written as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonarium {

struct ReplaceOptions {
    // Write to an unnamed file linked into place at the end, where the file
    // system allows, so that not even a kill leaves a temporary file behind.
    bool anonymous = true;
    // The size of the file when known: one that cannot fit is refused before
    // anything is written.
    std::uint64_t bytes = 0;
};

class ReplacingFile {
public:
    // Opens the way to `path` (UTF-8), by what it names:
    // - a regular file, or a link to one: a fresh file in the folder of the
    //   file itself, which takes the old one's place on Commit, with its mode
    //   and, where the process may give them, its owner and group; the links
    //   stay. A new name gets the usual mode less the umask.
    // - a pipe or a character device: written in place, as it is; a pipe
    //   that no program reads from is refused rather than waited for.
    // - a directory, block device or socket: refused, with nothing created.
    // "-" is standard output, written in place (not on Windows).
    explicit ReplacingFile(const std::string& path, const ReplaceOptions& options = {});
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();

    bool IsOpen() const;
    // Written in place: a pipe or device, which cannot seek back.
    bool IsStream() const { return m_stream; }
    bool Write(const void* data, std::size_t bytes);
    // Flushes to the disk, closes, and moves the file over its target.
    bool Commit();

    // Why the last call failed, in the system's words, and whether it is the
    // caller's fault (a place that does not exist or may not be written).
    const std::string& Error() const { return m_error; }
    bool UsersFault() const { return m_usersFault; }

#ifndef _WIN32
    // The open file, for a writer that seeks and reads back (libsndfile).
    int Descriptor() const { return m_fd; }
#endif

private:
    bool Fail();
    bool Refuse(const std::string& why);
    void Open(const std::string& path, const ReplaceOptions& options);
    std::string m_target;  // the name the file takes on Commit, links followed
    std::string m_temp;    // the temporary file's name while it has one
    std::string m_error;
    bool m_usersFault = false, m_stream = false;
#ifdef _WIN32
    void* m_handle = nullptr;
    unsigned long m_attributes = 0xFFFFFFFF;  // the replaced file's; INVALID_FILE_ATTRIBUTES for a new file
#else
    int m_fd = -1;
    bool m_unnamed = false;  // an O_TMPFILE file, linked into place on Commit
#endif
};

// A byte count as people read it: "882.1 kB", "2.8 TB".
std::string ShowBytes(std::uint64_t bytes);

#ifndef _WIN32
// Whether a failure with this errno is in what the caller asked for (a place
// that does not exist or may not be written) rather than the system's.
bool IsUsersFault(int error);
#endif

}  // namespace tonarium
