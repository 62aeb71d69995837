#include "mime/html_sanitize.h"

#include <algorithm>
#include <array>
#include <vector>

#include "mime/detail/html_entities.h"
#include "mime/detail/html_tags.h"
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

// Decided on the value as the browser reads it, character references decoded.
bool keep_attr(const detail::HtmlAttr& a) {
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

// A start tag written anew from what was read: the name lower-cased, each attribute kept (or
// not) with its value in double quotes.
template <class Keep>
void append_start_tag(std::string& out, const detail::HtmlTag& tag, Keep keep) {
    out += '<';
    out += tag.name;
    for (const auto& a : tag.attrs) {
        if (!keep(a)) continue;
        out += ' ';
        out += a.name;
        if (a.has_value) {
            out += "=\"";
            // The value keeps its own character references as written.
            append_html_escaped(out, a.value, {.ampersand = false, .apostrophe = false});
            out += '"';
        }
    }
    if (tag.self_closing) out += " /";
    out += '>';
}

}  // namespace

std::string sanitize_mail_html(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        const std::size_t lt = html.find('<', i);
        out.append(html.substr(i, (lt == std::string_view::npos ? n : lt) - i));
        if (lt == std::string_view::npos) break;
        const detail::Markup markup = detail::markup_at(html, lt);
        if (markup.kind == detail::MarkupKind::Text) {
            out += "&lt;";
            i = lt + 1;
            continue;
        }
        // Comments, doctype and processing instructions are dropped whole.
        if (markup.kind == detail::MarkupKind::Comment) {
            i = markup.end;
            continue;
        }
        const detail::HtmlTag tag = detail::read_tag(html, lt);
        i = tag.end;
        if (in(tag.name, kDropWithContent)) {
            // Skip to the matching end tag (these elements' content is never kept).
            if (tag.closing) continue;
            const std::size_t close = detail::find_end_tag(html, tag.end, tag.name, false);
            const std::size_t gt =
                close == std::string_view::npos ? close : html.find('>', close);
            i = gt == std::string_view::npos ? n : gt + 1;
            continue;
        }
        if (in(tag.name, kDropTag)) continue;
        if (tag.closing) {
            out += "</";
            out += tag.name;
            out += '>';
            continue;
        }
        append_start_tag(out, tag, keep_attr);
    }
    return out;
}

}  // namespace wf::mime
