#include "mix/SmallFile.h"

#include "platform/WideText.h"

#include <cerrno>
#include <cstdio>

namespace tonarium {

std::optional<int> ReadSmallFile(const std::string& path, std::size_t cap, std::string& text) {
    text.clear();
#ifdef _WIN32
    FILE* f = _wfopen(platform::Wide(path).c_str(), L"rb");
#else
    FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) return errno;
    char buffer[16384];
    bool failed = false;
    while (text.size() <= cap) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.append(buffer, n);
        if (n < sizeof buffer) {
            failed = std::ferror(f);
            break;
        }
    }
    const int e = errno;
    std::fclose(f);
    if (failed) return e ? e : EIO;
    return std::nullopt;
}

}  // namespace tonarium
