#pragma once

#include <string>

namespace tonarium {

// `text` made safe to repeat in a one-line message on a terminal: control
// characters and bytes that are not UTF-8 become C-style escapes.
std::string Escape(const std::string& text);

// Whether `text` is well-formed UTF-8; if not, `badLine` is the 1-based line
// of the first bad byte.
bool IsUtf8(const std::string& text, int& badLine);

}  // namespace tonarium
