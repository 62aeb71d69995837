// What of a mail's HTML reaches the page: ordinary mail as sent, and bodies whose tree in a
// browser would be too deep or too large rebuilt within the bounds, their text kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "mime/html_bounds.h"
#include "mime/html_sanitize.h"

namespace wf::mime {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// `piece` n times, each '#' in it replaced by the copy's number: attributes that differ keep a
// browser from counting copies as one.
std::string numbered(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        for (char c : piece) out += c == '#' ? std::to_string(i) : std::string(1, c);
    return out;
}

// The rebuilt output closes every element it opens: its nesting and elements read from its
// tags alone.
struct Shape {
    std::size_t depth = 0, elements = 0;
    bool balanced = true;
};
Shape shape_of(std::string_view html) {
    static const std::string_view kVoid[] = {"area", "base", "br",    "col",   "embed",
                                             "hr",   "img",  "input", "link",  "meta",
                                             "param", "source", "track", "wbr"};
    Shape s;
    std::vector<std::string> open;
    for (std::size_t at = html.find('<'); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        std::size_t b = at + (closing ? 2 : 1), e = b;
        while (e < html.size() && std::isalnum(static_cast<unsigned char>(html[e]))) ++e;
        if (e == b) continue;
        const std::string name(html.substr(b, e - b));
        const std::size_t gt = html.find('>', e);
        const bool self_closed = gt != std::string_view::npos && html[gt - 1] == '/';
        if (closing) {
            if (open.empty() || open.back() != name) s.balanced = false;
            if (!open.empty()) open.pop_back();
            continue;
        }
        ++s.elements;
        if (self_closed || std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid))
            continue;
        open.push_back(name);
        s.depth = std::max(s.depth, open.size());
        if (name == "style" || name == "title") {
            // Raw text: its end tag is next.
            at = html.find("</" + name, at);
            if (at == std::string_view::npos) break;
            open.pop_back();
            at = html.find('>', at);
        }
    }
    if (!open.empty()) s.balanced = false;
    return s;
}

TEST(MailHtmlBounds, OrdinaryMailReachesThePageAsSent) {
    const std::string newsletter =
        "<!DOCTYPE html><html><head><style>td{padding:4px}</style>"
        "<!--[if mso]><xml><o:OfficeDocumentSettings/></xml><![endif]--></head>"
        "<body style=\"margin:0\" bgcolor=\"#eeeeee\"><center><table width=600><tr><td>" +
        repeat("<table><tr><td class=\"story\"><a href=\"https://e.example/a?x=1&amp;y=2\">"
               "<font color=red>Story</font></a><br>Words of the story<p>More<p>Still more"
               "</td></tr></table>",
               150) +
        "</td></tr></table></center></body></html>";
    const std::string cases[] = {
        "<p>Hello <b>Alice</b>, see you <i>soon</i>.</p>",
        newsletter,
        // What browsers mend on their own, within the bounds: unclosed paragraphs, items and
        // cells, misnested formatting, cells without rows, stray end tags.
        "<ul><li>one<li>two<li>three</ul><p>a<p>b<p>c" + repeat("<p>para", 300),
        "<table><td>a<td>b<tr><td>c</table><b>bold <i>both</b> italic</i></span></div>",
        "<div><font face=Arial>" + repeat("<div>reply<blockquote>quoted", 40) + "</font></div>",
        // Markup inside raw text and comments builds nothing.
        "<style>" + repeat("<div>", 10000) + "</style><!--" + repeat("<div>", 10000) + "-->",
        "<title>" + repeat("<p>", 10000) + "</title><textarea>" + repeat("<b>", 10000) +
            "</TEXTAREA>",
        "",
    };
    for (const std::string& html : cases) {
        const BoundedHtml bounded = bound_mail_html(html);
        EXPECT_FALSE(bounded.simplified) << html.substr(0, 200);
        EXPECT_EQ(bounded.html, html) << html.substr(0, 200);
    }
}

