// The IMAP sessions of one account pass: a folder pass takes a logged-in session (the most
// recently returned idle one, else a new login) and gives it back when it ends. At most
// `max_size` idle sessions are kept; one idle for 300 s or more is logged out when a session is
// next taken, and so are those left when the pool goes. A session that broke (a time-out or
// protocol error emptied its slot) is never taken back. Idle sessions hold no host permit.
// Thread-safe; logins and logouts run outside the lock.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/core_error.h"
#include "core/sync/channels.h"
#include "imap/client.h"
#include "imap/types.h"
#include "model/account.h"
#include "util/result.h"

namespace wf::core::sync {

inline constexpr std::chrono::seconds kPoolMaxIdle{300};

class ImapConnectionPool {
  public:
    ImapConnectionPool(ImapConfig config, imap::Credentials credentials, std::size_t max_size,
                       std::stop_token stop = {}, imap::ImapTimeouts timeouts = {},
                       std::function<SteadyClock::time_point()> now = SteadyClock::now);

    // An idle session, or a new login (error kind Imap).
    Result<imap::ImapClient, CoreError> take();
    // A new login with the pool's settings, whatever is idle (a session that broke is replaced).
    Result<imap::ImapClient, CoreError> connect();
    void give_back(imap::ImapClient client);
    std::size_t idle_count() const;

  private:
    struct Idle {
        imap::ImapClient client;
        SteadyClock::time_point returned_at;
    };
    const ImapConfig config_;
    const imap::Credentials credentials_;
    const std::size_t max_size_;
    const std::stop_token stop_;
    const imap::ImapTimeouts timeouts_;
    const std::function<SteadyClock::time_point()> now_;
    mutable std::mutex mutex_;  // guards idle_
    std::vector<Idle> idle_;
};

// CAPABILITY on a fresh session; on any failure warn "Failed to detect capabilities: {}" and
// give the record with every flag false. Never fails.
ImapCapabilities detect_capabilities(imap::ImapClient& client);

}  // namespace wf::core::sync
