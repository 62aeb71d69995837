/*
 * Encodes text for form bodies and queries by appending to a string the caller owns, so several
 * fields can be built up in one buffer.
 */
#include "util/form_encoding.h"

namespace wf {

void append_form_urlencoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that c >> 4 stays between 0 and 15 for bytes from 0x80 up.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    // The worst case, each byte becoming "%XX".
    out.reserve(text.size() * 3);
    append_form_urlencoded(out, text);
    return out;
}

void append_form_field(std::string& out, std::string_view name, std::string_view value) {
    if (!out.empty()) out += '&';
    append_form_urlencoded(out, name);
    out += '=';
    append_form_urlencoded(out, value);
}

}  // namespace wf
