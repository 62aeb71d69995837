#include "mime/html_sanitize.h"

#include <algorithm>
#include <array>
#include <vector>

#include "mime/detail/html_entities.h"
#include "util/html_escape.h"
#include "util/strings.h"

namespace wf::mime {
namespace {

// Dropped with everything up to their end tag.
constexpr std::array<std::string_view, 11> kDropWithContent = {
    "script", "style", "iframe",   "frame",    "frameset", "object",
    "applet", "form",  "noscript", "template", "noembed"};
// Dropped as tags (their content, if any, stays as text). SVG's set and animate can rewrite a
// link's address after the fact.
constexpr std::array<std::string_view, 6> kDropTag = {"meta",  "link", "base",
                                                      "embed", "set",  "animate"};

bool in(std::string_view name, auto const& set) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_';
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/';
}

// The media types in which a browser runs script when it loads a data: address as a document.
bool scripted_media_type(std::string_view type) {
    return type.find("html") != std::string_view::npos ||
           type.find("xml") != std::string_view::npos ||
           type.find("svg") != std::string_view::npos ||
           type.find("script") != std::string_view::npos;
}

// A URL value that would run script once followed, compared without white space, control
// characters or case (the URL parser drops some of them, and those it keeps only make the
// address unusable).
bool scripted_url(std::string_view value) {
    std::string squeezed;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 0x20) squeezed += ascii_lower(c);
    if (starts_with(squeezed, "data:")) {
        const std::string_view rest = std::string_view(squeezed).substr(5);
        return scripted_media_type(rest.substr(0, rest.find_first_of(";,")));
    }
    return starts_with(squeezed, "javascript:") || starts_with(squeezed, "vbscript:") ||
           starts_with(squeezed, "livescript:");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// CSS as the style engine reads it for matching words: comments gone, escapes resolved, lower
// case, white space kept as one space.
std::string css_words(std::string_view css) {
    std::string out;
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const auto end = css.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        if (c == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1;
            char32_t code = 0;
            while (j < css.size() && j - i <= 6 && hex_digit(css[j]) >= 0)
                code = code * 16 + static_cast<char32_t>(hex_digit(css[j++]));
            if (j == i + 1) {
                out += ascii_lower(css[j]);
                i = j;
                continue;
            }
            if (j < css.size() && (css[j] == ' ' || css[j] == '\t' || css[j] == '\n' ||
                                   css[j] == '\r' || css[j] == '\f'))
                ++j;
            if (code > 0 && code < 0x80)
                out += ascii_lower(static_cast<char>(code));
            else
                out += '?';
            i = j - 1;
            continue;
        }
        out += ascii_lower(c);
    }
    return out;
}

// A style that would fetch from outside (an image or font address that is not part of the
// message) or run script.
bool fetching_or_scripted_style(std::string_view value) {
    const std::string css = css_words(value);
    for (std::string_view word :
         {"image-set(", "image(", "src(", "@import", "expression(", "javascript:", "vbscript:"})
        if (css.find(word) != std::string::npos) return true;
    for (std::size_t at = css.find("url("); at != std::string::npos;
         at = css.find("url(", at + 4)) {
        std::size_t target = at + 4;
        while (target < css.size() && (static_cast<unsigned char>(css[target]) <= 0x20 ||
                                       css[target] == '"' || css[target] == '\''))
            ++target;
        const std::string_view address = std::string_view(css).substr(target);
        if (!starts_with(address, "cid:") &&
            !(starts_with(address, "data:") && !scripted_url(address)))
            return true;
    }
    return false;
}

struct Attr {
    std::string name;  // lower case
    std::string value;
    bool has_value = false;
};

// Decided on the value as the browser reads it, character references decoded.
bool keep_attr(const Attr& a) {
    if (starts_with(a.name, "on")) return false;
    if (a.name == "srcdoc" || a.name == "formaction" || a.name == "http-equiv" ||
        a.name == "srcset")
        return false;
    const std::string value =
        detail::decode_character_references(a.value, detail::RefContext::attribute);
    if (a.name == "href" || a.name == "src" || a.name == "action" || a.name == "xlink:href" ||
        a.name == "background" || a.name == "dynsrc" || a.name == "lowsrc" || a.name == "poster" ||
        a.name == "data")
        return !scripted_url(value);
    if (a.name == "style") return !fetching_or_scripted_style(value);
    return true;
}

}  // namespace

std::string sanitize_mail_html(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        char c = html[i];
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        // Comments, doctype and processing instructions are dropped whole.
        if (html.compare(i, 4, "<!--") == 0) {
            auto end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
            auto end = html.find('>', i);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        std::size_t j = i + 1;
        bool closing = j < n && html[j] == '/';
        if (closing) ++j;
        std::size_t name_start = j;
        while (j < n && name_char(html[j])) ++j;
        if (j == name_start || !((html[name_start] >= 'a' && html[name_start] <= 'z') ||
                                 (html[name_start] >= 'A' && html[name_start] <= 'Z'))) {
            out += "&lt;";
            ++i;
            continue;
        }
        std::string name = lower_ascii(html.substr(name_start, j - name_start));
        // Attributes up to the tag's end, quotes respected.
        std::vector<Attr> attrs;
        while (j < n && html[j] != '>') {
            if (space(html[j])) {
                ++j;
                continue;
            }
            std::size_t a = j;
            while (j < n && !space(html[j]) && html[j] != '>' && html[j] != '=') ++j;
            Attr attr{lower_ascii(html.substr(a, j - a)), {}, false};
            while (j < n &&
                   (html[j] == ' ' || html[j] == '\t' || html[j] == '\n' || html[j] == '\r'))
                ++j;
            if (j < n && html[j] == '=') {
                ++j;
                while (j < n &&
                       (html[j] == ' ' || html[j] == '\t' || html[j] == '\n' || html[j] == '\r'))
                    ++j;
                attr.has_value = true;
                if (j < n && (html[j] == '"' || html[j] == '\'')) {
                    char q = html[j++];
                    std::size_t v = j;
                    while (j < n && html[j] != q) ++j;
                    attr.value = std::string(html.substr(v, j - v));
                    if (j < n) ++j;
                } else {
                    std::size_t v = j;
                    while (j < n && !space(html[j]) && html[j] != '>') ++j;
                    attr.value = std::string(html.substr(v, j - v));
                }
            }
            if (!attr.name.empty()) attrs.push_back(std::move(attr));
        }
        std::size_t tag_end = j < n ? j + 1 : n;
        if (in(name, kDropWithContent)) {
            if (closing) {
                i = tag_end;
                continue;
            }
            // Skip to the matching end tag (these elements' content is never kept).
            std::string lower_rest = lower_ascii(html.substr(tag_end));
            auto close = lower_rest.find("</" + name);
            if (close == std::string::npos) {
                i = n;
            } else {
                auto gt = lower_rest.find('>', close);
                i = gt == std::string::npos ? n : tag_end + gt + 1;
            }
            continue;
        }
        if (in(name, kDropTag)) {
            i = tag_end;
            continue;
        }
        out += closing ? "</" : "<";
        out += name;
        if (!closing) {
            for (const auto& a : attrs) {
                if (!keep_attr(a)) continue;
                out += ' ';
                out += a.name;
                if (a.has_value) {
                    out += "=\"";
                    // The value keeps its own character references as written.
                    append_html_escaped(out, a.value, {.ampersand = false, .apostrophe = false});
                    out += '"';
                }
            }
            if (tag_end > 1 && tag_end <= n && html[tag_end - 2] == '/') out += " /";
        }
        out += '>';
        i = tag_end;
    }
    return out;
}

}  // namespace wf::mime
