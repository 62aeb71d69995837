#include "util/text_case.h"

#include <unicode/ustring.h>

#include <string>

#include "util/utf8.h"

namespace wf {
namespace {

// Decodes the code point at s[i] (valid UTF-8 assumed where a sequence is complete); returns its
// length in bytes, 1 for a byte that begins no valid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    std::size_t n = utf8_sequence_length(s.substr(i));
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (n) {
        case 1:
            out = b(0);
            return 1;
        case 2:
            out = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
            return 2;
        case 3:
            out = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            return 3;
        case 4:
            out = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                  (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
            return 4;
        default:
            out = 0xFFFD;
            return 1;
    }
}

// Full case mapping of the root locale, through ICU's C interface alone: its C++ classes would
// tie the program to their type information (named by virtual calls and the sanitizers'
// checks), which a program that loads ICU on its first use cannot name.
std::string map_case(std::string_view utf8, bool upper) {
    const std::string repaired = is_valid_utf8(utf8) ? std::string(utf8) : repair_utf8(utf8);
    // Each step runs once with room guessed from its input and again with the room it asked for.
    const auto step = [](auto&& run, auto& out, std::size_t guess) {
        UErrorCode status = U_ZERO_ERROR;
        out.resize(guess);
        int32_t length = run(out.data(), static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            out.resize(static_cast<std::size_t>(length));
            length = run(out.data(), length, &status);
        }
        if (U_FAILURE(status)) length = 0;
        out.resize(static_cast<std::size_t>(length));
    };
    std::u16string units;
    step(
        [&](char16_t* to, int32_t room, UErrorCode* status) {
            int32_t length = 0;
            u_strFromUTF8(to, room, &length, repaired.data(), static_cast<int32_t>(repaired.size()),
                          status);
            return length;
        },
        units, repaired.size());
    std::u16string mapped;
    step(
        [&](char16_t* to, int32_t room, UErrorCode* status) {
            const auto n = static_cast<int32_t>(units.size());
            return upper ? u_strToUpper(to, room, units.data(), n, "", status)
                         : u_strToLower(to, room, units.data(), n, "", status);
        },
        mapped, units.size() + 8);
    std::string out;
    step(
        [&](char* to, int32_t room, UErrorCode* status) {
            int32_t length = 0;
            u_strToUTF8(to, room, &length, mapped.data(), static_cast<int32_t>(mapped.size()),
                        status);
            return length;
        },
        out, repaired.size() + 8);
    return out;
}

}  // namespace

std::string to_upper_unicode(std::string_view utf8) {
    return map_case(utf8, true);
}
std::string to_lower_unicode(std::string_view utf8) {
    return map_case(utf8, false);
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t find_unicode_whitespace(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        std::size_t n = decode_at(s, i, c);
        if (is_unicode_whitespace(c)) return i;
        i += n;
    }
    return std::string_view::npos;
}

std::string_view trim_start_unicode_whitespace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        std::size_t n = decode_at(s, i, c);
        if (!is_unicode_whitespace(c)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end_unicode_whitespace(std::string_view s) {
    // Walk forward, remembering where the last non-space code point ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        std::size_t n = decode_at(s, i, c);
        i += n;
        if (!is_unicode_whitespace(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view s) {
    return trim_end_unicode_whitespace(trim_start_unicode_whitespace(s));
}

}  // namespace wf
