#include "imap/detail/base64.h"

#include <cstdint>

namespace wf::imap::detail {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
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
    std::size_t i = 0;
    auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left == 1) {
        std::uint32_t v = b(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (left == 2) {
        std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = value_of(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        if (pad == 2) {
            if ((v[1] & 0x0F) != 0) return std::nullopt;  // canonical: unused bits are zero
            out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
        } else if (pad == 1) {
            if ((v[2] & 0x03) != 0) return std::nullopt;
            out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            out += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
        } else {
            out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            out += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
            out += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
        }
    }
    return out;
}

}  // namespace wf::imap::detail
