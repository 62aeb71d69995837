// The criteria of an advanced search, as the front end sends them. Every criterion is optional;
// texts are kept as given (dates and ids are interpreted by the search command).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wf {

struct SearchFiltersInput {
    std::optional<std::string> query;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::optional<std::string> after;   // RFC 3339 date-time or YYYY-MM-DD
    std::optional<std::string> before;  // the same; a date reaches to 23:59:59 of that day
    std::optional<bool> has_attachment;
    std::optional<std::string> account_id;
    std::optional<bool> is_unread;
    std::optional<bool> is_starred;
    std::optional<std::string> folder_id;
    std::optional<std::vector<std::string>> folder_ids;
    std::optional<bool> sort_asc;        // true: oldest first
    std::optional<bool> exclude_shield;  // true: leave out newsletters and marketing
    friend bool operator==(const SearchFiltersInput&, const SearchFiltersInput&) = default;
};

// How much of the stored mail a search covered: the messages that match it (all of them, not
// only those its limit let through), those its criteria other than words let it look at (the
// flags, dates and account; every message without such), and of these the ones whose text has
// not been downloaded, so that only their headers were searched. headers_only is 0 for a search
// whose words are all looked for in headers (from:, subject:, ...).
struct SearchCoverage {
    std::uint64_t matches = 0;
    std::uint64_t searched = 0;
    std::uint64_t headers_only = 0;
    friend bool operator==(const SearchCoverage&, const SearchCoverage&) = default;
};

}  // namespace wf
