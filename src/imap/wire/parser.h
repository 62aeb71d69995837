// Recursive-descent reader of one server response (RFC 3501 / 9051 and the extensions we use).
// The input is one complete response as the framing reader delivers it: its lines and
// literals, without the final CRLF. Pure; bounded nesting; never reads past the input.
#pragma once

#include <string>
#include <string_view>

#include "imap/wire/response.h"
#include "util/result.h"

namespace wf::imap::wire {

inline constexpr int kMaxNesting = 64;

struct ParseError {
    std::string message;  // e.g. "unable to parse response: expected SP at byte 7 in: ..."
};

Result<Response, ParseError> parse_response(std::string_view frame);

}  // namespace wf::imap::wire
