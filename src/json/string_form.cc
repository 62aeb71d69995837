#include "json/string_form.h"

#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace wf::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is non-ASCII, below 0x20, '"' or '\\': the bytes a string scan
// must look at one by one. Mail text is mostly plain ASCII, so most words pass whole.
inline bool needs_look(std::uint64_t w) {
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) |
            has_zero(w ^ (kOnes * '\\'))) != 0;
}

inline std::uint64_t word_at(std::string_view s, std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    return w;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(u, 6);
        }
    }
}

int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool append_json_string_if_utf8(std::string& out, std::string_view s) {
    const std::size_t start = out.size();
    out += '"';
    const std::size_t n = s.size();
    std::size_t run = 0, i = 0;
    while (i < n) {
        if (n - i >= 8 && !needs_look(word_at(s, i))) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(s.substr(i));
            if (len == 0) {
                out.resize(start);
                return false;
            }
            i += len;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        append_escape(out, c);
        run = ++i;
    }
    out.append(s.data() + run, n - run);
    out += '"';
    return true;
}

std::size_t end_of_written_string(std::string_view s, std::size_t at) {
    constexpr std::size_t kNo = std::string_view::npos;
    const std::size_t n = s.size();
    if (at >= n || s[at] != '"') return kNo;
    std::size_t i = at + 1;
    for (;;) {
        if (n - i >= 8 && !needs_look(word_at(s, i))) {
            i += 8;
            continue;
        }
        if (i >= n) return kNo;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(s.substr(i));
            if (len == 0) return kNo;
            i += len;
            continue;
        }
        if (c < 0x20) return kNo;
        if (c != '\\') {
            ++i;
            continue;
        }
        if (n - i < 2) return kNo;
        switch (s[i + 1]) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                i += 2;
                continue;
            case 'u':
                break;
            default:
                return kNo;  // "\/" reads back as "/", which the writer leaves bare
        }
        // \u00xx for the controls without a short escape, in lower-case hex.
        if (n - i < 6 || s[i + 2] != '0' || s[i + 3] != '0') return kNo;
        const int high = lower_hex(s[i + 4]), low = lower_hex(s[i + 5]);
        if (high < 0 || high > 1 || low < 0) return kNo;
        const int v = high * 16 + low;
        if (v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') return kNo;
        i += 6;
    }
}

}  // namespace wf::json
