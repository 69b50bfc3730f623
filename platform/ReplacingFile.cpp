#include "platform/ReplacingFile.h"

#include "platform/WideText.h"

#include <cstdio>
#include <cwchar>
#include <functional>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace tonarium {

namespace {

std::string RandomSuffix() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 6; ++i) s += kChars[random() % (sizeof kChars - 1)];
    return s;
}

// The folder part of a path with its separator, or "" for a bare name.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The temporary file's name for a try: hidden beside the target, or a short
// one when the target's own name leaves no room.
std::string TempName(const std::string& path, bool shortName) {
    const std::string dir = FolderOf(path);
    return dir + (shortName ? ".tonarium-" : "." + path.substr(dir.size()) + ".") + RandomSuffix();
}

// The space a file of `bytes` takes on a file system of `block`-sized
// blocks, with a little for the file system's own records of it.
std::uint64_t SpaceFor(std::uint64_t bytes, std::uint64_t block) {
    const std::uint64_t blocks = (bytes + block - 1) / block;
    return (blocks + blocks / 512 + 1) * block;
}

std::string NoRoom(std::uint64_t need, std::uint64_t free) {
    return "needs " + ShowBytes(need) + ", " + ShowBytes(free) + " free";
}

}  // namespace

std::string ShowBytes(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

ReplacingFile::ReplacingFile(const std::string& path, const ReplaceOptions& options) { Open(path, options); }

bool ReplacingFile::Refuse(const std::string& why) {
    m_error = why;
    m_usersFault = true;
    return false;
}

#ifdef _WIN32

namespace {}  // namespace

void ReplacingFile::Open(const std::string& path, const ReplaceOptions& options) {
    const std::wstring wide = platform::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Refuse("it is a folder");
        return;
    }
    // A device or a pipe (NUL, \\.\pipe\NAME) is written as it is.
    HANDLE existing = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            m_handle = existing;
            m_stream = true;
            return;
        }
        CloseHandle(existing);
    }
    m_target = path;
    m_attributes = attributes;
    if (options.bytes) {
        const std::wstring dir = platform::Wide(FolderOf(path).empty() ? ".\\" : FolderOf(path));
        ULARGE_INTEGER free{};
        if (GetDiskFreeSpaceExW(dir.c_str(), &free, nullptr, nullptr)) {
            const std::uint64_t need = SpaceFor(options.bytes, 4096);
            if (need > free.QuadPart) {
                m_error = platform::SystemText(ERROR_DISK_FULL) + " (" + NoRoom(need, free.QuadPart) + ")";
                return;
            }
        }
        // FAT keeps a file's size in 32 bits: a longer file would fail part way.
        wchar_t root[MAX_PATH], system[MAX_PATH];
        if (options.bytes > 0xFFFFFFFFu && GetVolumePathNameW(dir.c_str(), root, MAX_PATH) &&
            GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH) &&
            (std::wcscmp(system, L"FAT") == 0 || std::wcscmp(system, L"FAT32") == 0)) {
            m_error = platform::SystemText(ERROR_FILE_TOO_LARGE) + " (" + ShowBytes(options.bytes) + " on " +
                      platform::Utf8(system) + ", which holds at most 4.3 GB a file)";
            return;
        }
    }
    bool shortName = false;
    for (int tries = 0; tries < 100; ++tries) {
        m_temp = TempName(path, shortName);
        // Hidden from Explorer, kept in memory where the system can, and
        // marked for deletion at once, so a process that dies leaves nothing;
        // Commit takes the mark off. (FILE_FLAG_DELETE_ON_CLOSE cannot be
        // taken off on every Windows, nor under Wine.)
        HANDLE h = CreateFileW(platform::Wide(m_temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_handle = h;
            FILE_DISPOSITION_INFO deletion{TRUE};
            SetFileInformationByHandle(h, FileDispositionInfo, &deletion, sizeof deletion);
            return;
        }
        const DWORD e = GetLastError();
        if (e == ERROR_FILENAME_EXCED_RANGE && !shortName) {
            shortName = true;
            continue;
        }
        if (e != ERROR_FILE_EXISTS) break;
    }
    m_temp.clear();
    Fail();
}

ReplacingFile::~ReplacingFile() {
    if (m_handle) CloseHandle(m_handle);
    if (!m_temp.empty()) DeleteFileW(platform::Wide(m_temp).c_str());
}

bool ReplacingFile::IsOpen() const { return m_handle != nullptr; }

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
    m_error = platform::SystemText(e);
    return false;
}

bool ReplacingFile::Write(const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const DWORD chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes);
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, chunk, &done, nullptr) || done == 0) return Fail();
        p += done;
        bytes -= done;
    }
    return true;
}

bool ReplacingFile::Commit() {
    HANDLE h = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    if (m_stream) return CloseHandle(h) ? true : Fail();
    // The file stays once closed, and shows as the finished file it is.
    FILE_DISPOSITION_INFO keep{FALSE};
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!FlushFileBuffers(h) || !SetFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep) ||
        !SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        Fail();
        CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    const std::wstring temp = platform::Wide(m_temp), target = platform::Wide(m_target);
    // ReplaceFileW keeps the replaced file's owner and permissions; a new
    // name takes the file as it was made.
    const bool replaces = m_attributes != INVALID_FILE_ATTRIBUTES;
    BOOL moved = replaces &&
                 ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!moved && (!replaces || GetLastError() == ERROR_FILE_NOT_FOUND))
        moved = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) return Fail();
    m_temp.clear();
    // And its attributes (hidden, archive), which not every ReplaceFileW keeps.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replaces && (m_attributes & kKept)) SetFileAttributesW(target.c_str(), m_attributes & kKept);
    return true;
}

