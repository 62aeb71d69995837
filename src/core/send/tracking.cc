#include "core/send/tracking.h"

#include <cctype>
#include <cstdint>

#include "util/utf8.h"

namespace wf::core::send {
namespace {

std::string_view without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

std::string base64url(std::string_view bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += k[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += k[(acc << (6 - bits)) & 63];
    return out;
}

// The attribute value as the browser reads it: named references of URLs and numeric ones.
std::string decode_character_references(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const std::size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name.size() > 1 && name[0] == '#') {
            char32_t cp = 0;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            bool ok = name.size() > (hex ? 2u : 1u);
            for (char c : name.substr(hex ? 2 : 1)) {
                const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : hex && std::isxdigit(static_cast<unsigned char>(c))
                                  ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                  : -1;
                if (d < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
            }
            if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                out += '&';
                continue;
            }
            append_utf8(out, cp);
        } else {
            out += '&';
            continue;
        }
        i = semi;
    }
    return out;
}

}  // namespace

std::string inject_tracking_pixel(std::string_view html, std::string_view base_url,
                                  std::string_view tracking_id) {
    const std::string tag = "\n<img src=\"" + std::string(without_trailing_slashes(base_url)) +
                            "/t/" + std::string(tracking_id) +
                            "\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none\" />";
    const std::size_t p = html.rfind("</body>");
    if (p == std::string_view::npos) return std::string(html) + tag;
    return std::string(html.substr(0, p)) + tag + std::string(html.substr(p));
}

std::string rewrite_tracking_links(std::string_view html, std::string_view base_url,
                                   std::string_view tracking_id) {
    const std::string_view base = without_trailing_slashes(base_url);
    std::string out;
    out.reserve(html.size());
    std::string_view rest = html;
    static constexpr std::string_view kHref = "href=\"http";
    while (true) {
        const std::size_t at = rest.find(kHref);
        if (at == std::string_view::npos) break;
        out += rest.substr(0, at + 6);  // up to and including the quote
        rest.remove_prefix(at + 6);
        const std::size_t quote = rest.find('"');
        if (quote == std::string_view::npos) break;
        const std::string_view url = rest.substr(0, quote);
        if (url.substr(0, base.size()) == base) {
            out += url;
        } else {
            out += base;
            out += "/c/";
            out += tracking_id;
            out += '/';
            out += base64url(decode_character_references(url));
        }
        rest.remove_prefix(quote);
    }
    out += rest;
    return out;
}

}  // namespace wf::core::send
