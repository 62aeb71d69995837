#include "imap/mailbox_name.h"

#include <cstdint>

#include "imap/detail/text.h"

namespace wf::imap {

namespace {

constexpr char kModifiedBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int modified_base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

void append_utf16_units(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void encode_run(std::string& out, const std::u16string& units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    out += '&';
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kModifiedBase64[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += kModifiedBase64[(acc << (6 - bits)) & 0x3F];
    out += '-';
}

// Decodes the inside of one "&...-" run. Returns false when it is not valid modified base64.
bool decode_run(std::string_view run, std::string& out) {
    if (run.size() % 4 == 1) return false;  // cannot come from whole bytes
    std::string bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : run) {
        int v = modified_base64_value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;  // stray bits at the end
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t u = static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                           static_cast<unsigned char>(bytes[i + 1]));
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                char16_t lo = static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                    static_cast<unsigned char>(bytes[i + 1]));
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 2;
                    detail::append_utf8(
                        out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                    continue;
                }
            }
            detail::append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            detail::append_utf8(out, 0xFFFD);
        } else {
            detail::append_utf8(out, u);
        }
    }
    if (i < bytes.size()) detail::append_utf8(out, 0xFFFD);  // an odd byte left over
    return true;
}

}  // namespace

std::string encode_mailbox_name(std::string_view plain) {
    std::string out;
    out.reserve(plain.size() + 8);
    std::u16string pending;  // the current run of characters outside printable ASCII
    std::size_t i = 0;
    while (i < plain.size()) {
        char32_t cp = detail::next_code_point(plain, i);
        bool direct = cp >= 0x20 && cp <= 0x7E;
        if (direct) {
            if (!pending.empty()) {
                encode_run(out, pending);
                pending.clear();
            }
            if (cp == '&')
                out += "&-";
            else
                out += static_cast<char>(cp);
        } else {
            append_utf16_units(pending, cp);
        }
    }
    if (!pending.empty()) encode_run(out, pending);
    return out;
}

std::string decode_modified_utf7(std::string_view wire) {
    std::string out;
    out.reserve(wire.size());
    std::size_t i = 0;
    while (i < wire.size()) {
        std::size_t amp = wire.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(wire.substr(i));
            break;
        }
        std::size_t dash = wire.find('-', amp + 1);
        if (dash == std::string_view::npos) {  // an ampersand no hyphen follows stays as it is
            out.append(wire.substr(i));
            break;
        }
        out.append(wire.substr(i, amp - i));
        std::string_view run = wire.substr(amp + 1, dash - amp - 1);
        if (run.empty()) {
            out += '&';
        } else {
            std::string decoded;
            if (decode_run(run, decoded))
                out += decoded;
            else
                out.append(wire.substr(amp, dash - amp + 1));  // malformed: shown unchanged
        }
        i = dash + 1;
    }
    return out;
}

std::string decode_folder_leaf_name(std::string_view path) {
    std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) cut = path.rfind('.');
    std::string_view leaf = cut == std::string_view::npos ? path : path.substr(cut + 1);
    return decode_modified_utf7(leaf);
}

std::string decode_folder_leaf_name(std::string_view path, std::optional<char> delimiter) {
    std::string_view leaf = path;
    if (delimiter) {
        std::size_t cut = path.rfind(*delimiter);
        if (cut != std::string_view::npos) leaf = path.substr(cut + 1);
    }
    return decode_modified_utf7(leaf);
}

std::optional<SpecialFolder> map_special_use(const std::vector<std::string>& attributes) {
    struct Row {
        const char* attribute;
        SpecialFolder role;
    };
    static constexpr Row kRoles[] = {
        {"\\Archive", SpecialFolder::Archive},     {"\\Drafts", SpecialFolder::Drafts},
        {"\\Flagged", SpecialFolder::Starred},     {"\\Junk", SpecialFolder::Junk},
        {"\\Sent", SpecialFolder::Sent},           {"\\Trash", SpecialFolder::Trash},
        {"\\Important", SpecialFolder::Important},
    };
    for (const auto& attribute : attributes)
        for (const auto& row : kRoles)
            if (detail::iequals(attribute, row.attribute)) return row.role;
    return std::nullopt;
}

}  // namespace wf::imap
