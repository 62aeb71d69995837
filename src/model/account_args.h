// An account found in another mail client's settings and offered for import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/account.h"

namespace wf {

struct DiscoveredAccount {
    std::string display_name;
    std::string email;
    std::string imap_host;
    std::uint16_t imap_port = 0;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    Security imap_security = Security::None;
    Security smtp_security = Security::None;
    std::string username;
    std::optional<std::string> signature;
    bool is_oauth = false;  // the other client signs the account in with OAuth
    friend bool operator==(const DiscoveredAccount&, const DiscoveredAccount&) = default;
};

}  // namespace wf
