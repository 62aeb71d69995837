// Small text helpers shared inside the IMAP module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/strings.h"
#include "util/utf8.h"

namespace wf::imap::detail {

using wf::ascii_lower;
inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
    return wf::equals_ignoring_ascii_case(a, b);
}

inline std::string ascii_lowered(std::string_view s) {
    return wf::lower_ascii(s);
}

using wf::append_utf8;

// Decodes the UTF-8 sequence at s[i] and advances i; an invalid byte gives U+FFFD.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
    std::size_t n = wf::utf8_sequence_length(s.substr(i));
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    char32_t cp;
    switch (n) {
        case 1:
            cp = b(0);
            break;
        case 2:
            cp = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
            break;
        case 3:
            cp = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            break;
        default:
            cp = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                 (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    i += n;
    return cp;
}

// A text for log lines and error messages: control bytes and backslashes escaped, cut at max.
inline std::string escape_for_log(std::string_view s, std::size_t max = 200) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t n = s.size() < max ? s.size() : max;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (n < s.size()) out += "...";
    return out;
}

}  // namespace wf::imap::detail
