// Header blocks that end without the blank line that should close them. GMime reads every line
// up to a blank line as header lines and drops those that are not, so such a message (or part)
// loses its text; a blank line inserted where the body begins keeps it. Private to src/mime.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::mime::detail {

// Offsets in raw, ascending, where a blank line belongs: in each header block (the message's,
// and each part's of a multipart, nested), just after the last line that is a header field
// (name ":" ...) or its folded continuation, when a line that is none of these follows before
// the block's blank line, boundary line or end. Lines that are no header field but come before
// a later field stay in the block. A message whose lines are none of them header fields gets
// none: it is no message. Bounded: 64 levels of multiparts, 10,000 parts. `passed`, when given,
// is told now and then an offset the scan has gone past (a caller reading a large file through
// a mapping lets the pages well before it go).
std::vector<std::size_t> missing_header_breaks(std::string_view raw,
                                               const std::function<void(std::size_t)>& passed = {});

// raw with a line break inserted at each offset of `at` (ascending): CRLF when the line before
// ends in CRLF, else LF.
std::string with_header_breaks(std::string_view raw, const std::vector<std::size_t>& at);

}  // namespace wf::mime::detail
