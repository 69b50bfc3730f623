#include "mix/TomlText.h"

#include "platform/Escape.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>

namespace tonarium {

namespace {

// The first pass: a scan of the text's structure (strings, comments, lists,
// inline tables, keys and values) that refuses what would cost toml11 too
// much, or what it reads wrongly, before toml11 sees it. Anything it does not
// understand it leaves for toml11 to report.
class Shape {
public:
    Shape(std::string_view text, const char* kind) : m_text(text), m_kind(kind) {}

    std::optional<TomlFault> Check() {
        while (m_i < m_text.size() && !m_fault) Step();
        if (!m_fault) EndLine();
        return m_fault;
    }

private:
    void Fail(const std::string& what) {
        if (!m_fault) m_fault = TomlFault{m_line, what + "; not " + m_kind};
    }

    // At a '\n', or at the end of the text.
    void EndLine() {
        if (m_lineHasContent && m_i - m_lineStart > kMaxTomlLineBytes)
            Fail("a line longer than " + std::to_string(kMaxTomlLineBytes) + " bytes");
        if (m_fault) return;
        ++m_line;
        m_lineStart = m_i + 1;
        m_lineHasContent = false;
    }

    void CountValue() {
        if (++m_values > kMaxTomlValues) Fail("more than " + std::to_string(kMaxTomlValues) + " values");
    }

    void Open(char bracket) {
        m_open.push_back(bracket);
        if (m_open.size() > kMaxTomlDepth)
            Fail("lists or tables nested more than " + std::to_string(kMaxTomlDepth) + " deep");
    }

    void Close(char bracket) {
        if (!m_open.empty() && m_open.back() == bracket) m_open.pop_back();
    }

    void StartKey() {
        m_atValue = false;
        m_keyParts = 1;
    }

    void Step() {
        const char c = m_text[m_i];
        if (c == '\n') {
            EndLine();
            // A statement ends with its line, unless a list goes on.
            if (m_open.empty()) StartKey();
            ++m_i;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++m_i;
            return;
        }
        if (c == '#') {
            while (m_i < m_text.size() && m_text[m_i] != '\n') ++m_i;
            return;
        }
        m_lineHasContent = true;
        if (c == '"' || c == '\'') {
            if (m_atValue) CountValue();
            SkipString(c);
        } else if (m_atValue) {
            AtValue(c);
        } else {
            AtKey(c);
        }
    }

    void AtKey(char c) {
        switch (c) {
            case '=': m_atValue = true; break;
            case '.':  // each part of a dotted key may make a table
                CountValue();
                if (++m_keyParts > kMaxTomlDepth)
                    Fail("a key of more than " + std::to_string(kMaxTomlDepth) + " parts");
                break;
            case '[':  // a table header: "[" or "[[", each a table
                if (m_open.empty() && (m_i == 0 || m_text[m_i - 1] != '[')) CountValue();
                break;
            case ']': m_keyParts = 1; break;
            case '}':  // an empty inline table
                Close('{');
                m_atValue = true;
                break;
            default: break;
        }
        ++m_i;
    }

    void AtValue(char c) {
        switch (c) {
            case '[':
                CountValue();
                Open('[');
                break;
            case '{':
                CountValue();
                Open('{');
                StartKey();
                break;
            case ']': Close('['); break;
            case '}': Close('{'); break;
            case ',':
                if (!m_open.empty() && m_open.back() == '{') StartKey();
                break;
            default:
                if (IsBare(c)) {
                    BareValue();
                    return;
                }
                break;
        }
        ++m_i;
    }

    static bool IsBare(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
               c == '+' || c == '.' || c == ':';
    }

    // A number, a date or time, true, false, inf or nan.
    void BareValue() {
        const std::size_t start = m_i;
        while (m_i < m_text.size() && IsBare(m_text[m_i])) ++m_i;
        CountValue();
        if (m_i - start > 2 && m_text[start] == '0' && m_text[start + 1] == 'b') {
            std::size_t digits = 0;
            for (std::size_t j = start + 2; j < m_i && (m_text[j] == '0' || m_text[j] == '1' || m_text[j] == '_'); ++j)
                digits += m_text[j] != '_';
            if (digits > kMaxTomlBinaryDigits)
                Fail("a binary number of more than " + std::to_string(kMaxTomlBinaryDigits) + " digits");
        }
    }

    // From the opening quote past the closing one. A one-line string ends at
    // the line's end at the latest; a multi-line one may end with one or two
    // more quotes than its delimiter.
    void SkipString(char quote) {
        const bool basic = quote == '"';
        const std::string_view triple = basic ? "\"\"\"" : "'''";
        if (m_text.substr(m_i, 3) == triple) {
            m_i += 3;
            while (m_i < m_text.size() && !m_fault) {
                const char c = m_text[m_i];
                if (c == '\n') {
                    EndLine();
                    m_lineHasContent = true;
                    ++m_i;
                } else if (basic && c == '\\') {
                    ++m_i;  // the escaped character is taken on its own next
                    if (m_i < m_text.size() && m_text[m_i] != '\n') ++m_i;
                } else if (m_text.substr(m_i, 3) == triple) {
                    m_i += 3;
                    for (int extra = 0; extra < 2 && m_i < m_text.size() && m_text[m_i] == quote; ++extra) ++m_i;
                    return;
                } else {
                    ++m_i;
                }
            }
            return;
        }
        ++m_i;
        while (m_i < m_text.size()) {
            const char c = m_text[m_i];
            if (c == '\n') return;
            ++m_i;
            if (c == quote) return;
            if (basic && c == '\\' && m_i < m_text.size() && m_text[m_i] != '\n') ++m_i;
        }
    }

