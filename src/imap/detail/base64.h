// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf::imap::detail {

std::string base64_encode(std::string_view bytes);
// Strict: only the alphabet, length a multiple of four, canonical padding. Absent otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wf::imap::detail
