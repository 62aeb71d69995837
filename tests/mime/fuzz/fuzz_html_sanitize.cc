// The mail HTML sanitiser against a reading of its output as a browser's tokenizer reads it
// (character references decoded, CR read as LF, names lower-cased): no script or other acting
// element, no event-handler attribute, no script or scripted data: address, no srcset, and no
// style that would fetch from outside may survive.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../../fuzz/fuzz_support.h"
#include "mime/detail/html_entities.h"
#include "mime/html_sanitize.h"

namespace {

using wf::fuzz::require;

// Feeds arbitrary bytes to the sanitiser and judges its output by reading it again with a small
// tokenizer written here. start_tags turns the output into Tag records, and check walks them. Tag
// and attribute names are lower-cased there and references in values decoded, so check can compare
// with plain lower-case words. Addresses pass through url_as_parsed and style text through
// css_plain before they are searched, so disguised spellings are compared in their resolved form.
// The entry point does this twice, the second time on the sanitiser's own output.
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // values decoded
};

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// CR is left out because start_tags has already turned it into LF; css_plain, which works on
// decoded values, tests for it separately.
bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
// Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so 'B' gives 11. Any other character gives -1,
// which ends the digit loop in css_plain.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The start tags of a document, read by the HTML tokenizer's rules for tags, comments and
// attribute values. Text of raw-text elements is read as markup too: that only sees more tags.
std::vector<Tag> start_tags(std::string_view input) {
    std::string html;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            html += '\n';
            // CR LF counts as one line end: the LF is skipped here, or "\r\n" would come out as
            // two.
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            html += input[i];
        }
    }
    std::vector<Tag> tags;
    const std::size_t n = html.size();
    std::size_t i = 0;
    // Moves i past the next `end`, or to the end of the input when there is none, which ends the
    // main loop.
    auto skip_to = [&](std::string_view end) {
        const auto at = html.find(end, i);
        i = at == std::string::npos ? n : at + end.size();
    };
    while (i < n) {
        if (html[i] != '<' || i + 1 >= n) {
            ++i;
            continue;
        }
        ++i;
        if (html.compare(i, 3, "!--") == 0) {
            i += 3;
            // "<!-->" and "<!--->" are complete, empty comments. Without these two branches the
            // search below would run on to a later "-->" and hide the tags between, such as the
            // script in "<!--><script>".
            if (i < n && html[i] == '>') {
                ++i;
            } else if (html.compare(i, 2, "->") == 0) {
                i += 2;
            } else {
                // Ends at "-->" or "--!>", whichever comes first.
                const auto a = html.find("-->", i), b = html.find("--!>", i);
                // npos is the largest value, so min picks the terminator that was found. When it
                // equals a the terminator is three characters long, otherwise four.
                const auto end = std::min(a, b);
                i = end == std::string::npos ? n : end + (end == a ? 3 : 4);
            }
            continue;
        }
        if (html[i] == '!' || html[i] == '?') {
            skip_to(">");
            continue;
        }
        // End tags go through the same attribute loop as start tags, so a '>' in a quoted value
        // does not end them early; they are left out only when the tag is stored. "</>" yields
        // nothing, and "</" before a non-letter is skipped through the next '>' like a comment.
        bool end_tag = html[i] == '/';
        if (end_tag) {
            ++i;
            if (i < n && html[i] == '>') {
                ++i;
                continue;
            }
            if (i < n && !is_alpha(html[i])) {
                skip_to(">");
                continue;
            }
        }
        if (i >= n || !is_alpha(html[i])) continue;  // a '<' read as text
        Tag tag;
        while (i < n && !is_space(html[i]) && html[i] != '/' && html[i] != '>')
            tag.name += lower(html[i++]);
        // Set only by a closing '>', so running out of input anywhere in the loop leaves the tag
        // unrecorded.
        bool complete = false;
        while (i < n) {
            const char c = html[i];
            if (is_space(c) || c == '/') {
                ++i;
                continue;
            }
            if (c == '>') {
                ++i;
                complete = true;
                break;
            }
            // The first character is taken whatever it is, even '=' or a quote, so each round
            // moves forward: "<a =b>" has an attribute named "=b".
            std::string name(1, lower(c));
            ++i;
            while (i < n && !is_space(html[i]) && html[i] != '/' && html[i] != '>' &&
                   html[i] != '=')
                name += lower(html[i++]);
            while (i < n && is_space(html[i])) ++i;
            std::string raw;
            if (i < n && html[i] == '=') {
                ++i;
                while (i < n && is_space(html[i])) ++i;
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    const char quote = html[i++];
                    const auto close = html.find(quote, i);
                    // With no closing quote the rest of the input belongs to the value; the break
                    // leaves `complete` false and the tag is dropped.
                    if (close == std::string::npos) {
                        i = n;
                        break;
                    }
                    raw = html.substr(i, close - i);
                    i = close + 1;
                } else {
                    while (i < n && !is_space(html[i]) && html[i] != '>') raw += html[i++];
                }
            }
            // Repeated attributes are all kept, although a browser uses the first, so check sees
            // each of them.
            tag.attributes.emplace_back(name, wf::mime::detail::decode_character_references(
                                                  raw, wf::mime::detail::RefContext::attribute));
        }
        // A tag that the end of the input cuts off is dropped by the tokenizer.
        if (complete && !end_tag) tags.push_back(std::move(tag));
    }
    return tags;
}

