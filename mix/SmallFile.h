// Reading the small text files the program keeps (mixes, settings) whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tonarium {

// Reads the file at `path` (UTF-8) into `text`, stopping once it holds more
// than `cap` bytes, so a caller can refuse a file larger than that unread.
// nullopt on success, else the errno of the failure.
std::optional<int> ReadSmallFile(const std::string& path, std::size_t cap, std::string& text);

}  // namespace tonarium