#else

namespace {

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Tries `attempt` on fresh hidden names beside `target` until one is free,
// falling back to a short name where the target's own leaves no room.
int WithTempName(const std::string& target, std::string& name, const std::function<int(const std::string&)>& attempt) {
    bool shortName = false;
    for (int tries = 0; tries < 100; ++tries) {
        name = TempName(target, shortName);
        const int e = attempt(name);
        if (e == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// The name of the file `path` leads to through symbolic links, where the
// new file belongs; a link to nowhere leads to the name it gives.
int FollowLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        char text[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), text, sizeof text);
        if (n < 0) return errno;
        if (n == sizeof text) return ENAMETOOLONG;
        const std::string link(text, static_cast<std::size_t>(n));
        target = link[0] == '/' ? link : FolderOf(target) + link;
    }
    return ELOOP;
}

std::string WhatItIs(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISBLK(mode)) return "it is a block device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a file, pipe or character device";
}

}  // namespace

void ReplacingFile::Open(const std::string& path, const ReplaceOptions& options) {
    if (path == "-") {
        m_stream = true;
        m_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_fd < 0) Fail();
        return;
    }
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        Fail();
        return;
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // Without O_NONBLOCK, opening a pipe waits for a reader for ever.
        m_fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) {
            if (errno == ENXIO && S_ISFIFO(st.st_mode))
                Refuse("it is a pipe that no program reads from");
            else
                Fail();
            return;
        }
        m_stream = true;
        struct stat opened {};
        if (fstat(m_fd, &opened) != 0 || fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            Fail();
        } else if (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)) {
            Refuse(WhatItIs(opened.st_mode));  // it changed under us: nothing was written
        } else {
            return;
        }
        close(m_fd);
        m_fd = -1;
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        Refuse(WhatItIs(st.st_mode));
        return;
    }
    if (const int e = FollowLinks(path, m_target)) {
        errno = e;
        Fail();
        return;
    }
    struct stat here {};
    if (exists && (lstat(m_target.c_str(), &here) != 0 || here.st_dev != st.st_dev || here.st_ino != st.st_ino)) {
        errno = ENOENT;  // a name the links do not lead to, as a deleted file's under /proc
        Fail();
        return;
    }
    const std::string dir = FolderOf(m_target).empty() ? "." : FolderOf(m_target);
    struct statvfs fs {};
    if (options.bytes && statvfs(dir.c_str(), &fs) == 0 && fs.f_frsize > 0) {
        const std::uint64_t need = SpaceFor(options.bytes, fs.f_frsize);
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (need > free) {
            m_error = NoRoom(need, free);
            return;
        }
    }

    // Private until it takes the old file's mode; a new file gets the usual
    // permissions less the umask.
    const mode_t mode = exists ? 0600 : 0666;
    if (options.anonymous) {
        m_fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd >= 0 && access(ProcName(m_fd).c_str(), F_OK) != 0) {
            close(m_fd);  // no way to link it into place
            m_fd = -1;
        }
        m_unnamed = m_fd >= 0;
    }
    if (m_fd < 0) {
        const int e = WithTempName(m_target, m_temp, [&](const std::string& name) {
            m_fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
            return m_fd < 0 ? errno : 0;
        });
        if (e) {
            m_temp.clear();
            errno = e;
            Fail();
            return;
        }
    }
    if (!exists) return;
    // The owner first: a change of owner clears the set-id bits.
    if ((fchown(m_fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) || fchmod(m_fd, st.st_mode & 07777) != 0) {
        Fail();
        close(m_fd);
        m_fd = -1;
        if (!m_temp.empty()) unlink(m_temp.c_str());
        m_temp.clear();
    }
}

ReplacingFile::~ReplacingFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_temp.empty()) unlink(m_temp.c_str());
}

bool ReplacingFile::IsOpen() const { return m_fd >= 0; }

bool IsUsersFault(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
        case ENXIO:
        case ELOOP: return true;
        default: return false;
    }
}

bool ReplacingFile::Fail() {
    const int e = errno ? errno : EIO;
    m_usersFault = IsUsersFault(e);
    m_error = std::strerror(e);
    return false;
}

bool ReplacingFile::Write(const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(m_fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail();
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit() {
    const int fd = m_fd;
    bool ok = true;
    if (!m_stream) {
        if (fsync(fd) != 0 && errno != EINVAL) return Fail();
        if (m_unnamed && linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // Over an existing file: linked beside it, then renamed over it.
            if (errno != EEXIST) {
                ok = Fail();
            } else if (const int e = WithTempName(m_target, m_temp, [&](const std::string& name) {
                           return linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW)
                                      ? errno
                                      : 0;
                       })) {
                m_temp.clear();
                errno = e;
                ok = Fail();
            }
        }
        if (ok && !m_temp.empty()) {
            if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
                ok = Fail();
            else
                m_temp.clear();
        }
    }
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR && ok) ok = Fail();
    return ok;
}

#endif

}  // namespace tonarium
