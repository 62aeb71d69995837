#include "mime/detail/html_entities.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

namespace wf::mime::detail {
namespace {

constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestText = 6;  // bytes of UTF-8: two code points at most

// The name and the text are held in the entry, each ended by its NUL, rather than pointed to:
// the table is then read-only data as it stands in the file, instead of some 4,500 pointers the
// loader would have to relocate, on pages of their own, at every start of every program.
struct NamedReference {
    char name[kLongestName + 1];  // with its ';' where it has one
    char text[kLongestText + 1];  // UTF-8
};

constexpr NamedReference kNamed[] = {
#include "mime/detail/html_entities_table.inc"
};

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const NamedReference* find_named(std::string_view name) {
    auto it = std::lower_bound(
        std::begin(kNamed), std::end(kNamed), name,
        [](const NamedReference& r, std::string_view n) { return std::string_view(r.name) < n; });
    return it != std::end(kNamed) && std::string_view(it->name) == name ? it : nullptr;
}

// What the parser puts in place of a numeric reference's code point: the C1 range read as
// windows-1252, and the replacement character for zero, surrogates and what lies past Unicode.
char32_t numeric_replacement(std::uint32_t code) {
    static constexpr std::array<char32_t, 32> kC1 = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F) return kC1[code - 0x80];
    return static_cast<char32_t>(code);
}

// Reads the numeric reference whose "&#" starts at `at`; returns where reading goes on, or `at`
// when there is no reference there (no digits).
std::size_t read_numeric(std::string_view raw, std::size_t at, std::string& out) {
    std::size_t i = at + 2;
    const bool hex = i < raw.size() && (raw[i] == 'x' || raw[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_at = i;
    std::uint32_t code = 0;
    for (; i < raw.size(); ++i) {
        const int digit = hex ? hex_value(raw[i]) : (is_digit(raw[i]) ? raw[i] - '0' : -1);
        if (digit < 0) break;
        // Past Unicode the value no longer matters, only that it is too large.
        code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                       0x110000);
    }
    if (i == digits_at) return at;
    if (i < raw.size() && raw[i] == ';') ++i;
    append_utf8(out, numeric_replacement(code));
    return i;
}

// Reads the named reference whose '&' is at `at`: the longest name of the table that the text
// starts with. Returns where reading goes on, or `at` when it is read as plain text.
std::size_t read_named(std::string_view raw, std::size_t at, RefContext where, std::string& out) {
    std::size_t run = at + 1;
    while (run < raw.size() && run - (at + 1) < kLongestName && is_alnum(raw[run])) ++run;
    std::size_t end = run < raw.size() && raw[run] == ';' ? run + 1 : run;
    for (; end > at + 1; --end) {
        const NamedReference* ref = find_named(raw.substr(at + 1, end - at - 1));
        if (!ref) continue;
        const bool terminated = raw[end - 1] == ';';
        if (where == RefContext::attribute && !terminated && end < raw.size() &&
            (raw[end] == '=' || is_alnum(raw[end])))
            return at;
        out += ref->text;
        return end;
    }
    return at;
}

}  // namespace

std::string decode_character_references(std::string_view raw, RefContext where) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\0' && where == RefContext::attribute) {
            append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        if (c != '&' || i + 1 >= raw.size()) {
            out += c;
            ++i;
            continue;
        }
        std::size_t next = i;
        if (raw[i + 1] == '#')
            next = read_numeric(raw, i, out);
        else if (is_alnum(raw[i + 1]))
            next = read_named(raw, i, where, out);
        if (next == i) {
            out += c;
            ++i;
        } else {
            i = next;
        }
    }
    return out;
}

}  // namespace wf::mime::detail
