// application/x-www-form-urlencoded, as OAuth token requests and redirects and the SMS gateway
// take it: a blank becomes "+", every byte but A-Z a-z 0-9 "*-._" is percent-encoded with
// upper-case hex (each byte of a UTF-8 sequence on its own).
#pragma once

#include <string>
#include <string_view>

namespace wf {

void append_form_urlencoded(std::string& out, std::string_view text);
std::string form_urlencode(std::string_view text);
// Appends "name=value", after an "&" unless `out` is empty.
void append_form_field(std::string& out, std::string_view name, std::string_view value);

}  // namespace wf
