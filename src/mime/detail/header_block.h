// A header block of the plainest form, read without GMime's message objects. Private to
// src/mime.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::mime::detail {

struct HeaderField {
    std::string_view name;
    // Everything after the colon up to and including the CRLF that ends the field, folding
    // kept: what GMime keeps as the header's raw value.
    std::string_view raw_value;
};

// The fields of `raw` when it is nothing but a header block in the plainest form: printable
// ASCII, tabs and CRLF line ends only; every field a name of visible characters directly
// followed by a colon, continued by lines that begin with a space or tab and hold more than
// blanks; one empty line after the last field and nothing after it. None for anything else,
// which GMime's parser then reads whole (it mends and guesses where this does not).
std::optional<std::vector<HeaderField>> split_plain_header_block(std::string_view raw);

// parse_header_block's record of a plain block, read field by field with the GMime functions the
// message parser applies to each; none when only the whole parse reads it the same way (see
// message.cc).
std::optional<Email> read_plain_header_block(std::string_view raw, const Uuid& account_id,
                                             const Uuid& folder_id,
                                             std::optional<Instant> fallback_date);

}  // namespace wf::mime::detail
