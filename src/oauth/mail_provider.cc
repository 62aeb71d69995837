/*
 * Maps an address to its mail service by looking its lower-cased domain up in a fixed table, and
 * maps the service to a short name. An address whose domain isn't listed gives Unknown, which is a
 * normal result and not an error.
 */
#include "oauth/mail_provider.h"

#include <string>

#include "util/text_case.h"

namespace wf::oauth {
namespace {

struct Domain {
    std::string_view name;
    MailProvider provider;
};

// Names must be entered in lower case, since they are compared with lower-cased input. Whole
// domains are compared, so "mail.gmail.com" doesn't match "gmail.com".
constexpr Domain kDomains[] = {
    {"gmail.com", MailProvider::Google},      {"googlemail.com", MailProvider::Google},
    {"outlook.com", MailProvider::Microsoft}, {"outlook.de", MailProvider::Microsoft},
    {"outlook.fr", MailProvider::Microsoft},  {"outlook.jp", MailProvider::Microsoft},
    {"hotmail.com", MailProvider::Microsoft}, {"live.com", MailProvider::Microsoft},
    {"msn.com", MailProvider::Microsoft},     {"icloud.com", MailProvider::Apple},
    {"me.com", MailProvider::Apple},          {"mac.com", MailProvider::Apple},
};

}  // namespace

MailProvider detect_provider_from_email(std::string_view email) {
    auto at = email.rfind('@');
    std::string_view domain = at == std::string_view::npos ? email : email.substr(at + 1);
    const std::string lower = to_lower_unicode(domain);  // full Unicode lower case
    for (const auto& d : kDomains)
        if (lower == d.name) return d.provider;
    return MailProvider::Unknown;
}

std::string_view mail_provider_name(MailProvider p) {
    switch (p) {
        case MailProvider::Google:
            return "google";
        case MailProvider::Microsoft:
            return "microsoft";
        case MailProvider::Apple:
            return "apple";
        case MailProvider::Unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

}  // namespace wf::oauth
