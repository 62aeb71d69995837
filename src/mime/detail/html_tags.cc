#include "mime/detail/html_tags.h"

#include "util/strings.h"

namespace wf::mime::detail {
namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool name_char(char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

// Between attributes ('/' included: "<img/src=x>" has an attribute).
bool separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::size_t past(std::string_view html, std::size_t found, std::size_t length) {
    return found == std::string_view::npos ? html.size() : found + length;
}

}  // namespace

Markup markup_at(std::string_view html, std::size_t at) {
    const std::size_t n = html.size();
    if (html.compare(at, 4, "<!--") == 0) {
        const std::size_t body = at + 4;
        if (body < n && html[body] == '>') return {MarkupKind::Comment, body + 1};
        if (html.compare(body, 2, "->") == 0) return {MarkupKind::Comment, body + 2};
        const std::size_t dashes = html.find("-->", body), bang = html.find("--!>", body);
        if (dashes <= bang) return {MarkupKind::Comment, past(html, dashes, 3)};
        return {MarkupKind::Comment, past(html, bang, 4)};
    }
    if (at + 1 >= n) return {MarkupKind::Text, at + 1};
    const char next = html[at + 1];
    if (next == '!' || next == '?') return {MarkupKind::Comment, past(html, html.find('>', at), 1)};
    if (letter(next)) return {MarkupKind::Tag, 0};
    if (next != '/' || at + 2 >= n) return {MarkupKind::Text, at + 1};
    if (letter(html[at + 2])) return {MarkupKind::Tag, 0};
    // "</>" is dropped; "</" before anything else opens a bogus comment.
    if (html[at + 2] == '>') return {MarkupKind::Comment, at + 3};
    return {MarkupKind::Comment, past(html, html.find('>', at), 1)};
}

HtmlTag read_tag(std::string_view html, std::size_t at) {
    const std::size_t n = html.size();
    HtmlTag tag;
    std::size_t j = at + 1;
    tag.closing = j < n && html[j] == '/';
    if (tag.closing) ++j;
    const std::size_t name_start = j;
    while (j < n && name_char(html[j])) ++j;
    tag.name = lower_ascii(html.substr(name_start, j - name_start));
    while (j < n && html[j] != '>') {
        if (separator(html[j])) {
            ++j;
            continue;
        }
        const std::size_t a = j;
        while (j < n && !separator(html[j]) && html[j] != '>' && html[j] != '=') ++j;
        HtmlAttr attr{lower_ascii(html.substr(a, j - a)), {}, false};
        while (j < n && blank(html[j]) && html[j] != '\f') ++j;
        if (j < n && html[j] == '=') {
            ++j;
            while (j < n && blank(html[j]) && html[j] != '\f') ++j;
            attr.has_value = true;
            if (j < n && (html[j] == '"' || html[j] == '\'')) {
                const char quote = html[j++];
                const std::size_t v = j;
                while (j < n && html[j] != quote) ++j;
                attr.value = std::string(html.substr(v, j - v));
                if (j < n) ++j;
            } else {
                const std::size_t v = j;
                while (j < n && !separator(html[j]) && html[j] != '>') ++j;
                attr.value = std::string(html.substr(v, j - v));
            }
        }
        if (!attr.name.empty()) tag.attrs.push_back(std::move(attr));
    }
    tag.end = j < n ? j + 1 : n;
    tag.self_closing = tag.end > 1 && html[tag.end - 2] == '/';
    return tag;
}

std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name,
                         bool whole_name) {
    const std::size_t n = html.size();
    for (std::size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        const std::size_t start = at + 2;
        if (start + name.size() > n) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = ascii_lower(html[start + k]) == name[k];
        if (!same) continue;
        const std::size_t after = start + name.size();
        if (!whole_name || after == n || blank(html[after]) || html[after] == '/' ||
            html[after] == '>')
            return at;
    }
    return std::string_view::npos;
}

}  // namespace wf::mime::detail
