// UTF-8 checks and lossy repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

bool is_valid_utf8(std::string_view s);
// Replaces each maximal invalid subsequence with U+FFFD, as WHATWG and most runtimes do.
std::string repair_utf8(std::string_view s);
// Number of code points of valid UTF-8 text (invalid bytes count one each).
std::size_t utf8_length(std::string_view s);
// Length in bytes of the valid UTF-8 sequence starting at s[0], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s);

// Appends the UTF-8 encoding of a code point (below 0x110000; surrogates are the caller's
// concern).
void append_utf8(std::string& out, char32_t cp);

}  // namespace wf
