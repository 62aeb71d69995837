/*
 * Replaces markup characters by references in one pass, appending to the caller's string.
 */
#include "util/html_escape.h"

namespace wf {

void append_html_escaped(std::string& out, std::string_view text, HtmlEscapes escapes) {
    // Room for the text without escapes; the string grows further when references are added.
    out.reserve(out.size() + text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                // Given "&lt;", the flag decides between "&amp;lt;" and leaving the reference as
                // it stands.
                out += escapes.ampersand ? "&amp;" : "&";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += escapes.apostrophe ? "&#39;" : "'";
                break;
            default:
                out += c;
        }
    }
}

std::string html_escaped(std::string_view text, HtmlEscapes escapes) {
    std::string out;
    append_html_escaped(out, text, escapes);
    return out;
}

}  // namespace wf
