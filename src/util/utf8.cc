#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace wf {

using detail::decode_utf8_one;

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most mail text is mostly ASCII.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t m;
        std::size_t n = decode_utf8_one(s.substr(i), &m);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t m;
        std::size_t n = decode_utf8_one(s.substr(i), &m);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += m;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t m;
        std::size_t n = decode_utf8_one(s.substr(i), &m);
        i += n == 0 ? m : n;
        ++count;
    }
    return count;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string without_bidi_controls(std::string_view s) {
    // Each control is a whole sequence of two or three bytes, and no byte of one can stand
    // inside another sequence: they are matched as bytes.
    auto control_at = [&](std::size_t i) -> std::size_t {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        if (i + 1 < s.size() && b(i) == 0xD8 && b(i + 1) == 0x9C) return 2;  // U+061C
        if (i + 2 >= s.size() || b(i) != 0xE2) return 0;
        const unsigned char second = b(i + 1), third = b(i + 2);
        if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return 3;  // U+200E, U+200F, U+202A-U+202E
        if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;  // U+2066-U+2069
        return 0;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = control_at(i)) {
            i += n;
            continue;
        }
        out += s[i++];
    }
    return out;
}

}  // namespace wf
