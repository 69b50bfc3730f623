// TOML text for the mix and settings readers: toml11 behind a first pass that
// keeps a hostile file within what toml11 reads quickly and safely, with
// one-line errors that name the line. (toml11 recurses once per level of
// nesting without a bound, slows with the square of a line's length and of a
// key's parts, and overflows on a binary number of 63 digits or more.)
#pragma once

#include <toml.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tonarium {

// What the first pass allows: far more than a mix or the settings hold.
constexpr std::size_t kMaxTomlDepth = 32;         // lists and inline tables within each other; parts of one key
constexpr std::size_t kMaxTomlLineBytes = 4096;   // a line with more than a comment on it
constexpr std::size_t kMaxTomlValues = 10000;     // values, table headers and parts of keys in one file
constexpr std::size_t kMaxTomlBinaryDigits = 62;  // 0b followed by more does not fit toml11's arithmetic

struct TomlFault {
    int line = 0;      // 1-based; 0 when none can be told
    std::string what;  // one line, safe to print
};

// "FILE:LINE: what" (no LINE when there is none).
std::string Describe(const TomlFault& fault, const std::string& shownFile);

// A parsed file, and where its values stand in it.
class TomlDocument {
public:
    TomlDocument(const std::string& text, toml::value root);

    const toml::table& Root() const { return m_root.as_table(); }

    // The line a value starts on; for a table, its header or dotted key.
    int LineOf(const toml::value& value) const;

    // A table's entries in the order the file gives them (toml11 keeps them
    // in no order).
    std::vector<std::pair<const std::string*, const toml::value*>> InFileOrder(const toml::table& table) const;

    // A value as the file writes it ("0x7fff_ffff", "1e999").
    static std::string SourceText(const toml::value& value);

private:
    std::vector<std::size_t> m_lineEnds;  // the offset of each '\n'
    toml::value m_root;
};

// The document in `text` (UTF-8, checked by the caller), or its first fault.
// `kind` ends the first pass's messages: "a mix file" gives "...; not a mix
// file".
std::variant<TomlDocument, TomlFault> ParseToml(const std::string& text, const char* kind);

}  // namespace tonarium
