// The per-host connection limiter: before a connection to an IMAP server is opened, the caller
// takes a permit of that host's budget and keeps it as long as the session lives. Hosts are
// keyed by the configured host text exactly (no case folding, no port); permits are granted in
// the order callers asked for them; a wait ends after 120 s, or at once when the caller's stop
// token is requested. Copies of a HostLimiter share one budget per host. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/core_error.h"
#include "imap/client.h"
#include "imap/types.h"
#include "util/result.h"

namespace wf::core::sync {

inline constexpr std::chrono::milliseconds kHostPermitWait{120'000};

// One permit of a host's budget; dropping it gives it back.
class HostPermit {
  public:
    HostPermit() = default;
    HostPermit(HostPermit&& other) noexcept;
    HostPermit& operator=(HostPermit&& other) noexcept;
    ~HostPermit();
    explicit operator bool() const { return slot_ != nullptr; }

  private:
    friend class HostLimiter;
    struct Slot;
    explicit HostPermit(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
};

class HostLimiter {
  public:
    // A budget of `max_per_host` permits per host, at least 1 (0 would make every wait fail).
    explicit HostLimiter(std::size_t max_per_host);

    std::size_t max_per_host() const;
    // Waits for a permit of `host`. Errors (kind Other, transient): "Timed out waiting for
    // connection permit to {host}" after `limit`; "Stopped waiting for connection permit to
    // {host}" when `stop` is requested.
    Result<HostPermit, CoreError> acquire(const std::string& host, std::stop_token stop = {},
                                          std::chrono::milliseconds limit = kHostPermitWait) const;
    // Permits of `host` held now.
    std::size_t in_use(const std::string& host) const;
    // Callers waiting for a permit of `host` now.
    std::size_t waiting(const std::string& host) const;

    struct State;

  private:
    // The host's slot, or null when nobody asked for that host yet.
    std::shared_ptr<HostPermit::Slot> slot_of(const std::string& host) const;
    std::shared_ptr<State> state_;
};

// A logged-in session with the permit that lets it exist; they are dropped together, the
// session first (members go in reverse order), so the permit is free only once its connection
// is closed.
struct PermittedSession {
    HostPermit permit;
    imap::ImapClient client;
};

// One attempt: a permit for the configuration's host, then the login. A failed login gives the
// permit back before its error (kind Imap) is returned.
Result<PermittedSession, CoreError> connect_with_host_permit(
    const HostLimiter& limiter, const ImapConfig& config, const imap::Credentials& credentials,
    std::stop_token stop = {}, const imap::ImapTimeouts& timeouts = {});

// A permit first (its failure returned at once, no attempt), held through up to `max_attempts`
// logins (a server that refused the credentials or the account is not asked again), 1 s after
// the first failure and doubling up to 60 s between the next; warn "IMAP
// connect attempt {}/{} to {}:{} failed: {}" after each failure, info "IMAP reconnected to {}:{}
// after {} attempts" after a late success. The last error (kind Imap), or "connect failed"
// (kind Other) when no attempt was made. A stop request ends the waits between attempts.
Result<PermittedSession, CoreError> connect_with_retry(
    const HostLimiter& limiter, const ImapConfig& config, const imap::Credentials& credentials,
    std::uint32_t max_attempts, std::stop_token stop = {}, const imap::ImapTimeouts& timeouts = {});

}  // namespace wf::core::sync
