#include "json/text_reader.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "util/strings.h"
#include "util/utf8.h"

namespace wf::json {
namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strtod that ignores the process locale: the decimal point is always ".".
double parse_double_c_locale(const std::string& token) {
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(token.c_str(), nullptr, c_locale);
}

constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

std::string Number::describe() const {
    switch (kind) {
        case Kind::Unsigned:
            return describe_unsigned(u);
        case Kind::Signed:
            return describe_signed(i);
        case Kind::Float:
            return describe_float(f);
    }
    return {};
}

TextReader::TextReader(std::string_view text, int nesting_budget)
    : text_(text), budget_(nesting_budget) {}

std::optional<unsigned char> TextReader::peek_after_whitespace() {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return peek();
}

std::optional<unsigned char> TextReader::peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[pos_]);
}

namespace {
DecodeError at_offset(std::string_view text, std::size_t offset, std::string message) {
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    return DecodeError{std::move(message), line, offset - start_of_line};
}
}  // namespace

DecodeError TextReader::error_here(std::string message) const {
    return at_offset(text_, pos_, std::move(message));
}

DecodeError TextReader::error_at_next(std::string message) const {
    return at_offset(text_, std::min(pos_ + 1, text_.size()), std::move(message));
}

void TextReader::fix(DecodeError& e) const {
    if (e.has_position()) return;
    DecodeError placed = error_here(std::move(e.message));
    e = std::move(placed);
}

Status TextReader::enter() {
    if (--budget_ <= 0) {
        ++budget_;
        return Err{error_at_next("recursion limit exceeded")};
    }
    return {};
}

Status TextReader::expect_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a value")};
        char got = text_[pos_++];
        if (got != expected) return Err{error_here("expected ident")};
    }
    return {};
}

Decoded<std::uint16_t> TextReader::read_hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return Err{error_here("EOF while parsing a string")};
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(static_cast<unsigned char>(text_[pos_ + k]));
        if (d < 0) ok = false;
        v = v << 4 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    pos_ += 4;
    if (!ok) return Err{error_here("invalid escape")};
    return static_cast<std::uint16_t>(v);
}

Decoded<std::string> TextReader::read_string_body() {
    std::string out;
    while (true) {
        std::size_t run = pos_;
        while (run < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a string")};
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            if (!is_valid_utf8(out)) return Err{error_here("invalid unicode code point")};
            return out;
        }
        if (c != '\\') {
            ++pos_;
            return Err{error_here(std::string(kControlInString))};
        }
        ++pos_;  // the backslash
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a string")};
        char e = text_[pos_++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                WF_TRY(std::uint16_t n, read_hex4());
                if (n >= 0xDC00 && n <= 0xDFFF)
                    return Err{error_here("lone leading surrogate in hex escape")};
                if (n < 0xD800 || n > 0xDBFF) {
                    append_utf8(out, n);
                    break;
                }
                // A leading surrogate: the trailing one must follow at once as \uXXXX.
                for (char want : {'\\', 'u'}) {
                    if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a string")};
                    if (text_[pos_++] != want)
                        return Err{error_here("unexpected end of hex escape")};
                }
                WF_TRY(std::uint16_t n2, read_hex4());
                if (n2 < 0xDC00 || n2 > 0xDFFF)
                    return Err{error_here("lone leading surrogate in hex escape")};
                std::uint32_t cp =
                    ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000;
                append_utf8(out, cp);
                break;
            }
            default:
                return Err{error_here("invalid escape")};
        }
    }
}

Status TextReader::skip_string_body() {
    while (true) {
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a string")};
        unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        if (c == '"') return {};
        if (c != '\\') return Err{error_here(std::string(kControlInString))};
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a string")};
        switch (text_[pos_++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u': {
                // Only the four digits are checked here: a skipped value is never decoded.
                WF_TRY_VOID(read_hex4());
                break;
            }
            default:
                return Err{error_here("invalid escape")};
        }
    }
}

