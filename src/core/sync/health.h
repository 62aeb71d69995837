// Account health: how a connection failure is classified, the failure history of one account's
// push connection (HealthTracker) and the state it turns into (reconnecting with a planned
// retry, degraded after repeated failures, suspended when retrying cannot help), and the step
// that stores a state and sends it on. Pure except publish_account_health; a tracker belongs to
// one watcher and takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/core_error.h"
#include "core/sync/channels.h"
#include "core/sync/pass_failures.h"
#include "imap/error.h"
#include "model/event_results.h"
#include "model/health.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::core::sync {

// Why a connection attempt failed, decided on the error's kind and cause, never on its text.
enum class FailureClass {
    Network,  // refused, reset, unreachable, lost, or the server busy: retried, kind TcpDrop
    Timeout,  // a step went silent: retried, kind Timeout
    Tls,      // the TLS handshake failed: retried, kind TlsFailure
    Dns,      // the host name did not resolve: retried slower, suspended after 15 minutes
    Auth,     // the server refused the credentials, or none can be had: suspended
    Denied,   // the server turns the account away for a reason new credentials do not mend (it
              // may not sign in there, or only over TLS): suspended, the reason in words
};

// Retrying cannot help: the watcher suspends the account and ends.
inline bool suspends(FailureClass failure) {
    return failure == FailureClass::Auth || failure == FailureClass::Denied;
}

// The reason a Denied suspension carries.
inline constexpr const char* kSignInDeniedReason =
    "the server does not let this account sign in (check its settings with your provider)";

FailureClass classify_net_error(const imap::ImapError& error);
// An IMAP error by classify_net_error; a credential or key-store failure is Auth only when
// only the user can mend it (no stored secret, a refused grant) and Network otherwise (a token
// endpoint that is down, a locked keyring), so a blip never asks the user to sign in again.
FailureClass classify_failure(const CoreError& error);

// The wait before the next attempt: base × 2^min(attempt − 1, 62) seconds (attempt 0 counts as
// 1), saturating, at most the cap. Dns: base 30 s, cap 600 s; every other class 5 s and 300 s.
std::chrono::seconds retry_delay(FailureClass failure, std::uint32_t attempt);

struct HealthTracker {
    std::deque<SteadyClock::time_point> failures;  // network-like failures of the last 600 s
    ConnectionState state{ConnectionState::Connected{}};
    std::optional<SteadyClock::time_point> dns_first_failure;  // start of the current DNS run
};

inline constexpr std::chrono::seconds kFailureWindow{600};
inline constexpr std::chrono::seconds kDnsSuspendAfter{900};

// Records one failure at `now` (monotonic, for windows) and `now_utc` (written into states) and
// returns the new state: Auth and Denied suspend; a DNS run of 900 s or more suspends; otherwise at
// most two failures in the window reconnect after retry_delay, three or more degrade.
ConnectionState record_connection_failure(HealthTracker& tracker, FailureClass failure,
                                          std::uint32_t attempt, SteadyClock::time_point now,
                                          Instant now_utc);
ConnectionState record_connection_success(HealthTracker& tracker);

// Where a watcher's health reports go (the run loop's inbox).
using HealthSink = std::function<void(AccountHealth)>;

// Writes the state into account_health (a database that cannot be opened or written is passed
// over without a word) and hands the AccountHealth to `to`. Never fails.
void publish_account_health(const HealthSink& to, const std::filesystem::path& database,
                            const Uuid& account_id, const ConnectionState& state,
                            std::optional<Instant> last_successful_sync = std::nullopt);

// Whether a pass failed because the server refused the account's credentials (a NO or BAD to
// LOGIN or AUTHENTICATE XOAUTH2 that blames them, or says they expired): only the user can mend
// that. A server that is down or busy for now refuses nothing.
bool refused_sign_in(const CoreError& error);

// What a sync pass learnt of the account's sign-in, stored and sent like a watcher's report: a
// server that refused the credentials suspends the account (AuthFailure), as a refused watcher
// login does, so the front end asks the user to sign in again; a pass that signed in lifts such
// a suspension (Connected). Every other outcome is left to the watcher. `failure` null: the pass
// succeeded.
void publish_pass_health(const HealthSink& to, const std::filesystem::path& database,
                         const Uuid& account_id, const CoreError* failure);

// What a pass that ran to its end learnt of the account, stored and sent like a watcher's
// report. Folders it could not bring up to date degrade the account (Degraded, the failures in
// words as an Unknown last error, which no watcher reports); a pass that did everything lifts
// such a state and a refused sign-in (publish_pass_health) and keeps `now` as the account's last
// successful sync. Never fails.
void publish_pass_outcome(const HealthSink& to, const std::filesystem::path& database,
                          const Uuid& account_id, std::span<const FolderFailure> failed_folders,
                          Instant now = Instant::now());

// Whether the state is one a pass set for folders it could not sync.
bool degraded_by_a_pass(const ConnectionState& state);

// Whether the account's stored health says its sign-in was refused (suspended for it): such an
// account is asked for its sign-in by the passes alone, one each, until one signs in.
bool sign_in_refused_when_last_tried(const std::filesystem::path& database, const Uuid& account_id);

// The watcher state the front end shows for a connection state.
WatcherState watcher_state_of(const ConnectionState& state);

}  // namespace wf::core::sync
