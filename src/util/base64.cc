#include "util/base64.h"

#include <cstdint>

namespace wf {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += left == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = sextet(text[i + k]);
            if (v[k] < 0) return std::nullopt;  // "=" inside the text lands here too
        }
        out += static_cast<char>(v[0] << 2 | v[1] >> 4);
        if (pad == 2) {
            if ((v[1] & 0x0F) != 0) return std::nullopt;
            continue;
        }
        out += static_cast<char>((v[1] & 0x0F) << 4 | v[2] >> 2);
        if (pad == 1) {
            if ((v[2] & 0x03) != 0) return std::nullopt;
            continue;
        }
        out += static_cast<char>((v[2] & 0x03) << 6 | v[3]);
    }
    return out;
}

}  // namespace wf

namespace wf {

Result<std::string, std::string> base64_decode_canonical(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    auto symbol_error = [](std::string_view what, unsigned char byte, std::size_t offset) {
        return Err{std::string(what) + " " + std::to_string(byte) + ", offset " +
                   std::to_string(offset) + "."};
    };
    std::size_t pad_at = text.find('=');
    std::size_t symbols = pad_at == std::string_view::npos ? text.size() : pad_at;
    for (std::size_t i = 0; i < symbols; ++i)
        if (value(text[i]) < 0)
            return symbol_error("Invalid symbol", static_cast<unsigned char>(text[i]), i);
    for (std::size_t i = symbols; i < text.size(); ++i)
        if (text[i] != '=')
            return symbol_error("Invalid symbol", static_cast<unsigned char>(text[i]), i);
    if (symbols % 4 == 1) return Err{"Invalid input length: " + std::to_string(symbols)};
    std::size_t pad = text.size() - symbols;
    if (pad != (4 - symbols % 4) % 4) return Err{std::string("Invalid padding")};
    if (symbols % 4 != 0) {
        int last = value(text[symbols - 1]);
        int mask = symbols % 4 == 2 ? 0x0F : 0x03;
        if (last & mask)
            return symbol_error("Invalid last symbol",
                                static_cast<unsigned char>(text[symbols - 1]), symbols - 1);
    }
    auto decoded = base64_decode_strict(text);
    if (!decoded) return Err{std::string("Invalid padding")};
    return std::move(*decoded);
}

}  // namespace wf
