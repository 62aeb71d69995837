#include "mime/html_bounds.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "mime/detail/html_tags.h"
#include "mime/html_text.h"
#include "util/html_escape.h"

namespace wf::mime {
namespace {

// What a tag's name says of its element, as the HTML tree builder treats it.
enum Kind : std::uint32_t {
    kVoid = 1 << 0,        // has no content and no end tag
    kSpecial = 1 << 1,     // the parser's "special" category
    kStrict = 1 << 2,      // special, but not address, div or p: where <li>'s search stops
    kScope = 1 << 3,       // bounds an element's default scope
    kMarker = 1 << 4,      // formatting opened outside is not reopened inside it
    kFormatting = 1 << 5,  // reopened after a misnested end tag
    kRawText = 1 << 6,     // its content is text up to its own end tag
    kClosesP = 1 << 7,     // closes an open <p> first
    kHeading = 1 << 8,
    kTablePart = 1 << 9,   // caption, col, colgroup, tbody, td, tfoot, th, thead, tr
    kSection = 1 << 10,    // tbody, thead, tfoot
    kTableScope = 1 << 11, // table, template: bound a table part's scope
    kForeign = 1 << 12,    // svg, math: open SVG or MathML content
    kDocument = 1 << 13,   // html, head, body: never a new element here
    kReopens = 1 << 14,    // special, yet opens the waiting formatting again before it
    kBreakout = 1 << 15,   // ends SVG or MathML content it appears in
    kInSvgOrMath = 1 << 16,   // an element of SVG or MathML, not of HTML
    kIntegration = 1 << 17,   // SVG or MathML whose content is HTML again
    kMathMl = 1 << 18,        // of MathML (else, with kInSvgOrMath, of SVG)
};

struct KindHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const std::unordered_map<std::string_view, std::uint32_t, KindHash, std::equal_to<>>& kinds() {
    static const auto table = [] {
        std::unordered_map<std::string_view, std::uint32_t, KindHash, std::equal_to<>> t;
        auto add = [&](std::initializer_list<std::string_view> names, std::uint32_t kind) {
            for (std::string_view n : names) t[n] |= kind;
        };
        add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
             "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"},
            kVoid);
        add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
             "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
             "details", "dialog", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption",
             "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
             "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
             "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes",
             "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "search",
             "section", "select", "source", "style", "summary", "table", "tbody", "td",
             "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr",
             "xmp", "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"},
            kSpecial);
        for (auto& [name, kind] : t)
            if ((kind & kSpecial) && name != "address" && name != "div" && name != "p")
                kind |= kStrict;
        // A frameset and a select too: a browser nests framesets and takes nothing else while
        // one is open (or, once the body has content, drops them), and takes little inside a
        // select: nothing they hold closes them here.
        add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
             "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc",
             "frameset", "select"},
            kScope);
        add({"applet", "marquee", "object", "template", "td", "th", "caption"}, kMarker);
        add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
             "tt", "u"},
            kFormatting);
        add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"},
            kRawText);
        add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
             "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
             "h4", "h5", "h6", "header", "hgroup", "hr", "listing", "main", "menu", "nav", "ol",
             "p", "plaintext", "pre", "search", "section", "summary", "ul", "xmp", "li", "dd",
             "dt"},
            kClosesP);
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
        add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"},
            kTablePart);
        add({"tbody", "thead", "tfoot"}, kSection);
        add({"table", "template"}, kTableScope);
        add({"svg", "math"}, kForeign);
        add({"html", "head", "body"}, kDocument);
        add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt",
             "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li",
             "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span",
             "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"},
            kBreakout);
        add({"applet", "marquee", "object", "button", "select", "xmp", "area", "br", "embed",
             "img", "keygen", "wbr", "input"},
            kReopens);
        return t;
    }();
    return table;
}

std::uint32_t kind_of(std::string_view name) {
    const auto& t = kinds();
    const auto it = t.find(name);
    return it == t.end() ? 0 : it->second;
}

