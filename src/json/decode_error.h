// DecodeError: why a JSON value or text could not be read, with the exact message texts.
//
// Every reader returns `Decoded<T>` (a Result with a DecodeError). Build messages only with the
// functions below, so the wording stays the same everywhere:
//
//     return Err{invalid_type(describe_value(v), "a string")};     // value.h
//     return Err{invalid_value(describe_unsigned(70000), "u16")};
//     return Err{missing_field("incoming")};
//
// A reader of a parsed value leaves line and column at 0; a reader of JSON text sets them, and
// display() then appends " at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::json {

struct DecodeError {
    std::string message;
    // Counted from 1 by the text reader; 0 for a parsed value (and for a text error that has not
    // been given its position yet).
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line L column C" when the line is not 0.
    std::string display() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = Result<T, DecodeError>;
using Status = Result<void, DecodeError>;

// What a message says it found.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";
std::string describe_bool(bool b);                // boolean `true`
std::string describe_unsigned(std::uint64_t n);   // integer `5`
std::string describe_signed(std::int64_t n);      // integer `-1`
std::string describe_float(double d);             // floating point `993.0`
std::string describe_string(std::string_view s);  // string "a\tb" (\u{1} for other controls)

// The fixed message forms.
DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::size_t count, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// A message of its own ("UUID parsing failed: ...", a date parser's description).
DecodeError custom_error(std::string message);

// `A`; `A` or `B`; one of `A`, `B`, `C`.
std::string variant_list(std::span<const std::string_view> variants);
// "struct T with N elements" ("element" when N is 1), for an array that ends too early.
std::string with_elements(std::string_view expecting, std::size_t field_count);

// Shortest text that reads back as d, always with a decimal point or an exponent ("12.0",
// "0.1", "1e300", "1.5e-7"); the writer and the "floating point" description share it.
// Not for NaN or infinities.
std::string format_float(double d);

}  // namespace wf::json
