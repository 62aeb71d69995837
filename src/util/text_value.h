// The TEXT value escaping that iCalendar (RFC 5545 3.3.11) and vCard (RFC 6350 3.4) share:
// backslash, semicolon and comma escaped, every line break (CRLF, CR or LF) written as "\n".
#pragma once

#include <string>
#include <string_view>

namespace wf {

std::string escape_text_value(std::string_view text);

}  // namespace wf