// The elements the adoption agency may make for one misnested formatting end tag (its outer
// loop runs at most eight times, each making a copy).
constexpr std::size_t kAdoptionCopies = 8;

// The longest start of `s` at most `bytes` long that ends between two characters.
std::size_t at_character(std::string_view s, std::size_t bytes) {
    if (bytes >= s.size()) return s.size();
    std::size_t at = bytes;
    for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
         ++back)
        --at;
    return at;
}

bool blank_only(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f") == std::string_view::npos;
}

class TreeBounds {
  public:
    TreeBounds(std::string_view html, const HtmlBounds& bounds) : html_(html), bounds_(bounds) {
        out_.reserve(std::min(html.size(), bounds.bytes) + 64);
    }

    // The body as sent when it is within the bounds (unless `rebuilt_always`), else rebuilt.
    BoundedHtml run(bool rebuilt_always) {
        const std::size_t n = html_.size();
        std::size_t i = 0;
        while (i < n && !cut_) {
            const std::size_t lt = html_.find('<', i);
            const std::size_t text_end = lt == std::string_view::npos ? n : lt;
            if (text_end > i) text(html_.substr(i, text_end - i));
            if (lt == std::string_view::npos || cut_) break;
            const detail::Markup markup = detail::markup_at(html_, lt);
            if (markup.kind == detail::MarkupKind::Text) {
                text_lt();
                i = lt + 1;
            } else if (markup.kind == detail::MarkupKind::Comment) {
                i = markup.end;
            } else {
                const detail::HtmlTag tag = detail::read_tag(html_, lt);
                i = tag.closing ? end_tag(tag) : start_tag(tag);
            }
        }
        while (!stack_.empty()) close_top(false);
        const bool within = !simplified_ && max_depth_ <= bounds_.depth &&
                            elements_ <= bounds_.elements && html_.size() <= bounds_.bytes;
        if (within && !rebuilt_always) return {std::string(html_), false};
        return {std::move(out_), !within};
    }

  private:
    struct Open {
        std::string name;  // empty for formatting opened again
        std::uint32_t kind = 0;
        std::size_t weight = 1;    // elements of the browser's tree it stands for
        bool written = false;      // its start tag is in the rebuilt output
        std::size_t outside = 0;   // a marker's: the formatting waiting outside it
    };
    using Positions = std::vector<std::size_t>;  // 1-based places in stack_, lowest first

    static std::size_t top(const Positions& p) { return p.empty() ? 0 : p.back(); }
    std::size_t place_of(std::string_view name) const {
        const auto it = places_.find(name);
        return it == places_.end() ? 0 : top(it->second);
    }
    // The highest HTML element of that name: a table's rules see no SVG or MathML element of a
    // table part's name (an svg <tr> is no row of the table around it).
    std::size_t html_place_of(std::string_view name) const {
        const auto it = places_.find(name);
        if (it == places_.end()) return 0;
        for (auto p = it->second.rbegin(); p != it->second.rend(); ++p)
            if (!(stack_[*p - 1].kind & kInSvgOrMath)) return *p;
        return 0;
    }
    std::size_t scope_top() const { return top(scope_); }
    std::string_view top_name() const {
        return stack_.empty() ? std::string_view() : std::string_view(stack_.back().name);
    }
    // Content goes into SVG or MathML, and tags are read by its rules.
    bool in_svg_or_math() const {
        if (stack_.empty()) return false;
        const std::uint32_t k = stack_.back().kind;
        return (k & kInSvgOrMath) && !(k & kIntegration);
    }
    bool can_write() const {
        return !cut_ && written_depth_ < bounds_.depth && written_ < bounds_.elements;
    }

    // ---- the rebuilt output

