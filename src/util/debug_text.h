// The debug form that log lines show for a text: quoted, with the quote, backslash and control
// characters escaped ("a\"b\n", '\u{1}').
#pragma once

#include <string>
#include <string_view>

namespace wf {

std::string debug_quoted(std::string_view text, char quote = '"');

}  // namespace wf