    std::string_view m_text;
    const char* m_kind;
    std::size_t m_i = 0;
    int m_line = 1;
    std::size_t m_lineStart = 0;
    bool m_lineHasContent = false;
    std::vector<char> m_open;  // '[' for each list open, '{' for each inline table
    bool m_atValue = false;    // where a value goes, else where a key goes
    std::size_t m_keyParts = 1;
    std::size_t m_values = 0;
    std::optional<TomlFault> m_fault;
};

// toml11's message in one line: its headline without the function's name,
// and what it says at the place it points to.
//   [error] toml::parse_table: invalid line format
//    --> file
//      |
//    1 | a = 1 2
//      |       ^--- expected newline, but got '2'.
std::string OneLine(const std::string& message) {
    std::vector<std::string> lines;
    std::istringstream in(message);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (lines.empty()) return "not TOML";

    std::string head = lines.front();
    if (head.rfind("[error]", 0) == 0) head.erase(0, 7);
    head.erase(0, head.find_first_not_of(' ') == std::string::npos ? head.size() : head.find_first_not_of(' '));
    if (head.rfind("toml::", 0) == 0) {
        std::size_t end = 6;
        while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '_')) ++end;
        if (end < head.size() && head[end] == ':') ++end;
        while (end < head.size() && head[end] == ' ') ++end;
        head.erase(0, end);
    }

    // The note under the source line shown: " N | text" then "   |    ^---
    // note" (or "~~~ note" under a longer stretch). Where it shows more than
    // one place, the notes only point (at "here", "inserting this"): the
    // headline says it all.
    std::string note;
    int places = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::size_t bar = l.find(" | ");
        if (bar == std::string::npos || bar == 0 || l.find_first_not_of(' ') >= bar) continue;
        if (l.find_first_not_of("0123456789", l.find_first_not_of(' ')) != bar) continue;
        const std::string& under = lines[i + 1];
        std::size_t at = under.find(" | ");
        if (at == std::string::npos) continue;
        at = under.find_first_not_of(' ', at + 3);
        if (at == std::string::npos) continue;
        if (under.compare(at, 4, "^---") == 0)
            at += 4;
        else
            while (at < under.size() && under[at] == '~') ++at;
        note = at < under.size() ? under.substr(at + 1) : "";
        ++places;
    }
    if (places > 1) note.clear();

    auto trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '.' || s.back() == ':')) s.pop_back();
        return s;
    };
    head = trimmed(head);
    note = trimmed(note);
    if (note == "here") note.clear();
    if (head.empty()) return note.empty() ? "not TOML" : note;
    if (note.empty() || head.find(note) != std::string::npos) return head;
    return head + ": " + note;
}

}  // namespace

std::string Describe(const TomlFault& fault, const std::string& shownFile) {
    return shownFile + (fault.line > 0 ? ":" + std::to_string(fault.line) : "") + ": " + fault.what;
}

TomlDocument::TomlDocument(const std::string& text, toml::value root) : m_root(std::move(root)) {
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) m_lineEnds.push_back(i);
}

namespace {

// Where a value starts in its file. toml11 tells its line too, but counts it
// from the start of the file each time.
std::size_t OffsetOf(const toml::value& value) {
    const auto* region = dynamic_cast<const toml::detail::region*>(toml::detail::get_region(value));
    return region ? static_cast<std::size_t>(region->first() - region->begin()) : 0;
}

}  // namespace

int TomlDocument::LineOf(const toml::value& value) const {
    const std::size_t at = OffsetOf(value);
    return 1 + static_cast<int>(std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), at) - m_lineEnds.begin());
}

std::vector<std::pair<const std::string*, const toml::value*>> TomlDocument::InFileOrder(
    const toml::table& table) const {
    std::vector<std::pair<std::size_t, std::pair<const std::string*, const toml::value*>>> placed;
    placed.reserve(table.size());
    for (const auto& [key, value] : table) placed.push_back({OffsetOf(value), {&key, &value}});
    // Keys break ties (tables a file never names have no place of their own).
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second.first < *b.second.first;
    });
    std::vector<std::pair<const std::string*, const toml::value*>> out;
    out.reserve(placed.size());
    for (const auto& p : placed) out.push_back(p.second);
    return out;
}

std::string TomlDocument::SourceText(const toml::value& value) {
    const auto* region = toml::detail::get_region(value);
    return region ? region->str() : std::string();
}

std::variant<TomlDocument, TomlFault> ParseToml(const std::string& text, const char* kind) {
    if (auto fault = Shape(text, kind).Check()) return *std::move(fault);
    const int lines =
        static_cast<int>(std::count(text.begin(), text.end(), '\n')) + (!text.empty() && text.back() != '\n' ? 1 : 0);
    try {
        std::istringstream in(text);
        toml::value root = toml::parse(in, "");
        return TomlDocument(text, std::move(root));
    } catch (const toml::exception& e) {
        // toml11 may point just past the last line, at the end of the file.
        const int line = std::clamp(static_cast<int>(e.location().line()), 1, std::max(lines, 1));
        return TomlFault{line, Escape(OneLine(e.what()))};
    } catch (const std::exception& e) {
        return TomlFault{0, Escape(e.what())};
    }
}

}  // namespace tonarium
