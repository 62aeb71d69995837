#include "json/decode_error.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "util/strings.h"
#include "util/utf8.h"

namespace wf::json {

std::string DecodeError::display() const {
    if (line == 0) return message;
    return fmt("{} at line {} column {}", message, line, column);
}

std::string describe_bool(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}
std::string describe_unsigned(std::uint64_t n) {
    return fmt("integer `{}`", n);
}
std::string describe_signed(std::int64_t n) {
    return fmt("integer `{}`", n);
}
std::string describe_float(double d) {
    if (d != d) return "floating point `NaN`";
    if (d == 1.0 / 0.0) return "floating point `inf`";
    if (d == -1.0 / 0.0) return "floating point `-inf`";
    return fmt("floating point `{}`", format_float(d));
}

std::string describe_string(std::string_view raw) {
    // Text the messages quote must itself be valid UTF-8, whatever came in.
    std::string repaired;
    std::string_view s = raw;
    if (!is_valid_utf8(s)) {
        repaired = repair_utf8(s);
        s = repaired;
    }
    std::string out = "string \"";
    out.reserve(out.size() + s.size() + 1);
    // Runs of characters that need no escape are copied whole: a quoted text can be megabytes.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8_sequence_length(s.substr(i));
            if (len == 0) len = 1;  // cannot happen after the repair
            if (len == 2) cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
            // Longer sequences are never control characters: copied as they are.
        }
        const char* escape = nullptr;
        char buf[16];
        switch (cp) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\n':
                escape = "\\n";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    escape = buf;
                }
        }
        if (escape) {
            out.append(s.substr(plain_from, i - plain_from));
            out += escape;
            plain_from = i + len;
        }
        i += len;
    }
    out.append(s.substr(std::min(plain_from, s.size())));
    out += '"';
    return out;
}

DecodeError invalid_type(std::string_view found, std::string_view expected) {
    return {fmt("invalid type: {}, expected {}", found, expected)};
}
DecodeError invalid_value(std::string_view found, std::string_view expected) {
    return {fmt("invalid value: {}, expected {}", found, expected)};
}
DecodeError invalid_length(std::size_t count, std::string_view expected) {
    return {fmt("invalid length {}, expected {}", count, expected)};
}
DecodeError missing_field(std::string_view key) {
    return {fmt("missing field `{}`", key)};
}
DecodeError duplicate_field(std::string_view key) {
    return {fmt("duplicate field `{}`", key)};
}
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    if (variants.empty()) return {fmt("unknown variant `{}`, there are no variants", name)};
    return {fmt("unknown variant `{}`, expected {}", name, variant_list(variants))};
}
DecodeError custom_error(std::string message) {
    return {std::move(message)};
}

std::string variant_list(std::span<const std::string_view> variants) {
    std::string out;
    if (variants.size() == 1) return fmt("`{}`", variants[0]);
    if (variants.size() == 2) return fmt("`{}` or `{}`", variants[0], variants[1]);
    out = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i != 0) out += ", ";
        out += fmt("`{}`", variants[i]);
    }
    return out;
}

std::string with_elements(std::string_view expecting, std::size_t field_count) {
    return fmt("{} with {} element{}", expecting, field_count, field_count == 1 ? "" : "s");
}

std::string format_float(double d) {
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
    std::string out;
    if (!text.empty() && text[0] == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // text is "D[.DDD]e±XX": collect the digits and the decimal exponent.
    std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0),
                    text.data() + text.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits == "0") return out + "0.0";

    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;   // digits before the decimal point
    const int k = kk - length;  // value = digits * 10^k
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += fmt("e{}", kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += fmt("e{}", kk - 1);
    }
    return out;
}

}  // namespace wf::json
