#include "mime/html_sanitize.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/strings.h"

namespace wf::mime {
namespace {

// Dropped with everything up to their end tag.
constexpr std::array<std::string_view, 11> kDropWithContent = {
    "script", "style", "iframe",   "frame",    "frameset", "object",
    "applet", "form",  "noscript", "template", "noembed"};
// Dropped as tags (their content, if any, stays as text).
constexpr std::array<std::string_view, 4> kDropTag = {"meta", "link", "base", "embed"};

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

// A URL value that would run script once followed, compared without white space, control
// characters or case.
bool scripted_url(std::string_view value) {
    std::string squeezed;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 0x20) squeezed += ascii_lower(c);
    return starts_with(squeezed, "javascript:") || starts_with(squeezed, "vbscript:") ||
           starts_with(squeezed, "data:text/html") || starts_with(squeezed, "livescript:");
}

struct Attr {
    std::string name;  // lower case
    std::string value;
    bool has_value = false;
};

bool keep_attr(const Attr& a) {
    if (starts_with(a.name, "on")) return false;
    if (a.name == "srcdoc" || a.name == "formaction" || a.name == "http-equiv") return false;
    if (a.name == "href" || a.name == "src" || a.name == "action" || a.name == "xlink:href" ||
        a.name == "background" || a.name == "dynsrc" || a.name == "lowsrc" || a.name == "poster" ||
        a.name == "data")
        return !scripted_url(a.value);
    if (a.name == "style") {
        std::string lower = lower_ascii(a.value);
        return lower.find("expression(") == std::string::npos &&
               lower.find("javascript:") == std::string::npos;
    }
    return true;
}

void escape_attr(std::string& out, std::string_view v) {
    for (char c : v) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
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
                    escape_attr(out, a.value);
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
