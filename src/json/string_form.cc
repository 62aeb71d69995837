#include "json/string_form.h"

#include <algorithm>
#include <cstdint>

#include "util/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wf::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is non-ASCII, below 0x20, '"' or '\\': the bytes a string scan
// must look at one by one.
inline bool needs_look(std::uint64_t w) {
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) |
            has_zero(w ^ (kOnes * '\\'))) != 0;
}

inline bool needs_look(unsigned char c) {
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at s that needs a look.
inline unsigned look_mask(const char* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // As signed bytes, those below 0x20 and those from 0x80 up both compare less than a space.
    const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(odd));
}
#endif

// How many bytes from s on need no look. Mail text is mostly plain ASCII, so most of it passes
// sixteen bytes at a time (eight where SSE2 is missing).
inline std::size_t plain_run(const char* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        for (; i + 16 <= n; i += 16)
            if (const unsigned m = look_mask(s + i)) return i + __builtin_ctz(m);
        if (i == n) return n;
        // The last sixteen bytes, overlapping those already passed.
        const std::size_t back = i - (n - 16);
        const unsigned m = look_mask(s + n - 16) >> back;
        return m ? i + __builtin_ctz(m) : n;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (needs_look(w)) break;
    }
    while (i < n && !needs_look(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

template <class Out>
void put_escape(Out& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out.put("\\\"");
            return;
        case '\\':
            out.put("\\\\");
            return;
        case '\b':
            out.put("\\b");
            return;
        case '\f':
            out.put("\\f");
            return;
        case '\n':
            out.put("\\n");
            return;
        case '\r':
            out.put("\\r");
            return;
        case '\t':
            out.put("\\t");
            return;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.put(std::string_view(u, 6));
        }
    }
}

// The one pass of both append_json_string_if_utf8: plain runs copied whole, escapes written,
// UTF-8 checked. False at the first invalid sequence, with part of the string written.
template <class Out>
bool write_string_if_utf8(Out& out, std::string_view s) {
    const std::size_t n = s.size();
    const char* p = s.data();
    out.put('"');
    std::size_t run = 0, i = 0;
    // The byte at i needs a look: a UTF-8 sequence to check, or a byte to escape.
    const auto look = [&] {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(s.substr(i));
            i += len;
            return len != 0;
        }
        out.put(std::string_view(p + run, i - run));
        put_escape(out, c);
        run = ++i;
        return true;
    };
#if defined(__SSE2__)
    if (n >= 16) {
        // Every byte of a block that needs a look, from one mask: accented letters cost no
        // new scan. A sequence may run past its block; the next block starts after it.
        const auto block = [&](std::size_t base) {
            for (unsigned m = look_mask(p + base); m != 0; m &= m - 1) {
                const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(m));
                if (at < i) continue;  // inside a sequence already checked
                i = at;
                if (!look()) return false;
            }
            return true;
        };
        while (i + 16 <= n) {
            const std::size_t base = i;
            if (!block(base)) return false;
            i = std::max(i, base + 16);
        }
        // The last bytes, in the sixteen that end the string.
        if (i < n && !block(n - 16)) return false;
        i = n;
    }
#endif
    while (i < n) {
        i += plain_run(p + i, n - i);
        if (i < n && !look()) return false;
    }
    out.put(std::string_view(p + run, n - run));
    out.put('"');
    return true;
}

struct StringOut {
    std::string& s;
    void put(char c) { s += c; }
    void put(std::string_view v) { s += v; }
};

int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void StringSink::open() {
    const std::size_t used = out_.size();
    out_.resize(std::max(out_.capacity(), used + 64));
    out_.resize(out_.capacity());
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void StringSink::grow(std::size_t n) {
    if (!cursor_) open();
    if (static_cast<std::size_t>(end_ - cursor_) >= n) return;
    const std::size_t used = size();
    // Doubling, as the string itself grows; resize fills the new scratch bytes once.
    out_.resize(std::max(used + n, std::min(out_.max_size() / 2, out_.capacity()) * 2));
    out_.resize(out_.capacity());
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void StringSink::finish() {
    if (!cursor_) return;
    out_.resize(size());
    cursor_ = end_ = nullptr;
}

bool append_json_string_if_utf8(std::string& out, std::string_view s) {
    const std::size_t start = out.size();
    StringOut o{out};
    if (write_string_if_utf8(o, s)) return true;
    out.resize(start);
    return false;
}

bool append_json_string_if_utf8(StringSink& out, std::string_view s) {
    const std::size_t start = out.size();
    if (write_string_if_utf8(out, s)) return true;
    out.truncate(start);
    return false;
}

std::size_t end_of_written_string(std::string_view s, std::size_t at) {
    constexpr std::size_t kNo = std::string_view::npos;
    const std::size_t n = s.size();
    if (at >= n || s[at] != '"') return kNo;
    std::size_t i = at + 1;
    for (;;) {
        i += plain_run(s.data() + i, n - i);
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
        // A backslash.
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
