// The writer's string form for bytes not yet known to be UTF-8, and the test whether a piece of
// JSON text already is in that form, so that stored JSON can be copied into an answer unread.
//
//     if (!json::append_json_string_if_utf8(out, bytes)) ...;   // out untouched: not UTF-8
//     std::size_t end = json::end_of_written_string(text, 0);   // npos: not the writer's form
//
// The writer's form (writer.h): `"` `\` and \b \t \n \f \r escaped, other bytes below 0x20 as
// \u00xx in lower-case hex, everything else, "/" and non-ASCII included, as raw UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf::json {

// Appends the string form of `bytes` (quotes included), as append_json_string would, when they
// are valid UTF-8, and returns true; otherwise appends nothing and returns false. One pass:
// validation and escaping together.
bool append_json_string_if_utf8(std::string& out, std::string_view bytes);

// When text[at] opens a JSON string written exactly as the writer writes strings (valid UTF-8,
// no byte below 0x20, only the writer's escapes), the position just after its closing quote;
// std::string_view::npos otherwise.
std::size_t end_of_written_string(std::string_view text, std::size_t at);

}  // namespace wf::json
