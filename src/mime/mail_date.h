// Dates of mail headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wf::mime {

// The Unix seconds of an RFC 5322 date-time, obsolete forms included (no weekday, two- and
// three-digit years, zone names, comments) and years before 1970; a missing or unknown zone reads
// as UTC. Absent when the text does not read as a date-time.
std::optional<std::int64_t> parse_mail_date(std::string_view text);

}  // namespace wf::mime
