// The bounds of what mail HTML reaches the page, against deep and wide markup. An input may
// describe a large body in a few bytes: "PREFIX\xff MIDDLE\xff SUFFIX" with a count in its first
// byte is PREFIX that many times, MIDDLE, then SUFFIX as many times (up to 16 KB), so nesting
// thousands deep is reached. What is checked: a body within the bounds comes
// back as it was; one beyond them comes back balanced, within every bound, and read again as
// the same tree (unchanged when bounded or rebuilt again).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

#include "../../fuzz/fuzz_support.h"
#include "mime/html_bounds.h"

namespace {

using wf::fuzz::require;

// Enough for nesting far past every bound, small enough to be read thousands of times a second.
constexpr std::size_t kLargest = 16 << 10;

std::string body_of(std::string_view input, std::uint8_t count) {
    const std::size_t first = input.find('\xff');
    if (first == std::string_view::npos) return std::string(input);
    const std::size_t second = input.find('\xff', first + 1);
    const std::string_view prefix = input.substr(0, first);
    const std::string_view middle =
        input.substr(first + 1, (second == std::string_view::npos ? input.size() : second) -
                                    first - 1);
    const std::string_view suffix =
        second == std::string_view::npos ? std::string_view() : input.substr(second + 1);
    const std::size_t unit = prefix.size() + suffix.size();
    std::size_t times = static_cast<std::size_t>(count) * 4 + 1;
    if (unit > 0) times = std::min(times, kLargest / unit);
    std::string body;
    body.reserve(times * unit + middle.size());
    for (std::size_t i = 0; i < times; ++i) body += prefix;
    body += middle;
    for (std::size_t i = 0; i < times; ++i) body += suffix;
    return body;
}

bool void_name(std::string_view name) {
    static const std::string_view kVoid[] = {
        "area", "base", "basefont", "bgsound", "br",     "col",   "embed", "frame", "hr",
        "image", "img", "input",    "keygen",  "link",   "meta",  "param", "source", "track",
        "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}
bool raw_text_name(std::string_view name) {
    for (std::string_view raw :
         {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"})
        if (name == raw) return true;
    return false;
}

// What an open element's content is read as.
enum class Content { Html, Svg, Math };

// The content of an element started where `around` is read: svg and math begin foreign content,
// in which every element stays of its language except the integration points, whose content a
// browser reads as HTML again.
Content content_of(std::string name, Content around) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto any_of = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    switch (around) {
        case Content::Html:
            if (name == "svg") return Content::Svg;
            if (name == "math") return Content::Math;
            return Content::Html;
        case Content::Svg:
            return any_of({"foreignobject", "desc", "title"}) ? Content::Html : Content::Svg;
        case Content::Math:
            return any_of({"mi", "mo", "mn", "ms", "mtext", "annotation-xml"}) ? Content::Html
                                                                              : Content::Math;
    }
    return Content::Html;
}

// The rebuilt body as written: every element it opens is closed in order, and it is no deeper,
// larger or longer than the bounds.
void check_rebuilt(std::string_view html, const wf::mime::HtmlBounds& bounds) {
    require(html.size() <= bounds.bytes, "the rebuilt body is within the size");
    std::vector<std::string> open;
    // Per open element: whether what it holds is read as svg or math (foreign content), not HTML.
    std::vector<Content> holds;
    std::size_t elements = 0;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        const std::size_t name_start = j;
        while (j < html.size() && html[j] != ' ' && html[j] != '>' && html[j] != '/') ++j;
        const std::string name(html.substr(name_start, j - name_start));
        require(!name.empty(), "every '<' of the rebuilt body starts a tag");
        // Attributes as the tokenizer reads them: a name up to white space, '/', '>' or '='
        // (a quote is part of it), then a value in double quotes.
        bool leaf = false;
        while (j < html.size() && html[j] != '>') {
            if (html[j] == ' ') {
                ++j;
                continue;
            }
            if (html[j] == '/') {
                leaf = j + 1 < html.size() && html[j + 1] == '>';
                ++j;
                continue;
            }
            while (j < html.size() && html[j] != ' ' && html[j] != '/' && html[j] != '>' &&
                   html[j] != '=')
                ++j;
            if (j < html.size() && html[j] == '=') {
                require(j + 1 < html.size() && html[j + 1] == '"', "values are in double quotes");
                const std::size_t close = html.find('"', j + 2);
                require(close != std::string_view::npos, "every value ends");
                j = close + 1;
            }
        }
        require(j < html.size(), "every tag of the rebuilt body ends");
        i = j + 1;
        if (name == "html" || name == "head" || name == "body") continue;
        if (closing) {
            require(!open.empty() && open.back() == name, "end tags close what is open, in order");
            open.pop_back();
            holds.pop_back();
            continue;
        }
        ++elements;
        // Inside svg or math (outside their HTML integration points) an element of an HTML void
        // or raw text name is a foreign one, closed by its end tag like any other.
        const Content around = holds.empty() ? Content::Html : holds.back();
        const bool foreign = around != Content::Html;
        if ((void_name(name) && !foreign) || leaf) continue;
        if (raw_text_name(name) && !foreign) {
            const std::string end = "</" + name + ">";
            const std::size_t at = html.find(end, i);
            require(at != std::string_view::npos, "a raw text element is written whole");
            i = at + end.size();
            continue;
        }
        // Everything after it is text, and what is open ends with the body.
        if (name == "plaintext" && !foreign) return;
        open.push_back(name);
        holds.push_back(content_of(name, around));
        require(open.size() <= bounds.depth, "the rebuilt body is within the depth");
    }
    require(open.empty(), "the rebuilt body closes everything it opens");
    require(elements <= bounds.elements + 1, "the rebuilt body is within the element count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Small bounds are reached by small inputs; the default ones by the repeated bodies.
    const wf::mime::HtmlBounds bounds = (data[0] & 1)
                                            ? wf::mime::HtmlBounds{}
                                            : wf::mime::HtmlBounds{.depth = 12,
                                                                   .elements = 60,
                                                                   .bytes = 2048};
    const std::string body =
        body_of(wf::fuzz::as_text(data + 1, size - 1), static_cast<std::uint8_t>(data[0] >> 1));
    const wf::mime::BoundedHtml bounded = wf::mime::bound_mail_html(body, bounds);
    if (!bounded.simplified) {
        require(bounded.html == body, "a body within the bounds reaches the page as it was");
        return 0;
    }
    check_rebuilt(bounded.html, bounds);
    // Read again, the rebuilt body is the tree it was rebuilt as: within the bounds, so it
    // comes back as it is.
    const wf::mime::BoundedHtml again = wf::mime::bound_mail_html(bounded.html, bounds);
    require(!again.simplified && again.html == bounded.html,
            "a rebuilt body bounded again comes back unchanged");
    // Within the bounds, a body read differently the second time still comes back as it is:
    // rebuilt again, it is written as the same tree.
    require(wf::mime::rebuild_mail_html(bounded.html, bounds) == bounded.html,
            "a rebuilt body is read again as the tree it was written as");
    return 0;
}