Decoded<Number> TextReader::read_number() {
    std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        ++pos_;
        return read_integer(false, start);
    }
    return read_integer(true, start);
}

Decoded<Number> TextReader::read_integer(bool positive, std::size_t start) {
    if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a value")};
    unsigned char first = static_cast<unsigned char>(text_[pos_++]);
    if (first == '0') {
        if (auto p = peek(); p && is_digit(*p)) return Err{error_at_next("invalid number")};
    } else if (first >= '1' && first <= '9') {
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            ++pos_;
        }
    } else {
        return Err{error_here("invalid number")};
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (auto p = peek(); p && *p == '.') {
        ++pos_;
        std::size_t digits = 0;
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++pos_;
            ++digits;
        }
        if (digits == 0) {
            return Err{error_at_next(at_end() ? "EOF while parsing a value" : "invalid number")};
        }
        is_float = true;
    }
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
        ++pos_;
        if (auto q = peek(); q && (*q == '+' || *q == '-')) ++pos_;
        if (pos_ >= text_.size()) return Err{error_here("EOF while parsing a value")};
        if (!is_digit(static_cast<unsigned char>(text_[pos_++])))
            return Err{error_here("invalid number")};
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++pos_;
        }
        is_float = true;
    }

    Number n;
    if (!is_float) {
        std::string_view digits =
            text_.substr(positive ? start : start + 1, int_end - (positive ? start : start + 1));
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (char c : digits) {
            std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (!overflow) {
            if (positive) {
                n.kind = Number::Kind::Unsigned;
                n.u = magnitude;
                return n;
            }
            if (magnitude == 0) {
                n.kind = Number::Kind::Float;
                n.f = -0.0;
                return n;
            }
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                n.kind = Number::Kind::Signed;
                n.i = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                          ? INT64_MIN
                          : -static_cast<std::int64_t>(magnitude);
                return n;
            }
        }
        // Too wide for a 64-bit integer: held as a float, like any other such number.
    }
    n.kind = Number::Kind::Float;
    n.f = parse_double_c_locale(std::string(text_.substr(start, pos_ - start)));
    if (std::isinf(n.f)) return Err{error_here("number out of range")};
    return n;
}

Status TextReader::skip_value() {
    // One byte per open container: '[' or '{'. The walk is iterative, so any depth only costs
    // memory proportional to the text.
    std::vector<char> open;
    enum class Next { Value, FirstKey, KeyAfterComma, AfterValue };
    Next next = Next::Value;
    while (true) {
        switch (next) {
            case Next::Value: {
                auto p = peek_after_whitespace();
                if (!p) return Err{error_at_next("EOF while parsing a value")};
                switch (*p) {
                    case 'n':
                        eat();
                        WF_TRY_VOID(expect_ident("ull"));
                        break;
                    case 't':
                        eat();
                        WF_TRY_VOID(expect_ident("rue"));
                        break;
                    case 'f':
                        eat();
                        WF_TRY_VOID(expect_ident("alse"));
                        break;
                    case '"':
                        eat();
                        WF_TRY_VOID(skip_string_body());
                        break;
                    case '[': {
                        eat();
                        auto q = peek_after_whitespace();
                        if (!q) return Err{error_at_next("EOF while parsing a list")};
                        if (*q == ']') {
                            eat();
                            break;
                        }
                        open.push_back('[');
                        continue;  // the first element
                    }
                    case '{': {
                        eat();
                        auto q = peek_after_whitespace();
                        if (q && *q == '}') {
                            eat();
                            break;
                        }
                        open.push_back('{');
                        next = Next::FirstKey;
                        continue;
                    }
                    default:
                        if (*p == '-' || is_digit(*p)) {
                            WF_TRY_VOID(read_number());
                            break;
                        }
                        return Err{error_at_next("expected value")};
                }
                next = Next::AfterValue;
                break;
            }
            case Next::FirstKey:
            case Next::KeyAfterComma: {
                auto p = peek_after_whitespace();
                if (!p) {
                    return Err{error_at_next(next == Next::FirstKey ? "EOF while parsing an object"
                                                                    : "EOF while parsing a value")};
                }
                if (*p == '}' && next == Next::KeyAfterComma)
                    return Err{error_at_next("trailing comma")};
                if (*p != '"') return Err{error_at_next("key must be a string")};
                eat();
                WF_TRY_VOID(skip_string_body());
                WF_TRY_VOID(object_colon());
                next = Next::Value;
                break;
            }
            case Next::AfterValue: {
                if (open.empty()) return {};
                auto p = peek_after_whitespace();
                const bool in_array = open.back() == '[';
                if (!p) {
                    return Err{error_at_next(in_array ? "EOF while parsing a list"
                                                      : "EOF while parsing an object")};
                }
                if (*p == ',') {
                    eat();
                    if (in_array) {
                        auto q = peek_after_whitespace();
                        if (!q) return Err{error_at_next("EOF while parsing a value")};
                        if (*q == ']') return Err{error_at_next("trailing comma")};
                        next = Next::Value;
                    } else {
                        next = Next::KeyAfterComma;
                    }
                    break;
                }
                if (*p == (in_array ? ']' : '}')) {
                    eat();
                    open.pop_back();
                    break;
                }
                return Err{error_at_next(in_array ? "expected `,` or `]`" : "expected `,` or `}`")};
            }
        }
    }
}

