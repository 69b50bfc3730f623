/*
 * Replaces a file as a whole: the bytes go to a new temporary file in the target's directory, and
 * Commit flushes it, closes it and renames it over the target. Until that rename the old file is
 * untouched, and the destructor deletes a temporary that was not committed. Callers check IsOpen,
 * then write, then call Commit last, since it closes the file. A failing step goes through Fail,
 * which records the message and whose fault it is. Windows and POSIX each have their own
 * implementation of the same methods.
 */
#include "mix/ReplacingFile.h"

#include "platform/WideText.h"

#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tonarium {

namespace {

std::string RandomSuffix() {
    // Seeded once and shared by all calls. The name need not be unique, as creating the file fails
    // on a taken one.
    static std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    // The - 1 leaves out the string's closing null, so the index covers just the 62 letters and
    // digits.
    for (int i = 0; i < 6; ++i) s += kChars[random() % (sizeof kChars - 1)];
    return s;
}

// The temporary file's name for a try: hidden beside the target, or a short
// one when the target's own name leaves no room.
std::string TempName(const std::string& path, bool shortName) {
    // The slash stays with the directory: "a/b.txt" gives "a/.b.txt." plus six characters, or
    // "a/.tonarium-" plus six in the short form. Sharing the directory keeps the rename within one
    // volume in the usual case.
    const auto slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + (shortName ? ".tonarium-" : "." + base + ".") + RandomSuffix();
}

}  // namespace

#ifdef _WIN32

ReplacingFile::ReplacingFile(const std::string& path) : m_path(path) {
    bool shortName = false;
    // Only a taken name, or the first name that is too long, leads to another try; any other error
    // would just repeat, so it ends the loop.
    for (int tries = 0; tries < 100; ++tries) {
        m_temp = TempName(path, shortName);
        // CREATE_NEW fails when the name exists, so no other file is overwritten. The share mode
        // of 0 keeps other programs from opening it meanwhile.
        HANDLE h = CreateFileW(platform::Wide(m_temp).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_handle = h;
            return;
        }
        const DWORD e = GetLastError();
        if (e == ERROR_FILENAME_EXCED_RANGE && !shortName) {
            shortName = true;
            continue;
        }
        if (e != ERROR_FILE_EXISTS) break;
    }
    // An empty name tells the destructor there is nothing to delete. Clearing a string makes no
    // system call, so Fail still finds the error code.
    m_temp.clear();
    Fail();
}

ReplacingFile::~ReplacingFile() {
    if (m_handle) CloseHandle(m_handle);
    if (!m_temp.empty()) DeleteFileW(platform::Wide(m_temp).c_str());
}

bool ReplacingFile::IsOpen() const { return m_handle != nullptr; }

// Must run straight after the failing call, because a later system call can replace the last
// error. Always returns false, so callers can return its result.
bool ReplacingFile::Fail() {
    const DWORD e = GetLastError();
    switch (e) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_WRITE_PROTECT: m_usersFault = true; break;
        default: m_usersFault = false;
    }
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   e, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    m_error = text ? text : "error " + std::to_string(e);
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break; without them the text fits into a
    // one-line message.
    while (!m_error.empty() && (m_error.back() == '\n' || m_error.back() == '\r' || m_error.back() == '.'))
        m_error.pop_back();
    return false;
}

bool ReplacingFile::Write(const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls if each writes its whole piece.
        const DWORD chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes);
        DWORD done = 0;
        // Writing nothing counts as a failure, or the loop would never end.
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, chunk, &done, nullptr) || done == 0) return Fail();
        p += done;
        bytes -= done;
    }
    return true;
}

// Remembers the file pointer and puts it back after the write, so the next Write carries on where
// the last one stopped.
bool ReplacingFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    LARGE_INTEGER at{}, was{}, zero{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(static_cast<HANDLE>(m_handle), zero, &was, FILE_CURRENT) ||
        !SetFilePointerEx(static_cast<HANDLE>(m_handle), at, nullptr, FILE_BEGIN))
        return Fail();
    if (!Write(data, bytes)) return false;
    return SetFilePointerEx(static_cast<HANDLE>(m_handle), was, nullptr, FILE_BEGIN) ? true : Fail();
}

bool ReplacingFile::Commit() {
    // Flushed before the rename, so the target's name does not come to stand for data still
    // waiting in the cache.
    if (!FlushFileBuffers(static_cast<HANDLE>(m_handle))) return Fail();
    // The handle shares nothing, so it has to be closed before the file can be renamed; clearing
    // it keeps the destructor from closing it again.
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    if (!MoveFileExW(platform::Wide(m_temp).c_str(), platform::Wide(m_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail();
    // The temporary name is gone after the rename. If the rename fails, the name is kept and the
    // destructor deletes the file.
    m_temp.clear();
    return true;
}

#else

ReplacingFile::ReplacingFile(const std::string& path) : m_path(path) {
    bool shortName = false;
    for (int tries = 0; tries < 100; ++tries) {
        m_temp = TempName(path, shortName);
        // The usual permissions less the umask, as any new file.
        m_fd = open(m_temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) return;
        if (errno == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (errno != EEXIST) break;
    }
    m_temp.clear();
    Fail();
}

ReplacingFile::~ReplacingFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_temp.empty()) unlink(m_temp.c_str());
}

bool ReplacingFile::IsOpen() const { return m_fd >= 0; }

// True for errors about the path that was asked for, such as a missing directory or no permission;
// others, such as a full disk, count as the system's.
bool IsUsersFault(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
        case ELOOP: return true;
        default: return false;
    }
}

bool ReplacingFile::Fail() {
    // A write that returns 0 need not set errno, so EIO stands in when there is no code to report.
    const int e = errno ? errno : EIO;
    m_usersFault = IsUsersFault(e);
    m_error = std::strerror(e);
    return false;
}

bool ReplacingFile::Write(const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(m_fd, p, bytes);
        // A signal that arrives before any byte is written is no error, so the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail();
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// pwrite leaves the descriptor's own position alone, so nothing has to be saved or put back for
// the next Write.
bool ReplacingFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = pwrite(m_fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail();
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit() {
    // EINVAL means the file does not support syncing, which is no reason to give up the write.
    if (fsync(m_fd) != 0 && errno != EINVAL) return Fail();
    const int fd = m_fd;
    // Cleared before close, whose result may be an error: the descriptor must not be closed a
    // second time by the destructor.
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) return Fail();
    if (std::rename(m_temp.c_str(), m_path.c_str()) != 0) return Fail();
    m_temp.clear();
    return true;
}

#endif

}  // namespace tonarium
