// The MD5 digest (RFC 1321) as 32 lower-case hexadecimal digits: avatar cache keys, Gravatar
// addresses and the favicon placeholder check. Not a security measure.
#pragma once

#include <string>
#include <string_view>

namespace wf::core::avatars::detail {

std::string md5_hex(std::string_view bytes);

// Trimmed of Unicode white space, then lower-cased by Unicode rules.
std::string normalise_address(std::string_view email);

}  // namespace wf::core::avatars::detail
