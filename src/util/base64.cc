/*
 * Turns bytes into padded Base64 text and back. Encoding and strict decoding go by groups of three
 * bytes and four characters, the decoder looking characters up in a table built at compile time
 * from the encoder's alphabet, so the two directions cannot disagree. The canonical decoder first
 * walks the text with its own checks, in a fixed order, to learn which rule is broken and where,
 * then leaves the decoding itself to the strict one.
 */
#include "util/base64.h"

#include <cstdint>

namespace wf {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's 6-bit value; 0x80 for a character outside the alphabet.
struct SextetTable {
    std::uint8_t value[256];
    constexpr SextetTable() : value() {
        // 0x80 lies outside the six value bits, so OR-ing the values of a group and testing that
        // one bit finds a bad character anywhere in it.
        for (auto& v : value) v = 0x80;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
};
constexpr SextetTable kSextets;

}  // namespace

// Both directions write into a string sized once: appending a character at a time made a
// megabyte's attachment take milliseconds.
std::string base64_encode(std::string_view bytes) {
    // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    // Read as unsigned: a negative char would spread its sign bit over the other bytes of the
    // group.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        o[0] = kAlphabet[v >> 18 & 63];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = kAlphabet[v >> 6 & 63];
        o[3] = kAlphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // Missing bytes count as zero bits, as the strict decoder demands: "M" (0x4D) gives 19 and
        // 16, hence "TQ==".
        const std::uint32_t v =
            std::uint32_t(p[i]) << 16 | (left == 2 ? std::uint32_t(p[i + 1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18 & 63];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = left == 2 ? kAlphabet[v >> 6 & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    // At least four characters are present here, so the last but one exists. A third "=" is not
    // counted: "A===" has pad 2 and fails the table lookup below.
    const std::size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3 - pad, '\0');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* v = kSextets.value;
    char* o = out.data();
    // The groups before a padded one; "=" anywhere in them is outside the alphabet.
    const std::size_t whole = text.size() / 4 - (pad > 0 ? 1 : 0);
    for (std::size_t g = 0; g < whole; ++g, p += 4, o += 3) {
        const unsigned a = v[p[0]], b = v[p[1]], c = v[p[2]], d = v[p[3]];
        if ((a | b | c | d) & 0x80) return std::nullopt;
        const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<char>(bits >> 16);
        o[1] = static_cast<char>(bits >> 8);
        o[2] = static_cast<char>(bits);
    }
    if (pad == 0) return out;
    // The padded group: its characters before the "=" in the alphabet, no stray bits in the last.
    const unsigned a = v[p[0]], b = v[p[1]], c = pad == 1 ? v[p[2]] : 0;
    if ((a | b | c) & 0x80) return std::nullopt;
    o[0] = static_cast<char>(a << 2 | b >> 4);
    if (pad == 2) {
        // Four bits of b are left over after the single byte. "TR==" has 17 there, whose lowest
        // bit would be lost, and would decode to the same byte as "TQ==".
        if ((b & 0x0F) != 0) return std::nullopt;
        return out;
    }
    if ((c & 0x03) != 0) return std::nullopt;
    o[1] = static_cast<char>((b & 0x0F) << 4 | c >> 2);
    return out;
}

}  // namespace wf

namespace wf {

Result<std::string, Base64Error> base64_decode_canonical(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    using Kind = Base64Error::Kind;
    auto symbol_error = [](Kind kind, std::string_view what, unsigned char byte,
                           std::size_t offset) {
        return Err{Base64Error{kind, std::string(what) + " " + std::to_string(byte) + ", offset " +
                                         std::to_string(offset) + "."}};
    };
    auto padding_error = [] { return Err{Base64Error{Kind::InvalidPadding, "Invalid padding"}}; };
    std::size_t pad_at = text.find('=');
    std::size_t symbols = pad_at == std::string_view::npos ? text.size() : pad_at;
    for (std::size_t i = 0; i < symbols; ++i)
        if (value(text[i]) < 0)
            return symbol_error(Kind::InvalidSymbol, "Invalid symbol",
                                static_cast<unsigned char>(text[i]), i);
    for (std::size_t i = symbols; i < text.size(); ++i)
        if (text[i] != '=')
            return symbol_error(Kind::InvalidSymbol, "Invalid symbol",
                                static_cast<unsigned char>(text[i]), i);
    // A single leftover symbol holds six bits, too few for a byte, so no padding could complete
    // it. The count reported leaves the padding out.
    if (symbols % 4 == 1)
        return Err{
            Base64Error{Kind::InvalidLength, "Invalid input length: " + std::to_string(symbols)}};
    std::size_t pad = text.size() - symbols;
    // Two leftover symbols need two "=", three need one; the outer % 4 turns the 4 of a complete
    // group into 0.
    if (pad != (4 - symbols % 4) % 4) return padding_error();
    if (symbols % 4 != 0) {
        int last = value(text[symbols - 1]);
        // Two symbols hold 12 bits for one byte, leaving 4 spare; three hold 18 for two bytes,
        // leaving 2.
        int mask = symbols % 4 == 2 ? 0x0F : 0x03;
        if (last & mask)
            return symbol_error(Kind::InvalidLastSymbol, "Invalid last symbol",
                                static_cast<unsigned char>(text[symbols - 1]), symbols - 1);
    }
    auto decoded = base64_decode_strict(text);
    if (!decoded) return padding_error();
    return std::move(*decoded);
}

}  // namespace wf
