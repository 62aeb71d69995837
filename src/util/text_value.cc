/*
 * Escapes in one pass over the bytes; those of multi-byte UTF-8 characters match none of the cases
 * and are copied unchanged.
 */
#include "util/text_value.h"

namespace wf {

std::string escape_text_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            case '\r':
                // Steps over the LF of a CRLF pair, so that the pair gives one escape and not two.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace wf
