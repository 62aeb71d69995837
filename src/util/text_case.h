// Unicode case mapping and white space of UTF-8 text (full mappings, so "ß" upper-cases to "SS").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

// Full Unicode case mapping in the root locale. Invalid UTF-8 is repaired first.
std::string to_upper_unicode(std::string_view utf8);
std::string to_lower_unicode(std::string_view utf8);

// The Unicode White_Space property (25 code points, U+0009..U+000D, U+0020, U+0085, U+00A0, ...).
bool is_unicode_whitespace(char32_t c);

// The byte offset of the first White_Space code point, or npos. Invalid bytes count as text.
std::size_t find_unicode_whitespace(std::string_view utf8);
// Without leading / trailing / both White_Space code points.
std::string_view trim_start_unicode_whitespace(std::string_view utf8);
std::string_view trim_end_unicode_whitespace(std::string_view utf8);
std::string_view trim_unicode_whitespace(std::string_view utf8);

}  // namespace wf
