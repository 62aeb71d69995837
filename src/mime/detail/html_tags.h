// Mail HTML read as markup, one piece at a time and without copying what follows: where a
// comment or tag ends, a tag's name and attributes, where an element's raw text ends. The
// sanitiser and the bounds of what reaches the page read mail through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wf::mime::detail {

enum class MarkupKind {
    Text,     // a '<' that starts nothing: it is text
    Comment,  // a comment, doctype, processing instruction or bogus comment: read as nothing
    Tag,
};
struct Markup {
    MarkupKind kind = MarkupKind::Text;
    std::size_t end = 0;  // just past it (a Text '<' is one character)
};
// What starts at html[at], which is '<', as the HTML tokenizer reads it: a comment ends at its
// first "-->" or "--!>" ("<!-->" and "<!--->" end at once), other "<!" and "<?" at their first
// '>', and "</" followed by a letter is an end tag.
Markup markup_at(std::string_view html, std::size_t at);

struct HtmlAttr {
    std::string name;  // lower case
    std::string value;  // as written (character references kept)
    bool has_value = false;
};
struct HtmlTag {
    std::string name;  // lower case
    bool closing = false;
    bool self_closing = false;  // written "/>"
    std::vector<HtmlAttr> attrs;
    std::size_t end = 0;  // just past its '>', or the input's end
};
// The tag at html[at] (markup_at said Tag), quotes of attribute values respected.
HtmlTag read_tag(std::string_view html, std::size_t at);

// Where the first "</name" at or after `from` begins, compared without ASCII case: with
// `whole_name`, only where the name ends there (white space, '/', '>' or the input's end follow)
// as the tokenizer ends a raw text element; npos when there is none.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name,
                         bool whole_name);

}  // namespace wf::mime::detail
