// Reading the small text files the program keeps (mixes, settings) whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tonarium {

// Why a small file was not read.
struct SmallFileError {
    bool missing = false;  // nothing of that name: a caller may take its defaults
    std::string reason;    // one line: the system's words, or what the name is instead of a file
};

// Reads the regular file at `path` (UTF-8) into `text`, stopping once it
// holds more than `cap` bytes, so a caller can refuse a file larger than that
// unread. Anything else of that name (a named pipe, a device, a folder, a
// socket) is refused at once, unread, with a reason that names what it is: a
// pipe would otherwise wait for a writer for ever. Links are followed.
// nullopt on success.
std::optional<SmallFileError> ReadSmallFile(const std::string& path, std::size_t cap, std::string& text);

}  // namespace tonarium