// The address as the URL parser reads it: C0 controls and spaces trimmed, tabs and newlines
// removed, the scheme lower-cased.
std::string url_as_parsed(std::string_view value) {
    // The casts to unsigned char keep bytes from 0x80 up from comparing as negative and being
    // trimmed. " Java\tScript:x" comes out as "javascript:x".
    std::size_t b = 0, e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    std::string out;
    for (char c : value.substr(b, e - b))
        if (c != '\t' && c != '\n' && c != '\r') out += lower(c);
    return out;
}

bool scripted_address(std::string_view value) {
    const std::string url = url_as_parsed(value);
    for (std::string_view scheme : {"javascript:", "vbscript:", "livescript:"})
        if (url.starts_with(scheme)) return true;
    if (!url.starts_with("data:")) return false;
    // The media type lies between "data:" (five characters) and the first ';' or ','; with
    // neither, it is the rest. "data:image/svg+xml;base64,..." gives "image/svg+xml", which
    // matches "xml", while "image/png" matches nothing.
    const std::string type = url.substr(5, url.find_first_of(";,") - 5);
    for (std::string_view word : {"html", "xml", "svg", "script"})
        if (type.find(word) != std::string::npos) return true;
    return false;
}

// Style text with comments out and escapes resolved to ASCII (others to '?'), lower-cased.
std::string css_plain(std::string_view css) {
    std::string out;
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css.substr(i, 2) == "/*") {
            const auto end = css.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
        } else if (css[i] == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1;
            unsigned code = 0;
            // Takes at most six hex digits, from i + 1 through i + 6, which cannot overflow
            // `code`. In "\75rl(" the digits end at 'r', 0x75 is 'u', and the result is "url(".
            for (int digit; j < css.size() && j < i + 7 && (digit = hex_value(css[j])) >= 0; ++j)
                code = code * 16 + static_cast<unsigned>(digit);
            if (j == i + 1) {
                out += lower(css[j]);
                i = j;
            } else {
                // One white space character after a hex escape belongs to the escape, so "\75 rl("
                // is "url(" too.
                if (j < css.size() && (is_space(css[j]) || css[j] == '\r')) ++j;
                // '?' occurs in none of the words searched for, so an unresolved character cannot
                // complete a match.
                out += code > 0 && code < 0x80 ? lower(static_cast<char>(code)) : '?';
                i = j - 1;
            }
        } else {
            out += lower(css[i]);
        }
    }
    return out;
}

bool style_fetches(std::string_view value) {
    const std::string css = css_plain(value);
    for (std::string_view word : {"image-set(", "image(", "@import", "expression(", "javascript:"})
        if (css.find(word) != std::string::npos) return true;
    // Each url( is looked at, since a harmless first one may be followed by another. After blanks
    // and quotes, only cid: and data: addresses that scripted_address accepts as unscripted pass;
    // anything else counts as a fetch, even a relative address or an empty "url()".
    for (auto at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 1)) {
        std::string_view rest = std::string_view(css).substr(at + 4);
        while (!rest.empty() &&
               (static_cast<unsigned char>(rest[0]) <= 0x20 || rest[0] == '"' || rest[0] == '\''))
            rest.remove_prefix(1);
        if (!rest.starts_with("cid:") && !(rest.starts_with("data:") && !scripted_address(rest)))
            return true;
    }
    return false;
}

// Element names are compared whole, event handlers by the prefix "on". A style element is refused
// outright, while a style attribute may stay if style_fetches finds nothing in it.
void check(const std::string& sanitized) {
    static const std::vector<std::string_view> kActing = {
        "script", "style", "iframe", "frame", "frameset", "object",  "applet",   "embed",
        "form",   "meta",  "link",   "base",  "set",      "animate", "noscript", "template"};
    static const std::vector<std::string_view> kAddresses = {
        "href",       "src",    "action", "formaction", "xlink:href",
        "background", "dynsrc", "lowsrc", "poster",     "data"};
    for (const Tag& tag : start_tags(sanitized)) {
        for (std::string_view acting : kActing)
            require(tag.name != acting, "no element that acts or fetches survives");
        for (const auto& [name, value] : tag.attributes) {
            require(!name.starts_with("on"), "no event-handler attribute survives");
            require(name != "srcset" && name != "srcdoc", "no srcset or srcdoc survives");
            for (std::string_view address : kAddresses)
                if (name == address)
                    require(!scripted_address(value), "no script or scripted data: address");
            if (name == "style") require(!style_fetches(value), "no style fetches from outside");
        }
    }
}

}  // namespace

// The second pass must meet the same rules as the first; the two outputs are not compared with
// each other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sanitized = wf::mime::sanitize_mail_html(wf::fuzz::as_text(data, size));
    check(sanitized);
    // Sanitising what is already clean changes nothing a browser would act on.
    check(wf::mime::sanitize_mail_html(sanitized));
    return 0;
}
