// What the scale benchmark and its engine child share: the account on the private Dovecot.
#pragma once

#include <cstdint>

#include "model/account.h"
#include "support/must.h"

namespace wf::bench::scale {

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "alice-password";
inline constexpr const char* kFolder = "INBOX";

inline wf::ImapConfig imap_config(std::uint16_t port) {
    return wf::ImapConfig{"localhost", port, wf::Security::Tls, kUser, false};
}

}  // namespace wf::bench::scale
