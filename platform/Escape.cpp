/*
 * Walks text one UTF-8 sequence at a time. Both public functions step by the length a shared
 * decoder returns; at a length of 0 one stops and reports the line, the other escapes a byte and
 * goes on.
 */
#include "platform/Escape.h"

namespace tonarium {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, 0 for a bad one.
std::size_t SequenceAt(const std::string& text, std::size_t i) {
    // False past the end, so a sequence cut short counts as bad.
    auto cont = [&](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (at >= text.size()) return false;
        const auto c = static_cast<unsigned char>(text[at]);
        return c >= lo && c <= hi;
    };
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The narrower second byte refuses overlong forms after 0xE0 and surrogates after 0xED: ED
        // A0 80 would be U+D800.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // Likewise, F0 needs 0x90 or more, and F4 90 would pass U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool IsUtf8(const std::string& text, int& badLine) {
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceAt(text, i);
        if (n == 0) {
            badLine = line;
            return false;
        }
        if (text[i] == '\n') ++line;
        i += n;
    }
    return true;
}

std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = SequenceAt(text, i);
        // U+0080..U+009F are control characters too.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) n = 0;
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else
                escapeByte(c);
            ++i;
        } else if (n == 0) {
            // Only one byte is consumed, so C2 85 becomes \xc2, then the lone 85 becomes \x85.
            escapeByte(c);
            ++i;
        } else {
            // A backslash is copied unchanged, so the result cannot be reliably turned back.
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace tonarium