    // Room for `piece` with the end tags of what is open (and `then` more): else the output
    // ends here.
    bool fits(std::size_t piece, std::size_t then = 0) {
        if (!cut_ && out_.size() + piece + then + closing_ <= bounds_.bytes) return true;
        cut_ = true;
        simplified_ = true;
        return false;
    }
    bool write(std::string_view piece) {
        if (!fits(piece.size())) return false;
        out_.append(piece);
        return true;
    }
    // The tag written anew: the name, each attribute with its value in double quotes, and the
    // "/>" only of an element without content (inside svg or math, it ends the element).
    static std::string start_text(const detail::HtmlTag* tag, std::string_view name,
                                  bool leaf = false) {
        std::string written = "<";
        written += name;
        if (tag) {
            for (const auto& a : tag->attrs) {
                written += ' ';
                written += a.name;
                if (!a.has_value) continue;
                written += "=\"";
                append_html_escaped(written, a.value, {.ampersand = false, .apostrophe = false});
                written += '"';
            }
            if (leaf && tag->self_closing) written += " /";
        }
        written += '>';
        return written;
    }
    // A start tag, with room left for its own end tag when it has one.
    bool write_start(const detail::HtmlTag* tag, std::string_view name, bool with_end) {
        const std::string start = start_text(tag, name, !with_end);
        if (!fits(start.size(), with_end ? name.size() + 3 : 0)) return false;
        out_ += start;
        if (with_end) closing_ += name.size() + 3;
        return true;
    }

    // ---- the browser's tree

    void count(std::size_t elements, std::size_t depth_then) {
        elements_ += elements;
        max_depth_ = std::max(max_depth_, depth_then);
    }

    // A new element: in the tree, and in the output while the bounds allow (and `may_write`:
    // an element the output leaves to its content without that being a simplification).
    void open(std::string name, std::uint32_t kind, const detail::HtmlTag* tag,
              bool may_write = true) {
        if (!may_write) {
            unwritten(kind & kFormatting, 1);
            return;
        }
        Open e;
        if (can_write()) e.written = write_start(tag, name, true);
        if (!e.written) simplified_ = true;
        e.kind = kind;
        if (kind & kMarker) {
            e.outside = formatting_waiting_;
            formatting_waiting_ = 0;
        }
        e.name = std::move(name);
        stack_.push_back(std::move(e));
        const std::size_t place = stack_.size();
        const Open& top_entry = stack_.back();
        places_[top_entry.name].push_back(place);
        named_.push_back(place);
        if (kind & kScope) scope_.push_back(place);
        if (kind & kSpecial) special_.push_back(place);
        if (kind & kStrict) strict_.push_back(place);
        if (kind & kMarker) markers_.push_back(place);
        if (kind & kTableScope) table_scope_.push_back(place);
        if (!(kind & kInSvgOrMath)) html_places_.push_back(place);
        if (top_entry.written) {
            ++written_;
            ++written_depth_;
        }
        depth_ += 1;
        count(1, depth_);
    }

    // An element without content.
    void leaf(const detail::HtmlTag& tag) {
        if (can_write() && write_start(&tag, tag.name, false))
            ++written_;
        else
            simplified_ = true;
        count(1, depth_ + 1);
    }

    void close_top(bool by_its_end_tag) {
        Open e = std::move(stack_.back());
        stack_.pop_back();
        if (!e.name.empty()) {
            auto it = places_.find(std::string_view(e.name));
            it->second.pop_back();
            named_.pop_back();
        }
        if (e.kind & kScope) scope_.pop_back();
        if (e.kind & kSpecial) special_.pop_back();
        if (e.kind & kStrict) strict_.pop_back();
        if (e.kind & kMarker) markers_.pop_back();
        if (e.kind & kTableScope) table_scope_.pop_back();
        if (!(e.kind & kInSvgOrMath)) html_places_.pop_back();
        depth_ -= e.weight;
        if (e.written) {
            --written_depth_;
            closing_ -= e.name.size() + 3;
            // Room for it was kept: written past a cut too, so the output stays whole.
            out_ += "</";
            out_ += e.name;
            out_ += '>';
        }
        if ((e.kind & kFormatting) && !by_its_end_tag) formatting_waiting_ += e.weight;
        if (e.kind & kMarker) formatting_waiting_ = e.outside;
    }

