// What `play` needs beyond the engine: picking a device and telling how it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tonarium::cli {

// The device `wanted` names among `names` (as `devices` lists them) and
// `serverNames` (the sound server's own, such as a PulseAudio sink's, in the
// same order; may be empty): its index there. Tried in turn: an index, a name
// exactly as printed, a server's name, then a printed name in any case where
// only one device has it. Otherwise the usage message, naming the option.
std::variant<std::size_t, std::string> PickDevice(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& serverNames,
                                                  const std::string& wanted);

// The closing line of a play, empty when nothing went wrong.
std::string PlaySummary(std::uint64_t gaps, std::uint64_t offlineMs);

}  // namespace tonarium::cli
