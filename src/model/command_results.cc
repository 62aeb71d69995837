#include "model/command_results.h"

#include <cstddef>

#include "util/utf8.h"

namespace wf {

namespace {

// One code point from s[0]; an invalid byte counts as one on its own.
std::size_t next_char_length(std::string_view s) {
    std::size_t n = utf8_sequence_length(s);
    return n == 0 ? 1 : n;
}

// The code point at s[0] of a valid sequence of length len.
char32_t decode_at(std::string_view s, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                   (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Unicode White_Space, the set a key pasted from a web page or a mail may carry around it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Byte offsets of every code point of s.
std::vector<std::size_t> char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i += next_char_length(s.substr(i))) starts.push_back(i);
    return starts;
}

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t len = utf8_sequence_length(s);
        if (len == 0 || !is_white_space(decode_at(s, len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // The last code point starts at the last byte that is not a continuation byte.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::string_view last = s.substr(start);
        std::size_t len = utf8_sequence_length(last);
        if (len != last.size() || !is_white_space(decode_at(last, len))) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace

AiKeyInfo ai_key_info_from(std::optional<std::string_view> stored_key) {
    AiKeyInfo info;
    if (!stored_key) return info;
    const std::string_view key = trim_white_space(*stored_key);
    if (key.empty()) return info;
    info.stored = true;
    info.key_len = key.size();

    const std::vector<std::size_t> starts = char_starts(key);
    const std::size_t chars = starts.size();
    // The last `n` characters, as bytes of the key.
    auto last = [&](std::size_t n) { return key.substr(n == 0 ? key.size() : starts[chars - n]); };
    if (chars >= 24) {
        info.key_hint = std::string(key.substr(0, starts[8])) + "..." + std::string(last(4));
    } else {
        const std::size_t shown = chars / 4 < 4 ? chars / 4 : 4;
        info.key_hint = "..." + std::string(last(shown));
    }
    return info;
}

}  // namespace wf
