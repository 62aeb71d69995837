// application/x-www-form-urlencoded, as OAuth requests and redirects use it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf::oauth {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "k1=v1&k2=v2", in the given order, each encoded by form_urlencode (util/form_encoding.h).
std::string form_encode(const FormFields& fields);
// Pairs split at "&" and the first "="; "+" is a blank, percent escapes are decoded (an escape
// that is not one stays as it is), the result repaired to UTF-8. A later repeat of a name wins.
std::map<std::string, std::string> form_decode(std::string_view text);

}  // namespace wf::oauth
