// Checking an account against its servers with credentials handed in: the IMAP half (connect,
// log in, log out) and the SMTP half (connect, authenticate, NOOP, QUIT), side by side in one
// ConnectionCheck. Never fails as a whole; reads and writes nothing but the network and the log
// (target wrenfold_core::accounts). Blocking; run it on a worker thread.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "imap/timeouts.h"
#include "imap/types.h"
#include "model/account.h"
#include "model/account_results.h"
#include "smtp/smtp.h"

namespace wf::core {

inline constexpr const char* kJmapNotSupportedText = "JMAP verification not yet supported";

struct ConnectionTestOptions {
    imap::ImapTimeouts imap_timeouts;
    std::chrono::milliseconds smtp_timeout = smtp::kSmtpTimeout;
    // Asked once the IMAP half is over: false skips the SMTP half (its caller gave up waiting);
    // the record then says nothing for it.
    std::function<bool()> start_smtp;
    // Requested when the caller gave up or the program closes: the IMAP half ends at once.
    std::stop_token stop;
};

ConnectionCheck test_account_connection(const Account& account,
                                        const imap::Credentials& imap_credential,
                                        const smtp::SmtpCredential& smtp_credential,
                                        const ConnectionTestOptions& options = {});

}  // namespace wf::core
