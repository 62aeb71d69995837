// The mail service an address belongs to, judged by its domain alone.
#pragma once

#include <string_view>

namespace wf::oauth {

enum class MailProvider { Google, Microsoft, Apple, Unknown };

// The text after the last "@" (the whole address without one), lower-cased by the Unicode
// rules, compared for equality with the consumer domains of the three services.
MailProvider detect_provider_from_email(std::string_view email);
// "google", "microsoft", "apple", "unknown".
std::string_view mail_provider_name(MailProvider p);

}  // namespace wf::oauth
