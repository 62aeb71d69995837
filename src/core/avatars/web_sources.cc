/*
 * Builds and checks the text that avatar lookups work with: a Gravatar picture address, the
 * registrable domain behind a mail domain, the logo link in a BIMI record, and an SVG logo reduced
 * to plain drawing. Nothing here makes a request; text comes in and text, or nothing, goes out.
 * The public functions do not depend on each other and can be called in any order. What they share
 * is the suffix list and the two tables of allowed names, each built on first use and only read
 * afterwards.
 */
#include <libpsl.h>
#include <openssl/evp.h>

#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "core/avatars/avatars.h"
#include "core/avatars/digest.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::core::avatars {

namespace detail {

// Writes each digest byte as two lowercase hex digits, high half first: byte 0x4F gives "4" and
// then "f". An MD5 digest has 16 bytes, so the text is 32 characters long.
std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

std::string normalise_address(std::string_view email) {
    return to_lower_unicode(trim_unicode_whitespace(email));
}

}  // namespace detail

std::string gravatar_url(std::string_view base, std::string_view email) {
    return std::string(base) + "/avatar/" + detail::md5_hex(detail::normalise_address(email)) +
           "?s=40&d=404";
}

namespace {

// The list installed with the system (Debian's publicsuffix), else the one built into libpsl.
const psl_ctx_t* suffix_list() {
    // Loaded once, on the first call, and kept for the life of the process; callers borrow the
    // pointer and must not free it. It can still be null when libpsl has no built-in list, which
    // base_domain checks for.
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return psl;
}

}  // namespace

// Finds the part of a domain that its owner registered: "Mail.Example.co.uk." is lowercased, loses
// its final dot and gives "example.co.uk". When there is no such part, as for "co.uk" itself, or
// no list, the input comes back exactly as given, with its case and final dot.
std::string base_domain(std::string_view domain) {
    std::string lower = to_lower_unicode(domain);
    bool trailing_dot = !lower.empty() && lower.back() == '.';
    if (trailing_dot) lower.pop_back();
    const psl_ctx_t* psl = suffix_list();
    if (!psl || lower.empty()) return std::string(domain);
    // The result points into the buffer of lower, so it has to be copied into a string before this
    // function returns.
    const char* registrable = psl_registrable_domain(psl, lower.c_str());
    if (!registrable) return std::string(domain);
    return std::string(registrable);
}

