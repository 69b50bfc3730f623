// Small helpers of the panel's menu tests.
#pragma once

#include "panel/TonariumDlg.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tonarium {

// The menu command that starts a sleep timer of `minutes`; -1 for none.
inline int SleepCommand(int minutes) {
    for (std::size_t i = 0; i < std::size(kSleepMinutes); ++i)
        if (kSleepMinutes[i] == minutes) return kMenuSleepOff + 16 * static_cast<int>(i + 1);
    return -1;
}

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tonarium