    // Closes the element at `place` and every one above it.
    void close_to(std::size_t place, bool by_its_end_tag) {
        while (stack_.size() > place) close_top(false);
        if (stack_.size() == place && place > 0) close_top(by_its_end_tag);
    }
    void close_above(std::size_t place) {
        while (stack_.size() > place) close_top(false);
    }

    // Elements of the browser's tree that the output leaves to their content: counted, but
    // with no name or kind by which a tag after them would close them or stop at them. The
    // output read again has no such element: a list item or paragraph one kept open here would
    // there be closed by the next, and the body read as another tree.
    void unwritten(std::uint32_t kind, std::size_t weight) {
        Open e;
        e.kind = kind;
        e.weight = weight;
        depth_ += weight;
        count(weight, depth_);
        stack_.push_back(std::move(e));
        html_places_.push_back(stack_.size());
    }

    // Formatting closed by another element's end is opened again where content next goes (the
    // elements are the browser's alone: the rebuilt output closed them for good). Not inside
    // svg or math, whose text a browser puts where it is.
    void reopen_formatting() {
        if (formatting_waiting_ == 0 || in_svg_or_math()) return;
        const std::size_t weight = formatting_waiting_;
        formatting_waiting_ = 0;
        unwritten(kFormatting, weight);
    }
    // The element below those the output leaves out: what the output read again has open.
    std::string_view written_top_name() const {
        return named_.empty() ? std::string_view() : std::string_view(stack_[named_.back() - 1].name);
    }

    void close_p_in_button_scope() {
        const std::size_t p = place_of("p");
        if (p > std::max(scope_top(), place_of("button"))) close_to(p, false);
    }

    // A misnested formatting end tag, as the adoption agency takes it.
    void formatting_end(std::string_view name) {
        // (One not open may still wait to be opened again: a browser forgets it only when it
        // knows which, and the count here does not.)
        const std::size_t at = place_of(name);
        if (at == 0) return;
        if (at <= top(markers_) || at <= scope_top()) return;
        if (top(special_) > at) {
            // A block inside it is moved into copies of it: the tree as deep, more elements.
            count(kAdoptionCopies, depth_);
            return;
        }
        close_to(at, true);
    }

    // ---- what the body holds

    void text(std::string_view t) {
        const std::string_view under = top_name();
        const bool table_text = under == "table" || under == "tbody" || under == "thead" ||
                                under == "tfoot" || under == "tr";
        if (!(table_text && blank_only(t))) reopen_formatting();
        if (cut_) return;
        if (out_.size() + t.size() + closing_ > bounds_.bytes) {
            const std::size_t used = out_.size() + closing_;
            const std::size_t keep = at_character(t, bounds_.bytes > used ? bounds_.bytes - used : 0);
            out_.append(t.substr(0, keep));
            cut_ = true;
            simplified_ = true;
            return;
        }
        out_.append(t);
    }
    void text_lt() {
        reopen_formatting();
        write("&lt;");
    }