// Bodies over a bound, however small they look as written: their tree in a browser would be too
// deep or hold too many elements (WebKit's DOMParser builds 40,404 elements from the 4 KB of
// paragraphs below, 20,304 and 20,305 from the tables and list items, a depth of 402 from the
// cells without rows). Each is rebuilt: balanced, within the bounds, and unchanged when bounded
// again.
TEST(MailHtmlBounds, ABodyWhoseTreeWouldPassTheBoundsIsRebuiltWithinThem) {
    struct Case {
        std::string what;
        std::string html;
        std::string kept;  // text that must still be there
    } cases[] = {
        {"50,000 nested cells (1.6 MB)",
         repeat("<table><tr><td>", 50'000) + "deepest" + repeat("</td></tr></table>", 50'000),
         "deepest"},
        {"cells without rows: a browser adds a section and a row to each table",
         repeat("<table><td>", 100) + "inner", "inner"},
        {"nested divs", repeat("<div>", 1000) + "deep text" + repeat("</div>", 1000),
         "deep text"},
        {"end tags that a cell keeps from closing anything",
         repeat("<div><table><tr><td></div>", 200) + "still here", "still here"},
        {"a block kept open through a misnested formatting end",
         repeat("<b><div>x</b>", 400) + "end", "end"},
        {"formatting opened again in every paragraph",
         "<div>" + numbered("<b class=a#><i class=b#><u class=c#><s class=d#>", 50) + "</div>" +
             repeat("<p>x</p>", 200),
         "x"},
        {"formatting opened again by each table that ends the last",
         "<table>" + numbered("<font size=#>", 100) + repeat("<table>y", 200), "y"},
        {"formatting opened again in every list item",
         "<ul><li>" + numbered("<em class=e#><tt class=t#>", 50) + repeat("<li>z", 200), "z"},
        {"many elements", repeat("<span>w</span>", 20'000), "w"},
        {"one long text", "<p>" + repeat("lorem ipsum ", 100'000) + "</p>", "lorem ipsum"},
    };
    const HtmlBounds bounds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const BoundedHtml bounded = bound_mail_html(c.html, bounds);
        // Linear: a reading quadratic in the nesting takes minutes here, even on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(bounded.simplified);
        const Shape s = shape_of(bounded.html);
        EXPECT_TRUE(s.balanced) << bounded.html.substr(0, 300);
        EXPECT_LE(s.depth, bounds.depth);
        EXPECT_LE(s.elements, bounds.elements + 1);
        EXPECT_LE(bounded.html.size(), bounds.bytes);
        EXPECT_NE(bounded.html.find(c.kept), std::string::npos);
        const BoundedHtml again = bound_mail_html(bounded.html, bounds);
        EXPECT_FALSE(again.simplified) << "the rebuilt body is itself beyond the bounds";
        EXPECT_EQ(again.html, bounded.html);
        EXPECT_EQ(rebuild_mail_html(bounded.html, bounds), bounded.html);
    }
}

// A rebuilt body is written as the tree it was read as: read again (bounded or rebuilt once
// more), it is the same body. Elements the rebuild leaves out (a <plaintext>, a frameset, a link
// inside a link, formatting a browser opens again) must not keep a list item, paragraph or
// heading open that the next one closes when the output is read; raw text, escapable raw text
// and their names inside svg and math are read by the rules of where they stand.
TEST(MailHtmlBounds, ARebuiltBodyIsReadAgainAsTheTreeItWasWrittenAs) {
    struct Case {
        std::string what;
        std::string html;
    } cases[] = {
        {"a plaintext inside a list item", "<ul><li>a<plaintext><li>b<li>c</ul>"},
        {"a plaintext inside a paragraph", "<p>a<plaintext><p>b<p>c"},
        {"a plaintext inside a cell", "<table><tr><td>a<plaintext><td>b</table>"},
        {"a frameset inside a list item", "<ul><li>a<frameset><li>b</ul>"},
        {"a frameset inside a paragraph", "<p>a<frameset><p>b<p>c"},
        {"a link inside a link", "<ul><li><a><div><a><li>x</ul>"},
        {"nobr inside nobr", "<nobr><div><nobr><p>a<p>b"},
        {"style in svg: markup, not raw text",
         "<svg><style><b>x</b>y</style><rect/></svg><style>p{}</style>"},
        {"title in svg: HTML again, its style raw text",
         "<svg><title><p>a<style><b>s</b></style></title><textarea><i>t</i></textarea></svg>"},
        {"raw text in math's text elements, markup beside them",
         "<math><mi><style><b>x</b></style></mi><mtext><textarea><p>y</textarea></mtext>"
         "<style><b>z</b></style></math>"},
        {"annotation-xml holding HTML",
         "<math><annotation-xml encoding=\"text/html\"><style><b>x</b></style>"
         "<title><i>t</i></title></annotation-xml></math>"},
        {"plaintext in svg is svg's", "<svg><plaintext><li>a</plaintext><p>b"},
        {"textarea in foreignObject", "<svg><foreignObject><textarea><svg></textarea>"
                                      "<title><b></title></foreignObject></svg>"},
        {"xmp and noembed in svg", "<svg><xmp><b>x</b></xmp><noembed><i>y</i></noembed></svg>"},
        // Formatting a browser opens again for text is not opened inside svg: the svg's style
        // after it stays svg's, not raw text.
        {"svg text after its foreignObject ends a formatting element",
         "<svg><foreignObject><b><div></foreignObject>x<rect><style><i>s</i></style></rect>"
         "</svg>"},
        {"a heading inside formatting opened again", "<h1><p><b></p>x<h2>y</h2>z"},
        {"an option inside formatting opened again", "<option><p><b></p>x<option>y"},
        // Found by the bounds fuzz target: a cell in a table whose svg holds a row and an
        // integration point clears the table back to its own parts; the svg's row is no row.
        {"a cell after an svg row, in a table, repeated",
         repeat("<table><svg><tr><title><td>", 8)},
        {"table parts after svg elements of their names",
         "<table><svg><tbody><tr><td><desc><th>x</th></desc></td></tr></tbody></svg><td>y</table>"},
        // Found by the bounds fuzz target: the list item the plaintext kept open.
        {"a plaintext and svg raw text, repeated",
         repeat("ert(1)I", 79) + "</div>" +
             repeat("<p>x</>alert=select<plaintext>a<svg>pg><<ath/><title><p>t</p></title></g>"
                    "<style>i class=b><(/duZ<textarea>></textarea><li><em class=x>"
                    "<p\nonclick=x>w<?p>\n",
                    79)},
    };
    const HtmlBounds small{.depth = 12, .elements = 60, .bytes = 2048};
    for (const auto& c : cases) {
        // Past the element count or the depth, after the case or before it.
        const std::string wide = repeat("<i>w</i>", 80), deep = repeat("<div>", 20) + "d";
        for (const std::string& html :
             {c.html + wide, wide + c.html, c.html + deep, deep + c.html}) {
            SCOPED_TRACE(c.what + ": " + html.substr(0, 80));
            const BoundedHtml bounded = bound_mail_html(html, small);
            ASSERT_TRUE(bounded.simplified);
            EXPECT_EQ(rebuild_mail_html(bounded.html, small), bounded.html);
            const BoundedHtml again = bound_mail_html(bounded.html, small);
            EXPECT_FALSE(again.simplified);
            EXPECT_EQ(again.html, bounded.html);
        }
    }
}

TEST(MailHtmlBounds, FlatteningKeepsTheTextAndTheFirstElements) {
    const HtmlBounds small{.depth = 8, .elements = 20, .bytes = 4096};
    // Deeper than the bound: the inner elements give their text to the eighth.
    const BoundedHtml deep =
        bound_mail_html(repeat("<div>", 12) + "in<b>side</b>" + repeat("</div>", 12), small);
    EXPECT_TRUE(deep.simplified);
    EXPECT_EQ(deep.html, repeat("<div>", 8) + "inside" + repeat("</div>", 8));
    // Past the element count: the rest as text.
    const BoundedHtml wide = bound_mail_html(repeat("<p>x</p>", 25), small);
    EXPECT_EQ(wide.html, repeat("<p>x</p>", 20) + "xxxxx");
    // Past the size: cut between characters, the open elements closed.
    const BoundedHtml big =
        bound_mail_html("<div><p>" + repeat("\xc3\xa9", 5000) + "</p></div>", small);
    EXPECT_TRUE(big.simplified);
    EXPECT_EQ(big.html.substr(big.html.size() - 10), "</p></div>");
    EXPECT_EQ(big.html.size() % 2, 0u) << "a character cut in two";  // "<div><p>", é..., ends
    EXPECT_LE(big.html.size(), small.bytes);
    // Attributes are written anew, their values quoted.
    EXPECT_EQ(bound_mail_html(repeat("<td>", 0) + "<a href=x title='a\"b'>l</a>" +
                                  repeat("<i>", 30),
                              small)
                  .html.substr(0, 37),
              "<a href=\"x\" title=\"a&quot;b\">l</a><i>");
}

TEST(MailText, ALongTextIsCutAtALineEnd) {
    EXPECT_EQ(bound_mail_text("short", 100).text, "short");
    EXPECT_FALSE(bound_mail_text("short", 100).cut);
    const BoundedText lines = bound_mail_text(repeat("a line of text\n", 100), 200);
    EXPECT_TRUE(lines.cut);
    EXPECT_EQ(lines.text, repeat("a line of text\n", 13));
    // One long line: cut between two characters.
    const BoundedText one = bound_mail_text(repeat("\xe2\x82\xac", 100), 100);
    EXPECT_EQ(one.text, repeat("\xe2\x82\xac", 33));
}

// The sanitiser skips what it drops without reading the rest of the body again for each.
TEST(MailHtml, ManyDroppedElementsTakeLinearTime) {
    const auto started = std::chrono::steady_clock::now();
    const std::string html = repeat("<style>a{}</style><p>t</p>", 100'000);
    const std::string clean = sanitize_mail_html(html);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(clean, repeat("<p>t</p>", 100'000));
}

}  // namespace
}  // namespace wf::mime
