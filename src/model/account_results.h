// What account import and account verification return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/account.h"

namespace wf {

// An account found in another mail client's store. It never carries a password or a token.
struct DiscoveredAccount {
    std::string display_name;
    std::string email;
    std::string imap_host;
    std::uint16_t imap_port = 0;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    Security imap_security = Security::Tls;
    Security smtp_security = Security::Tls;
    std::string username;
    std::optional<std::string> signature;
    bool is_oauth = false;
    friend bool operator==(const DiscoveredAccount&, const DiscoveredAccount&) = default;
};

// The outcome of checking an account against its servers; no capability information.
struct ConnectionCheck {
    bool imap_ok = false;
    bool smtp_ok = false;
    std::optional<std::string> imap_error;
    std::optional<std::string> smtp_error;
    friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

}  // namespace wf
