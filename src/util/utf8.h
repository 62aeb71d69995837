// UTF-8 checks and lossy repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

bool is_valid_utf8(std::string_view s);
// Replaces each maximal invalid subsequence with U+FFFD, as WHATWG and most runtimes do.
std::string repair_utf8(std::string_view s);
// Number of code points of valid UTF-8 text (invalid bytes count one each).
std::size_t utf8_length(std::string_view s);

// Appends the UTF-8 encoding of a code point (below 0x110000; surrogates are the caller's
// concern).
void append_utf8(std::string& out, char32_t cp);

// The text without Unicode's bidirectional controls (the embeddings, overrides and isolates with
// their terminators, U+202A-U+202E and U+2066-U+2069, and the marks U+200E, U+200F and U+061C):
// what a file named from mail is called, so that "invoice\u202Efdp.html" is saved as the
// "invoicefdp.html" it is, not shown as a .pdf. Anything else stays as it is, invalid UTF-8
// included.
std::string without_bidi_controls(std::string_view s);

namespace detail {

// The byte length of the well-formed sequence at s[0] (Unicode table 3-7), or 0. When 0,
// *maximal is set to the length of the maximal subpart to replace.
inline std::size_t decode_utf8_one(std::string_view s, std::size_t* maximal) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    *maximal = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) {
            *maximal = i;
            return 0;
        }
        unsigned char x = b(i);
        unsigned char l = i == 1 ? lo : 0x80;
        unsigned char h = i == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            *maximal = i;
            return 0;
        }
    }
    return need;
}

}  // namespace detail

// Length in bytes of the valid UTF-8 sequence starting at s[0], or 0 when it is not valid.
// Inline: string scanners call it for every non-ASCII character.
inline std::size_t utf8_sequence_length(std::string_view s) {
    if (s.empty()) return 0;
    // Two-byte sequences (Latin accents, Greek, Cyrillic…) are the common case.
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead >= 0xC2 && lead <= 0xDF && s.size() >= 2 &&
        (static_cast<unsigned char>(s[1]) & 0xC0) == 0x80)
        return 2;
    std::size_t maximal;
    return detail::decode_utf8_one(s, &maximal);
}

}  // namespace wf
