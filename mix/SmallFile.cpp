/*
 * Reads a small file whole into a string, once the name has proved to be a regular file. Each
 * system has its own Failure, NotAFile and ReadAll, and ReadSmallFile runs them in order: check
 * the name, open, check what was opened, read, close. An error leaves the text empty. A file over
 * the cap still counts as success, so the caller has to compare the size itself, as ReadSettings
 * does.
 */
#include "mix/SmallFile.h"

#include "platform/WideText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tonarium {

namespace {

constexpr std::size_t kChunkBytes = 16384;

#ifdef _WIN32

SmallFileError Failure(DWORD e) {
    return {e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND, platform::SystemText(e)};
}

SmallFileError NotAFile(const char* what) { return {false, std::string(what) + ", not a regular file"}; }

// What the open handle is, if not a regular file, as the system tells it.
std::optional<SmallFileError> CheckRegular(HANDLE h) {
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_PIPE: return NotAFile("a pipe");
        case FILE_TYPE_CHAR: return NotAFile("a device");
        default: return SmallFileError{false, "not a regular file"};
    }
    // The disk type covers folders too, so the attributes have to tell them apart.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return Failure(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NotAFile("a folder");
    return std::nullopt;
}

std::optional<SmallFileError> ReadAll(HANDLE h, std::size_t cap, std::string& text) {
    char buffer[kChunkBytes];
    // Reading goes on at exactly `cap` bytes, to learn whether more follows. With a cap of 65536,
    // a file of that size ends at the next read of 0 bytes, while one of 65537 leaves the loop
    // with a text longer than the cap. The text can exceed the cap by at most one chunk.
    while (text.size() <= cap) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) return Failure(GetLastError());
        if (n == 0) break;
        text.append(buffer, n);
    }
    return std::nullopt;
}

#else

// ENOENT alone counts as missing. Were a refused permission counted too, ReadSettings would give
// its defaults without a word.
SmallFileError Failure(int e) { return {e == ENOENT, std::strerror(e)}; }

SmallFileError NotAFile(mode_t mode) {
    const char* what = S_ISFIFO(mode)   ? "a named pipe (FIFO)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something else";
    return {false, std::string(what) + ", not a regular file"};
}

std::optional<SmallFileError> ReadAll(int fd, std::size_t cap, std::string& text) {
    char buffer[kChunkBytes];
    while (text.size() <= cap) {
        // 0 is the end of the file. A read interrupted by a signal (EINTR) has delivered nothing
        // and is tried again.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            return Failure(errno);
    }
    return std::nullopt;
}

#endif

}  // namespace

std::optional<SmallFileError> ReadSmallFile(const std::string& path, std::size_t cap, std::string& text) {
    text.clear();
    std::optional<SmallFileError> error;
#ifdef _WIN32
    const std::wstring wide = platform::Wide(path);
    // A folder is told apart unopened; anything else only once it is open.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Without this, CreateFileW would fail on a folder with a mere "access denied".
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return NotAFile("a folder");
    // Sharing all three lets other programs write, rename or delete the file while it is open
    // here.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failure(GetLastError());
    error = CheckRegular(h);
    if (!error) error = ReadAll(h, cap, text);
    CloseHandle(h);
#else
    // Looked at first, so that no device is opened at all; then opened
    // without blocking, as a pipe put in its place meanwhile would wait for a
    // writer in open(), and looked at again through the descriptor.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Failure(errno);
    if (!S_ISREG(st.st_mode)) return NotAFile(st.st_mode);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failure(errno);
    // Fills `st` anew from the descriptor, so the type checked is that of the very file being
    // read.
    if (fstat(fd, &st) != 0)
        error = Failure(errno);
    else if (!S_ISREG(st.st_mode))
        error = NotAFile(st.st_mode);
    else
        error = ReadAll(fd, cap, text);
    // Comes after the error text is built, as close() may change errno.
    close(fd);
#endif
    // A read that failed midway has already appended its earlier chunks.
    if (error) text.clear();
    return error;
}

}  // namespace tonarium
