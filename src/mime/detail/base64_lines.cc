#include "mime/detail/base64_lines.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "util/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wf::mime::detail {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two base64 characters: one look-up writes two.
struct Base64Pairs {
    char chars[8192];
    constexpr Base64Pairs() : chars() {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kBase64Alphabet[v >> 6];
            chars[2 * v + 1] = kBase64Alphabet[v & 63];
        }
    }
};
constexpr Base64Pairs kBase64Pairs;

// Three bytes at p as four characters at o.
inline void put_base64_group(char* o, const unsigned char* p) {
    const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    std::memcpy(o, kBase64Pairs.chars + 2 * (v >> 12), 2);
    std::memcpy(o + 2, kBase64Pairs.chars + 2 * (v & 0xfff), 2);
}

// Six input bytes (big-endian in the top of `v`) as eight characters.
inline void put_base64_block(char* o, std::uint64_t v) {
    std::memcpy(o, kBase64Pairs.chars + 2 * ((v >> 52) & 0xfff), 2);
    std::memcpy(o + 2, kBase64Pairs.chars + 2 * ((v >> 40) & 0xfff), 2);
    std::memcpy(o + 4, kBase64Pairs.chars + 2 * ((v >> 28) & 0xfff), 2);
    std::memcpy(o + 6, kBase64Pairs.chars + 2 * ((v >> 16) & 0xfff), 2);
}

inline std::uint64_t load_big_endian(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The lines for n bytes at p, written at o; returns the end.
char* encode_lines_portable(char* o, const unsigned char* p, std::size_t left) {
    // Full lines of 57 bytes: nine blocks of six (each read as eight bytes, all inside the
    // line), then the last three.
    for (; left >= 57; left -= 57, p += 57) {
        for (int b = 0; b < 9; ++b, o += 8) put_base64_block(o, load_big_endian(p + 6 * b));
        put_base64_group(o, p + 54);
        o[4] = '\r';
        o[5] = '\n';
        o += 6;
    }
    if (left == 0) return o;
    std::size_t k = 0;
    for (; k + 3 <= left; k += 3, o += 4) put_base64_group(o, p + k);
    if (k < left) {
        const std::size_t m = left - k;
        const std::uint32_t v =
            (std::uint32_t(p[k]) << 16) | (m > 1 ? std::uint32_t(p[k + 1]) << 8 : 0);
        *o++ = kBase64Alphabet[(v >> 18) & 63];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = m > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o++ = '\r';
    *o++ = '\n';
    return o;
}

#if defined(__x86_64__)
// The vector encoders turn twelve bytes into sixteen characters in each 128-bit lane (the
// multiply-and-shuffle method). They do the full lines only and return the rest of the input,
// which the portable encoder finishes.

// Each lane's bytes, spread as `spread` picks them (three bytes to each 32-bit word, the middle
// byte twice), as characters.
__attribute__((target("ssse3"))) inline __m128i base64_chars(__m128i spread) {
    // The four 6-bit values of each three bytes, one to a byte.
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0fc0fc00)),
                                       _mm_set1_epi32(0x04000040));
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003f03f0)),
                                       _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(hi, lo);
    // The offset from value to character for each range: A-Z, a-z, 0-9, '+', '/'.
    const __m128i shifts =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    __m128i range = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    range = _mm_or_si128(range,
                         _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
    return _mm_add_epi8(_mm_shuffle_epi8(shifts, range), idx);
}

__attribute__((target("avx2"))) inline __m256i base64_chars(__m256i spread) {
    const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(hi, lo);
    const __m256i shifts =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    __m256i range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    range = _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx),
                                                    _mm256_set1_epi8(13)));
    return _mm256_add_epi8(_mm256_shuffle_epi8(shifts, range), idx);
}

// Sixteen bytes at in, of which the first twelve are encoded.
__attribute__((target("ssse3"))) inline __m128i base64_sixteen(const unsigned char* in) {
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    return base64_chars(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread));
}