    // Past the start tag; returns where reading goes on.
    std::size_t start_tag(const detail::HtmlTag& tag) {
        const std::string& name = tag.name;
        const std::uint32_t kind = kind_of(name);
        if (in_svg_or_math()) {
            const bool breakout =
                (kind & kBreakout) ||
                (name == "font" &&
                 std::any_of(tag.attrs.begin(), tag.attrs.end(), [](const detail::HtmlAttr& a) {
                     return a.name == "color" || a.name == "face" || a.name == "size";
                 }));
            if (!breakout) {
                svg_or_math_element(tag);
                return tag.end;
            }
            while (in_svg_or_math()) close_top(false);
        }
        if (kind & kDocument) {
            // The document's own html, head and body: their attributes (a body's colours) are
            // kept by the browser on the one it has.
            if (name != "frameset" && name != "frame" && can_write())
                write_start(&tag, name, false);
            return tag.end;
        }
        if ((kind & kTablePart) || name == "table") {
            table_start(tag, kind);
            return tag.end;
        }
        if (kind & kClosesP) close_p_in_button_scope();
        // A heading or option that a browser puts inside formatting it opened again would, as
        // written, close the heading or option below that formatting when the output is read:
        // it is its content alone there.
        bool alone = false;
        if (kind & kHeading) {
            if (kind_of(top_name()) & kHeading)
                close_top(false);
            else
                alone = (kind_of(written_top_name()) & kHeading) != 0;
        }
        if (name == "li") {
            const std::size_t li = place_of("li");
            if (li > 0 && li == top(strict_)) close_to(li, false);
        } else if (name == "dd" || name == "dt") {
            const std::size_t item = std::max(place_of("dd"), place_of("dt"));
            if (item > 0 && item == top(strict_)) close_to(item, false);
        } else if (name == "a") {
            if (place_of("a") > top(markers_)) formatting_end("a");
        } else if (name == "nobr") {
            if (place_of("nobr") > scope_top()) formatting_end("nobr");
        } else if (name == "button") {
            const std::size_t button = place_of("button");
            if (button > scope_top()) close_to(button, false);
        } else if (name == "select") {
            // A select inside a select ends it and is itself dropped.
            if (const std::size_t select = place_of("select"); select > 0 && select >= scope_top()) {
                close_to(select, false);
                return tag.end;
            }
        } else if (name == "option" || name == "optgroup") {
            if (top_name() == "option")
                close_top(false);
            else
                alone = written_top_name() == "option";
        } else if (name == "input" || name == "keygen" || name == "textarea") {
            // These end a select they are in (not one around a template they are in).
            if (const std::size_t select = place_of("select"); select > 0 && select >= scope_top())
                close_to(select, false);
        }
        // Content that goes where formatting closed by another's end is opened again first;
        // blocks, list items, headings and a table's parts do not (their text will).
        if (!(kind & kSpecial) || (kind & kReopens)) reopen_formatting();
        if (kind & kForeign) {
            svg_or_math_element(tag);
            return tag.end;
        }
        if (kind & kVoid) {
            leaf(tag);
            return tag.end;
        }
        if (kind & kRawText) return raw_text(tag);
        // A link inside a link (one a block inside the first kept open) is its content alone in
        // the output: written, a browser would end the first again and copy what is between.
        const bool nested = (name == "a" && place_of("a") > top(markers_)) ||
                            (name == "nobr" && place_of("nobr") > scope_top());
        // After a <plaintext> a browser reads the rest as text, unless where it is dropped it
        // (inside a select, a column group...): read as markup here, what a browser would build
        // is never underrated, and it is its content alone in the output. So is a frameset,
        // which a browser drops once the body has content and which shows nothing here.
        const bool left_out = name == "plaintext" || name == "frameset";
        open(name, kind, &tag, !nested && !left_out && !alone);
        return tag.end;
    }

    // An element of SVG or MathML: one closed by "/>" has no content; some hold HTML again.
    // It belongs to the language of the element it is in, or starts SVG or MathML.
    void svg_or_math_element(const detail::HtmlTag& tag) {
        if (tag.self_closing) {
            leaf(tag);
            return;
        }
        const bool math = in_svg_or_math() ? (stack_.back().kind & kMathMl) != 0
                                           : tag.name == "math";
        static constexpr std::string_view kHtmlInSvg[] = {"foreignobject", "desc", "title"};
        static constexpr std::string_view kHtmlInMath[] = {"mi", "mo", "mn", "ms", "mtext"};
        auto among = [&](const auto& names) {
            return std::find(std::begin(names), std::end(names), tag.name) != std::end(names);
        };
        std::uint32_t kind = kInSvgOrMath | (math ? kMathMl : 0);
        if (math ? among(kHtmlInMath) : among(kHtmlInSvg))
            kind |= kIntegration | kScope | kSpecial | kStrict;
        open(tag.name, kind, &tag);
    }