Decoded<bool> TextReader::next_element(bool& first) {
    auto p = peek_after_whitespace();
    if (!p) return Err{error_at_next("EOF while parsing a list")};
    if (*p == ']') return false;
    if (*p == ',' && !first) {
        eat();
        p = peek_after_whitespace();
        if (!p) return Err{error_at_next("EOF while parsing a value")};
        if (*p == ']') return Err{error_at_next("trailing comma")};
        return true;
    }
    if (!first) return Err{error_at_next("expected `,` or `]`")};
    first = false;
    return true;
}

Decoded<std::optional<std::string>> TextReader::next_key(bool& first) {
    auto p = peek_after_whitespace();
    if (!p) return Err{error_at_next("EOF while parsing an object")};
    if (*p == '}') return std::optional<std::string>();
    if (*p == ',' && !first) {
        eat();
        p = peek_after_whitespace();
        if (!p) return Err{error_at_next("EOF while parsing a value")};
        if (*p == '}') return Err{error_at_next("trailing comma")};
    } else if (!first) {
        return Err{error_at_next("expected `,` or `}`")};
    }
    first = false;
    if (*p != '"') return Err{error_at_next("key must be a string")};
    eat();
    WF_TRY(std::string key, read_string_body());
    return std::optional<std::string>(std::move(key));
}

Status TextReader::object_colon() {
    auto p = peek_after_whitespace();
    if (!p) return Err{error_at_next("EOF while parsing an object")};
    if (*p != ':') return Err{error_at_next("expected `:`")};
    eat();
    return {};
}

Status TextReader::end_array() {
    auto p = peek_after_whitespace();
    if (!p) return Err{error_at_next("EOF while parsing a list")};
    if (*p == ']') {
        eat();
        return {};
    }
    if (*p == ',') {
        eat();
        auto q = peek_after_whitespace();
        if (q && *q == ']') return Err{error_at_next("trailing comma")};
    }
    return Err{error_at_next("trailing characters")};
}

Status TextReader::end_object() {
    auto p = peek_after_whitespace();
    if (!p) return Err{error_at_next("EOF while parsing an object")};
    if (*p == '}') {
        eat();
        return {};
    }
    if (*p == ',') return Err{error_at_next("trailing comma")};
    return Err{error_at_next("trailing characters")};
}

Status TextReader::end_of_text() {
    if (peek_after_whitespace()) return Err{error_at_next("trailing characters")};
    return {};
}

