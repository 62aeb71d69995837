// Finding a password account's CalDAV base URL from its e-mail address: the well-known URL of
// the address's domain (RFC 6764), then of its parent, then a table of known providers.
//
// The password is guarded: requests go only over https, only to hosts inside the address's
// registrable domain (Public Suffix List; "co.uk" is never a parent to probe) or a preset's own
// host, and carry the credentials only after the server asked for them with a 401. A URL is
// returned only after the server it names answered as a CalDAV server (a DAV header naming
// calendar-access, or a PROPFIND that lists calendars).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::calendar {

struct DiscoveryOptions {
    // E-mail domain → CalDAV URL of a known provider, looked up last.
    std::map<std::string, std::string> presets = default_discovery_presets();
    std::chrono::milliseconds timeout{10'000};
    int max_redirects = 10;
    // Connection overrides for tests (net::HttpRequest::connect_to).
    std::vector<std::string> connect_to;

    static std::map<std::string, std::string> default_discovery_presets();
};

// The registrable domain of a host name (lower case), none for a public suffix itself.
std::optional<std::string> registrable_domain(std::string_view host);

// The base URL, or none. The address is the user name; `mail_login` (the mail server's user
// name) is tried when a server refuses it with 401. Blocks on the network; never fails otherwise.
std::optional<std::string> discover_caldav_url(std::string_view email, std::string_view password,
                                               const DiscoveryOptions& options = {},
                                               std::string_view mail_login = {});

}  // namespace wf::calendar