__attribute__((target("ssse3"))) std::size_t encode_full_lines_ssse3(char*& out,
                                                                     const unsigned char*& in,
                                                                     std::size_t left) {
    char* o = out;  // locals, so stores through o are not taken to change the pointers
    const unsigned char* p = in;
    for (; left >= 57; left -= 57, p += 57) {
        // Four steps read bytes 0 to 51 (sixteen at a time, twelve used); the last nine bytes
        // of the line go through the pair table.
        for (int step = 0; step < 4; ++step, o += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), base64_sixteen(p + 12 * step));
        for (int g = 48; g < 57; g += 3, o += 4) put_base64_group(o, p + g);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    out = o;
    in = p;
    return left;
}

// Twenty-four bytes to thirty-two characters a step, two steps a line: the lanes are filled from
// two sixteen-byte loads at q and q + 12, so nothing past the line is read. The line's last nine
// bytes are the end of a load at 41, encoded in the low lane alone.
__attribute__((target("avx2"))) inline __m256i base64_avx2_step(const unsigned char* q,
                                                                __m256i spread) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
    return base64_chars(_mm256_shuffle_epi8(bytes, spread));
}

__attribute__((target("avx2"))) std::size_t encode_full_lines_avx2(char*& out,
                                                                   const unsigned char*& in,
                                                                   std::size_t left) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                            2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Bytes 45 to 56 of the line, the last twelve of the load at 41.
    const __m256i tail_spread =
        _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 5, 4, 6, 5, 8, 7,
                         9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
    char* o = out;
    const unsigned char* p = in;
    for (; left >= 57; left -= 57, p += 57, o += 78) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), base64_avx2_step(p, spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), base64_avx2_step(p + 24, spread));
        // Characters 60 to 75; the first four again as the second step wrote them.
        const __m256i tail =
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 41)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(o + 60),
            _mm256_castsi256_si128(base64_chars(_mm256_shuffle_epi8(tail, tail_spread))));
        o[76] = '\r';
        o[77] = '\n';
    }
    out = o;
    in = p;
    return left;
}
#endif

Base64Encoder fastest_here() {
    static const Base64Encoder fastest = [] {
#if defined(__x86_64__)
        if (cpu::has_avx2()) return Base64Encoder::Avx2;
        if (cpu::has_ssse3()) return Base64Encoder::Ssse3;
#endif
        return Base64Encoder::Portable;
    }();
    return fastest;
}

std::atomic<Base64Encoder> encoder_limit{Base64Encoder::Avx2};

// The lines for n bytes at p, written at o; returns the end.
char* encode_lines(char* o, const unsigned char* p, std::size_t n, Base64Encoder encoder) {
#if defined(__x86_64__)
    if (encoder == Base64Encoder::Avx2)
        n = encode_full_lines_avx2(o, p, n);
    else if (encoder == Base64Encoder::Ssse3)
        n = encode_full_lines_ssse3(o, p, n);
#endif
    return encode_lines_portable(o, p, n);
}

}  // namespace

bool base64_encoder_runs_here(Base64Encoder encoder) {
    return encoder <= fastest_here();
}

void limit_base64_encoder(Base64Encoder fastest) {
    encoder_limit.store(fastest, std::memory_order_relaxed);
}

Base64Encoder chosen_base64_encoder() {
    return std::min(fastest_here(), encoder_limit.load(std::memory_order_relaxed));
}

void append_base64_lines(std::string& out, std::string_view bytes) {
    append_base64_lines(out, bytes, chosen_base64_encoder());
}

// Straight into the string: sizing it clears it first, which measured cheaper than encoding
// into a block on the stack and copying that.
void append_base64_lines(std::string& out, std::string_view bytes, Base64Encoder encoder) {
    const std::size_t at = out.size();
    out.resize(at + base64_lines_size(bytes.size()));
    // An encoder the processor lacks would stop the program: the fastest it has does instead.
    encode_lines(out.data() + at, reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size(), std::min(encoder, fastest_here()));
}

}  // namespace wf::mime::detail
