// Base64 in the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") with "="
// padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf {

// Padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict: only the alphabet, the length a multiple of four, "=" only to complete the last group
// and no stray bits in the last character before it. No whitespace or line breaks. None for
// anything else, so a text that decodes has exactly one encoding.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace wf

namespace wf {

// Why a text is no canonical Base64; `text` for people: "Invalid symbol 10, offset 4.",
// "Invalid input length: 5", "Invalid last symbol 66, offset 2." or "Invalid padding".
struct Base64Error {
    enum class Kind { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
    Kind kind = Kind::InvalidSymbol;
    std::string text;
};

// The strict decoding of base64_decode_strict with the reason for a refusal.
Result<std::string, Base64Error> base64_decode_canonical(std::string_view text);

}  // namespace wf
