#include "oauth/form.h"

#include "util/form_encoding.h"
#include "util/utf8.h"

namespace wf::oauth {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_component(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return repair_utf8(out);
}

}  // namespace

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) append_form_field(out, k, v);
    return out;
}

std::map<std::string, std::string> form_decode(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string name = decode_component(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1));
        out[std::move(name)] = std::move(value);
    }
    return out;
}

}  // namespace wf::oauth
