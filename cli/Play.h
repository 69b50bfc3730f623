// What `play` needs beyond the engine: picking a device and telling how it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonarium::cli {

// The device `wanted` names among `names` (as `devices` lists them): its index
// there, or its name exactly as printed.
std::optional<std::size_t> PickDevice(const std::vector<std::string>& names, const std::string& wanted);

// The closing line of a play, empty when nothing went wrong.
std::string PlaySummary(std::uint64_t gaps, std::uint64_t offlineMs);

}  // namespace tonarium::cli
