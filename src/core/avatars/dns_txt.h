// DNS TXT lookups for BIMI through c-ares, configured from the system's resolver settings (or
// the servers the options name), bounded in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::core::avatars::detail {

// The texts of the name's TXT records in the order of the answer, each record's strings joined
// with nothing between them (malformed UTF-8 repaired); none on any failure or at the limit.
std::optional<std::vector<std::string>> lookup_txt(std::string_view name, std::string_view servers,
                                                   std::chrono::milliseconds limit);

}  // namespace wf::core::avatars::detail