std::optional<std::string> parse_bimi_record(std::string_view txt) {
    bool versioned = false;
    std::optional<std::string> logo;
    std::size_t start = 0;
    // After a final semicolon start equals the size, which substr still accepts; the last part is
    // then empty and the loop ends at the break.
    while (start <= txt.size()) {
        std::size_t end = txt.find(';', start);
        std::string_view part = trim_unicode_whitespace(txt.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (std::size_t eq = part.find('='); eq != std::string_view::npos) {
            std::string_view tag = trim_unicode_whitespace(part.substr(0, eq));
            std::string_view value = trim_unicode_whitespace(part.substr(eq + 1));
            if (tag == "v" && value == "BIMI1") versioned = true;
            // The prefix alone has 8 characters, so a longer value has something after it. The
            // first usable link wins, and an unusable one does not stop a later tag from being
            // taken.
            if (tag == "l" && !logo && value.size() > 8 && starts_with(value, "https://"))
                logo = std::string(value);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!versioned) return std::nullopt;
    return logo;
}

namespace {

// SVG drawing elements that carry no script, no foreign content and no outside reference.
const std::set<std::string_view>& allowed_elements() {
    // Names are compared with their case, as XML does, so "lineargradient" would not match. An
    // element missing here is removed with everything inside it.
    static const std::set<std::string_view> names = {
        "svg",  "g",        "path",           "rect",           "circle", "ellipse",
        "line", "polyline", "polygon",        "text",           "tspan",  "title",
        "desc", "defs",     "linearGradient", "radialGradient", "stop",   "clipPath",
        "mask", "use",      "symbol"};
    return names;
}

// Attributes that may stay, provided attribute_allowed also accepts their value. Event handlers
// such as onclick and the style attribute are not listed and are therefore dropped. A prefix is
// compared as plain text: "xlink:href" matches only when written that way.
const std::set<std::string_view>& allowed_attributes() {
    static const std::set<std::string_view> names = {"id",
                                                     "x",
                                                     "y",
                                                     "x1",
                                                     "y1",
                                                     "x2",
                                                     "y2",
                                                     "cx",
                                                     "cy",
                                                     "r",
                                                     "rx",
                                                     "ry",
                                                     "fx",
                                                     "fy",
                                                     "dx",
                                                     "dy",
                                                     "d",
                                                     "width",
                                                     "height",
                                                     "viewBox",
                                                     "points",
                                                     "transform",
                                                     "fill",
                                                     "fill-opacity",
                                                     "fill-rule",
                                                     "stroke",
                                                     "stroke-width",
                                                     "stroke-linecap",
                                                     "stroke-linejoin",
                                                     "stroke-miterlimit",
                                                     "stroke-dasharray",
                                                     "stroke-dashoffset",
                                                     "stroke-opacity",
                                                     "opacity",
                                                     "offset",
                                                     "stop-color",
                                                     "stop-opacity",
                                                     "gradientUnits",
                                                     "gradientTransform",
                                                     "spreadMethod",
                                                     "clip-path",
                                                     "clip-rule",
                                                     "mask",
                                                     "font-family",
                                                     "font-size",
                                                     "font-weight",
                                                     "font-style",
                                                     "text-anchor",
                                                     "letter-spacing",
                                                     "version",
                                                     "baseProfile",
                                                     "preserveAspectRatio",
                                                     "xmlns",
                                                     "xmlns:xlink",
                                                     "href",
                                                     "xlink:href",
                                                     "xml:space",
                                                     "color",
                                                     "display",
                                                     "visibility"};
    return names;
}

// A value that refers elsewhere: url(...) is allowed only to a fragment of this document.
bool refers_outside(std::string_view value) {
    std::string lower = lower_ascii(value);
    std::size_t at = 0;
    while ((at = lower.find("url(", at)) != std::string::npos) {
        std::size_t i = at + 4;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\'' || lower[i] == '"')) ++i;
        if (i >= lower.size() || lower[i] != '#') return true;
        at = i;
    }
    return lower.find("javascript:") != std::string::npos ||
           lower.find("expression(") != std::string::npos;
}

bool attribute_allowed(std::string_view name, std::string_view value) {
    if (allowed_attributes().count(name) == 0 || refers_outside(value)) return false;
    if (name == "href" || name == "xlink:href") return !value.empty() && value.front() == '#';
    return true;
}

// Walks the tree with a stack of its own (outside input decides the depth).
void clean(pugi::xml_node top) {
    std::vector<pugi::xml_node> pending{top};
    while (!pending.empty()) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        for (pugi::xml_node child = node.first_child(); child;) {
            // The next sibling is read before the child may be removed, since a removed node no
            // longer leads to it. The attribute loop does the same.
            pugi::xml_node next = child.next_sibling();
            bool element = child.type() == pugi::node_element;
            // Only ordinary text and listed elements stay. CDATA sections have a node type of
            // their own and are dropped.
            bool keep = child.type() == pugi::node_pcdata ||
                        (element && allowed_elements().count(child.name()) > 0);
            if (!keep) {
                node.remove_child(child);
            } else if (element) {
                for (pugi::xml_attribute a = child.first_attribute(); a;) {
                    pugi::xml_attribute next_attr = a.next_attribute();
                    if (!attribute_allowed(a.name(), a.value())) child.remove_attribute(a);
                    a = next_attr;
                }
                pending.push_back(child);
            }
            child = next;
        }
    }
}

}  // namespace

// Parses the picture, keeps only its svg element, filters that and writes the tree out again, so
// the result is new text and not a cut-up copy of the input. Text that does not parse, or whose
// first element is not exactly "svg", gives none.
std::optional<std::string> sanitize_svg(std::string_view svg) {
    pugi::xml_document doc;
    // No DOCTYPE and no entity expansion beyond XML's own five.
    pugi::xml_parse_result parsed =
        doc.load_buffer(svg.data(), svg.size(), pugi::parse_default & ~pugi::parse_doctype);
    if (!parsed) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    if (!root || std::string_view(root.name()) != "svg") return std::nullopt;
    // The parser accepts several top-level elements, and clean would keep a second svg because its
    // name is allowed. Removing all but the root leaves a single picture.
    for (pugi::xml_node n = doc.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (n != root) doc.remove_child(n);
        n = next;
    }
    clean(doc);
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, which could change how text elements look.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

}  // namespace wf::core::avatars