DecodeError TextReader::invalid_type_here(std::string_view expected) {
    auto p = peek();
    std::string found;
    switch (p.value_or(0)) {
        case 'n':
            eat();
            if (auto s = expect_ident("ull"); !s) return std::move(s).error();
            found = std::string(kFoundNull);
            break;
        case 't':
            eat();
            if (auto s = expect_ident("rue"); !s) return std::move(s).error();
            found = describe_bool(true);
            break;
        case 'f':
            eat();
            if (auto s = expect_ident("alse"); !s) return std::move(s).error();
            found = describe_bool(false);
            break;
        case '"': {
            eat();
            auto s = read_string_body();
            if (!s) return std::move(s).error();
            found = describe_string(*s);
            break;
        }
        case '[':
            found = std::string(kFoundSequence);
            break;
        case '{':
            found = std::string(kFoundMap);
            break;
        default:
            if (p && (*p == '-' || is_digit(*p))) {
                auto n = read_number();
                if (!n) return std::move(n).error();
                found = n->describe();
                break;
            }
            return error_at_next("expected value");
    }
    return error_here(invalid_type(found, expected).message);
}

Decoded<std::string> read_string_text(TextReader& r) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != '"') return Err{r.invalid_type_here("a string")};
    r.eat();
    return r.read_string_body();
}

Decoded<bool> take_null_text(TextReader& r) {
    auto p = r.peek_after_whitespace();
    if (!p || *p != 'n') return false;
    r.eat();
    WF_TRY_VOID(r.expect_ident("ull"));
    return true;
}

Decoded<std::optional<std::string>> read_optional_string_text(TextReader& r) {
    WF_TRY(bool is_null, take_null_text(r));
    if (is_null) return std::optional<std::string>();
    WF_TRY(std::string s, read_string_text(r));
    return std::optional<std::string>(std::move(s));
}

Decoded<bool> read_bool_text(TextReader& r) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p == 't') {
        r.eat();
        WF_TRY_VOID(r.expect_ident("rue"));
        return true;
    }
    if (*p == 'f') {
        r.eat();
        WF_TRY_VOID(r.expect_ident("alse"));
        return false;
    }
    return Err{r.invalid_type_here("a boolean")};
}

namespace {
Decoded<Number> number_at(TextReader& r, std::string_view expected) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != '-' && !is_digit(*p)) return Err{r.invalid_type_here(expected)};
    return r.read_number();
}
}  // namespace

Decoded<std::uint64_t> read_unsigned_text(TextReader& r, std::uint64_t max,
                                          std::string_view width) {
    WF_TRY(Number n, number_at(r, width));
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= max) return n.u;
            return Err{r.error_here(invalid_value(n.describe(), width).message)};
        case Number::Kind::Signed:
            return Err{r.error_here(invalid_value(n.describe(), width).message)};
        case Number::Kind::Float:
            break;
    }
    return Err{r.error_here(invalid_type(n.describe(), width).message)};
}

Decoded<std::int64_t> read_signed_text(TextReader& r, std::int64_t min, std::int64_t max,
                                       std::string_view width) {
    WF_TRY(Number n, number_at(r, width));
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
            return Err{r.error_here(invalid_value(n.describe(), width).message)};
        case Number::Kind::Signed:
            if (n.i >= min && n.i <= max) return n.i;
            return Err{r.error_here(invalid_value(n.describe(), width).message)};
        case Number::Kind::Float:
            break;
    }
    return Err{r.error_here(invalid_type(n.describe(), width).message)};
}

Decoded<double> read_f64_text(TextReader& r) {
    WF_TRY(Number n, number_at(r, "f64"));
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return static_cast<double>(n.u);
        case Number::Kind::Signed:
            return static_cast<double>(n.i);
        case Number::Kind::Float:
            return n.f;
    }
    return 0.0;
}

}  // namespace wf::json
