/*
 * Copies a text byte by byte between quotes, spelling out what would be invisible or would end the
 * quoted form early.
 */
#include "util/debug_text.h"

namespace wf {

std::string debug_quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // Only the quote in use is escaped: between single quotes a double quote passes as
                // it is.
                if (c == quote) {
                    out += '\\';
                    out += c;
                } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    auto u = static_cast<unsigned char>(c);
                    out += "\\u{";
                    if (u >= 0x10) out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                    out += '}';
                } else {
                    // Bytes from 0x80 up arrive here too, so UTF-8 sequences stay whole.
                    out += c;
                }
        }
    }
    out += quote;
    return out;
}

}  // namespace wf