    // A script, style, title or other element whose content is text up to its own end tag:
    // written whole, or left out with its content (a style cut in two would style what
    // follows it).
    std::size_t raw_text(const detail::HtmlTag& tag) {
        const std::size_t close = detail::find_end_tag(html_, tag.end, tag.name, true);
        const std::size_t content_end = close == std::string_view::npos ? html_.size() : close;
        const std::size_t after =
            close == std::string_view::npos ? html_.size() : detail::read_tag(html_, close).end;
        count(1, depth_ + 1);
        if (!can_write()) {
            simplified_ = true;
            return after;
        }
        std::string whole = start_text(&tag, tag.name);
        whole += html_.substr(tag.end, content_end - tag.end);
        whole += "</" + tag.name + ">";
        if (write(whole)) ++written_;
        return after;
    }

    void table_start(const detail::HtmlTag& tag, std::uint32_t kind) {
        const std::string& name = tag.name;
        const std::size_t table = html_place_of("table");
        const std::size_t cell = std::max(html_place_of("td"), html_place_of("th"));
        const std::size_t caption = html_place_of("caption");
        // Inside a template the parts go where they are, and tables nest. (Inside a frameset a
        // browser drops them all; the output has no frameset, and they are read as without.)
        const std::size_t apart = html_place_of("template");
        const bool in_cell = cell > table || caption > table || apart > table;
        if (name == "table") {
            // A table straight inside a table ends the first.
            if (table > 0 && !in_cell)
                close_to(table, true);
            else
                close_p_in_button_scope();
            open(name, kind_of(name), &tag);
            return;
        }
        if (apart > table) {
            if (name == "col")
                leaf(tag);
            else
                open(name, kind, &tag);
            return;
        }
        // A table's part outside any table is dropped.
        if (table == 0) return;
        if (cell > table)
            close_to(cell, false);
        else if (caption > table)
            close_to(caption, false);
        if (name == "col" && top_name() == "colgroup") {
            leaf(tag);
            return;
        }
        if (name == "caption" || name == "colgroup" || name == "col" || (kind & kSection)) {
            close_above(table);
            if (name == "col") {
                // Columns go into a group, implied when there is none.
                open("colgroup", kind_of("colgroup"), nullptr);
                leaf(tag);
                return;
            }
            open(name, kind, &tag);
            return;
        }
        const std::size_t section =
            std::max({html_place_of("tbody"), html_place_of("thead"), html_place_of("tfoot")});
        const std::size_t row = html_place_of("tr");
        if (name == "tr") {
            if (section > table) {
                close_above(section);
            } else {
                close_above(table);
                open("tbody", kind_of("tbody"), nullptr);
            }
            open(name, kind, &tag);
            return;
        }
        // td, th
        if (row > table) {
            close_above(row);
        } else {
            if (section > table) {
                close_above(section);
            } else {
                close_above(table);
                open("tbody", kind_of("tbody"), nullptr);
            }
            open("tr", kind_of("tr"), nullptr);
        }
        open(name, kind, &tag);
    }

