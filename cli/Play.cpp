#include "cli/Play.h"

#include <algorithm>
#include <cstdio>

namespace tonarium::cli {

std::optional<std::size_t> PickDevice(const std::vector<std::string>& names, const std::string& wanted) {
    const bool digits = !wanted.empty() && wanted.size() < 10 &&
                        std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::stoul(wanted) < names.size()) return std::stoul(wanted);
    const auto it = std::find(names.begin(), names.end(), wanted);
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
    return std::nullopt;
}

std::string PlaySummary(std::uint64_t gaps, std::uint64_t offlineMs) {
    std::string parts;
    if (gaps) parts = std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps") + " in the sound";
    if (offlineMs) {
        char time[32];
        if (offlineMs < 1000)
            std::snprintf(time, sizeof time, "%llu ms", static_cast<unsigned long long>(offlineMs));
        else
            std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(offlineMs) / 1000.0);
        parts += (parts.empty() ? "" : "; ") + std::string(time) + " without a sound server";
    }
    return parts;
}

}  // namespace tonarium::cli
