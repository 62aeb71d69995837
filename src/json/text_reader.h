// TextReader: our own JSON text reader (RFC 8259), read straight into records.
//
// One forward pass over the bytes; no recursion that the text can drive: objects and arrays
// opened by a record or list reader take one level of a budget of 128 (the 128th opening fails
// with "recursion limit exceeded"), and skipped values are walked with an explicit stack.
// Every error carries " at line L column C" (line from 1, column in bytes on that line).
//
// Readers of one value are free functions `Decoded<T> f(TextReader&)` that start after
// optional whitespace. A typical object reader (record_reader.h does this for field tables):
//
//     TextReader r(text);
//     auto p = r.peek_after_whitespace();          // std::nullopt at the end of the text
//     if (p != '{') return Err{r.invalid_type_here("struct Address")};
//     WF_TRY_VOID(r.enter());  r.eat();
//     bool first = true;
//     while (true) {
//         WF_TRY(auto key, r.next_key(first));      // std::nullopt at the closing brace
//         if (!key) break;
//         WF_TRY_VOID(r.object_colon());
//         if (*key == "email") { WF_TRY(email, read_string_text(r)); } else
//         WF_TRY_VOID(r.skip_value());
//     }
//     r.leave();
//     WF_TRY_VOID(r.end_object());
//     WF_TRY_VOID(r.end_of_text());
//
// Errors of the record itself (missing or repeated key, wrong length) are made without a
// position and given one by `fix()` once the record's closing bracket has been looked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode_error.h"

namespace wf::json {

inline constexpr int kNestingBudget = 128;

// A JSON number as the text wrote it: an integer without fraction or exponent is unsigned when
// not negative (up to 2^64-1) and signed when negative (down to -2^63); anything else is a
// 64-bit float (so "-0" is the float -0.0).
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string describe() const;  // "integer `5`", "floating point `1.0`"
};

class TextReader {
  public:
    explicit TextReader(std::string_view text, int nesting_budget = kNestingBudget);

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // Skips space, tab, line feed and carriage return; returns the next byte, or none at the end.
    std::optional<unsigned char> peek_after_whitespace();
    std::optional<unsigned char> peek() const;
    void eat() { ++pos_; }

    // An error at the bytes read so far (the column of the last byte taken).
    DecodeError error_here(std::string message) const;
    // An error at the next byte (its column); at the end of the text, all bytes of the last line.
    DecodeError error_at_next(std::string message) const;
    // Gives an error without a position the position reached now.
    void fix(DecodeError& e) const;
    template <class T>
    Decoded<T> fixed(Decoded<T> r) const {
        if (!r) fix(r.error());
        return r;
    }

    // Nesting: enter() before taking "[" or "{" (fails at the bracket), leave() once the
    // container's last element or entry has been read, before its closing bracket is taken.
    Status enter();
    void leave() { ++budget_; }

    // Literals: the first letter has been taken; checks the rest ("ull", "rue", "alse").
    Status expect_ident(std::string_view rest);
    // After the opening quote: the decoded text, escapes resolved; it must be valid UTF-8.
    Decoded<std::string> read_string_body();
    // At "-" or a digit.
    Decoded<Number> read_number();
    // Reads and drops one well-formed value of any depth; it takes nothing of the budget.
    Status skip_value();

    // Array elements: true when an element follows (not taken), false at "]" (not taken).
    Decoded<bool> next_element(bool& first);
    // Object keys: the next key, or none at "}" (not taken).
    Decoded<std::optional<std::string>> next_key(bool& first);
    Status object_colon();
    // Takes the closing bracket or reports what stands in its place.
    Status end_array();
    Status end_object();
    // Only whitespace may follow the value ("trailing characters").
    Status end_of_text();

    // The value at the reader is of the wrong kind for `expected`: reads a scalar to describe it
    // ("invalid type: integer `5`, expected a string") or names a bracket ("sequence", "map").
    // A byte that begins no value gives "expected value". Call after peek_after_whitespace().
    DecodeError invalid_type_here(std::string_view expected);

  private:
    Decoded<Number> read_integer(bool positive, std::size_t start);
    Status skip_string_body();
    Decoded<std::uint16_t> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    int budget_;
};

// Scalar readers at the current place (whitespace first). Their messages are those of the value
// readers, positioned after the offending token.
Decoded<std::string> read_string_text(TextReader& r);                          // "a string"
Decoded<std::optional<std::string>> read_optional_string_text(TextReader& r);  // null or a string
Decoded<bool> read_bool_text(TextReader& r);                                   // "a boolean"
// Integers: `width` is the expecting text ("u32"); range [min, max].
Decoded<std::uint64_t> read_unsigned_text(TextReader& r, std::uint64_t max, std::string_view width);
Decoded<std::int64_t> read_signed_text(TextReader& r, std::int64_t min, std::int64_t max,
                                       std::string_view width);
Decoded<double> read_f64_text(TextReader& r);  // any number, "f64"
// True (and the literal taken) when the value is null.
Decoded<bool> take_null_text(TextReader& r);

// Reads one whole text with `read` and demands that only whitespace follows.
template <class F>
auto read_whole_text(std::string_view text, F&& read)
    -> decltype(read(std::declval<TextReader&>())) {
    TextReader r(text);
    auto result = read(r);
    if (!result) {
        r.fix(result.error());
        return result;
    }
    if (auto end = r.end_of_text(); !end) return Err{std::move(end).error()};
    return result;
}

}  // namespace wf::json