    // Past the end tag.
    std::size_t end_tag(const detail::HtmlTag& tag) {
        const std::string& name = tag.name;
        const std::uint32_t kind = kind_of(name);
        if (in_svg_or_math()) {
            if (name == "br" || name == "p") {
                while (in_svg_or_math()) close_top(false);
            } else if (const std::size_t at = place_of(name); at > top(html_places_)) {
                // The SVG or MathML element of that name above every HTML one.
                close_to(at, true);
                return tag.end;
            }
        }
        if (kind & kDocument) return tag.end;
        if (name == "br") {
            // Read as <br>.
            reopen_formatting();
            detail::HtmlTag br;
            br.name = "br";
            leaf(br);
            return tag.end;
        }
        if (name == "p") {
            const std::size_t p = place_of("p");
            if (p > std::max(scope_top(), place_of("button"))) {
                close_to(p, true);
            } else {
                // A </p> with no <p> open is an empty paragraph.
                detail::HtmlTag empty;
                empty.name = "p";
                if (can_write() && write(std::string_view("<p></p>")))
                    ++written_;
                else
                    simplified_ = true;
                count(1, depth_ + 1);
            }
            return tag.end;
        }
        if (name == "li") {
            const std::size_t li = place_of("li");
            if (li > std::max({scope_top(), place_of("ol"), place_of("ul")})) close_to(li, true);
            return tag.end;
        }
        if (kind & kHeading) {
            const std::size_t heading =
                std::max({place_of("h1"), place_of("h2"), place_of("h3"), place_of("h4"),
                          place_of("h5"), place_of("h6")});
            if (heading > scope_top()) close_to(heading, true);
            return tag.end;
        }
        if ((kind & kTablePart) || name == "table") {
            // In table scope: no table or template above it.
            const std::size_t at = place_of(name);
            if (name == "col") return tag.end;
            if (name == "table" ? at > place_of("template")
                                : at > std::max(place_of("table"), place_of("template")))
                close_to(at, true);
            return tag.end;
        }
        if (kind & kFormatting) {
            formatting_end(name);
            return tag.end;
        }
        const std::size_t at = place_of(name);
        if (kind & kSpecial) {
            // In scope: no boundary above it (it may be one itself).
            if (at > 0 && at >= scope_top()) close_to(at, true);
        } else if (at > top(special_)) {
            // Any other element: closed unless a special one is open inside it.
            close_to(at, true);
        }
        return tag.end;
    }

    std::string_view html_;
    HtmlBounds bounds_;
    std::string out_;
    bool simplified_ = false;
    bool cut_ = false;

    std::vector<Open> stack_;
    std::unordered_map<std::string, Positions, KindHash, std::equal_to<>> places_;
    Positions scope_, special_, strict_, markers_, table_scope_;
    Positions html_places_;              // HTML elements (not SVG or MathML)
    Positions named_;                    // elements the output may hold (not left to content)
    std::size_t depth_ = 0;              // the browser's elements open (weights summed)
    std::size_t max_depth_ = 0;
    std::size_t elements_ = 0;           // the browser's elements made
    std::size_t written_ = 0;            // elements in the output
    std::size_t written_depth_ = 0;      // written elements open
    std::size_t formatting_waiting_ = 0; // closed by another's end, to be opened again
    std::size_t closing_ = 0;            // bytes of the end tags the written open elements need
};

}  // namespace

BoundedHtml bound_mail_html(std::string_view html, const HtmlBounds& bounds) {
    return TreeBounds(html, bounds).run(false);
}

std::string rebuild_mail_html(std::string_view html, const HtmlBounds& bounds) {
    return TreeBounds(html, bounds).run(true).html;
}

BoundedText bound_mail_text(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return {std::string(text), false};
    std::size_t keep = at_character(text, bytes);
    const std::size_t line_end = text.rfind('\n', keep == 0 ? 0 : keep - 1);
    if (line_end != std::string_view::npos && line_end + 1 >= keep - keep / 4) keep = line_end + 1;
    return {std::string(text.substr(0, keep)), true};
}

BoundedBody bound_mail_body(const std::optional<std::string>& text,
                            const std::optional<std::string>& html, const HtmlBounds& bounds) {
    BoundedBody shown;
    bool text_cut = false;
    if (text) {
        BoundedText kept = bound_mail_text(*text, bounds.bytes);
        shown.text = std::move(kept.text);
        text_cut = kept.cut;
    }
    if (!html) {
        shown.simplified = text_cut;
    } else if (text && is_text_rendering(*html, *text)) {
        shown.html = text_cut ? text_to_html(*shown.text) : *html;
        shown.simplified = text_cut;
    } else {
        BoundedHtml bounded = bound_mail_html(*html, bounds);
        shown.html = std::move(bounded.html);
        shown.simplified = bounded.simplified;
    }
    return shown;
}

}  // namespace wf::mime
