// What of a mail's HTML reaches the page: bounded in nesting, elements and size before the page
// parses it. The web process builds and lays out a document on the page's one thread, and its
// cost grows with the square of nesting and at least with the elements and text (a body of
// 50,000 nested table cells kept it busy for minutes): a body within the bounds reaches the page
// as it was sent; one beyond them is rebuilt, cut and flattened, and says so.
//
// The bounds are judged on the tree a browser's parser would build from the body, not on its
// tags as written: the sections and rows a table implies, elements that close others (a <p>
// before a <div>, one <li> before the next, a cell before a cell), end tags that close nothing,
// and the formatting elements (<b>, <font>, <a>...) a browser opens again after a misnested end
// tag, which can multiply the elements of a short body many times over. Where the reading
// differs from a browser's it errs towards a deeper and larger tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wf::mime {

struct HtmlBounds {
    std::size_t depth = 256;            // elements open at once
    std::size_t elements = 5000;        // elements in the document
    std::size_t bytes = 256 * 1024;     // of the HTML as sent, or as rebuilt
};

struct BoundedHtml {
    std::string html;
    // Beyond a bound, rebuilt: every element closed in order, those deeper than the depth or
    // after the element count written as their content alone, and the end cut at about the size
    // (a tag never cut in two), with the open elements closed.
    bool simplified = false;
};

// Linear in the body's length, whatever it holds.
BoundedHtml bound_mail_html(std::string_view html, const HtmlBounds& bounds = {});

// The body written as bound_mail_html writes one beyond its bounds, whatever its size: the tree
// a browser would build from it (within the bounds), every element closed by its own end tag in
// order and nothing left for the browser to imply, so that a body rebuilt once is rebuilt as
// itself.
std::string rebuild_mail_html(std::string_view html, const HtmlBounds& bounds = {});

struct BoundedText {
    std::string text;
    bool cut = false;
};
// At most `bytes` of the text, cut after the last line's end before the bound when there is one
// in its last quarter, else at a character's boundary.
BoundedText bound_mail_text(std::string_view text, std::size_t bytes);

// A message's two bodies as the reader shows them. A plain text of megabytes, or one line of
// them, holds the page's layout as long as deep markup does.
struct BoundedBody {
    std::optional<std::string> text;  // at most `bounds.bytes` (bound_mail_text)
    // Bounded (bound_mail_html); where it is only the rendering of the text (text_to_html), the
    // rendering of the text as kept.
    std::optional<std::string> html;
    // What the reader shows was rebuilt or cut: the HTML body, or the text where the HTML is
    // only its rendering or there is none.
    bool simplified = false;
};
BoundedBody bound_mail_body(const std::optional<std::string>& text,
                            const std::optional<std::string>& html, const HtmlBounds& bounds = {});

}  // namespace wf::mime
