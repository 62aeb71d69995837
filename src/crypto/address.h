// Address forms shared by the key and certificate lookups and key discovery.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf::crypto {

// A domain in its ASCII form by UTS #46 ToASCII (which also lower-cases it); none when the
// conversion reports any error. With `std3` the STD3 host-name rules apply as well.
std::optional<std::string> idna_domain_to_ascii(std::string_view domain, bool std3 = false);

// The comparison form of an address: full Unicode lower-casing, then the domain after the last
// "@" in its IDNA ASCII form (the lower-cased text unchanged when that fails or there is no "@").
std::string normalize_crypto_email(std::string_view address);

}  // namespace wf::crypto
