#include "core/sync/health.h"

#include <limits>

#include "core/unkept_write.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

struct Backoff {
    std::uint64_t base_seconds;
    std::uint64_t cap_seconds;
    FailureKind::Kind kind;
};

Backoff backoff_of(FailureClass failure) {
    switch (failure) {
        case FailureClass::Dns:
            return {30, 600, FailureKind::Kind::DnsFailure};
        case FailureClass::Timeout:
            return {5, 300, FailureKind::Kind::Timeout};
        case FailureClass::Tls:
            return {5, 300, FailureKind::Kind::TlsFailure};
        case FailureClass::Network:
        case FailureClass::Auth:
        case FailureClass::Denied:
            break;
    }
    return {5, 300, FailureKind::Kind::TcpDrop};
}

Instant plus_seconds(Instant t, std::uint64_t seconds) {
    t.unix_seconds += static_cast<std::int64_t>(seconds);
    return t;
}

}  // namespace

FailureClass classify_net_error(const imap::ImapError& error) {
    using Cause = imap::ImapError::Cause;
    using Kind = imap::ImapError::Kind;
    switch (error.cause()) {
        case Cause::Resolve:
            return FailureClass::Dns;
        case Cause::TimedOut:
            return FailureClass::Timeout;
        case Cause::Network:
        case Cause::PortClosed:
        case Cause::Cancelled:
        case Cause::Unavailable:  // the server is down or busy for now, as it says itself
            return FailureClass::Network;
        case Cause::CredentialsExpired:
            return FailureClass::Auth;
        case Cause::EncryptionRequired:
        case Cause::NotPermitted:
            return FailureClass::Denied;
        case Cause::Tls:
        case Cause::CertificateName:
        case Cause::CertificateUntrusted:
        case Cause::ExpectsTls:
        case Cause::ExpectsPlainText:
            return FailureClass::Tls;
        case Cause::Refused:
        case Cause::Unknown:
            break;
    }
    switch (error.kind()) {
        case Kind::Timeout:
            return FailureClass::Timeout;
        case Kind::Tls:
            return FailureClass::Tls;
        case Kind::Authentication:
            return FailureClass::Auth;
        case Kind::Connection:
        case Kind::Protocol:
        case Kind::No:
        case Kind::Bad:
        case Kind::Parse:
        case Kind::Idle:
            break;
    }
    return FailureClass::Network;
}

FailureClass classify_failure(const CoreError& error) {
    if (const imap::ImapError* imap = error.imap_cause()) return classify_net_error(*imap);
    return error.category() == ErrorCategory::Authentication ? FailureClass::Auth
                                                             : FailureClass::Network;
}

std::chrono::seconds retry_delay(FailureClass failure, std::uint32_t attempt) {
    const Backoff b = backoff_of(failure);
    const std::uint32_t k = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 62);
    const std::uint64_t factor = std::uint64_t{1} << k;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t delay = factor > max / b.base_seconds ? max : b.base_seconds * factor;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(delay, b.cap_seconds)));
}

ConnectionState record_connection_failure(HealthTracker& tracker, FailureClass failure,
                                          std::uint32_t attempt, SteadyClock::time_point now,
                                          Instant now_utc) {
    if (failure == FailureClass::Auth) {
        tracker.state.value =
            ConnectionState::Suspended{now_utc, FailureKind::of(FailureKind::Kind::AuthFailure)};
        return tracker.state;
    }
    if (failure == FailureClass::Denied) {
        tracker.state.value =
            ConnectionState::Suspended{now_utc, FailureKind::unknown(kSignInDeniedReason)};
        return tracker.state;
    }
    if (failure == FailureClass::Dns) {
        if (!tracker.dns_first_failure) tracker.dns_first_failure = now;
        if (now - *tracker.dns_first_failure >= kDnsSuspendAfter) {
            tracker.state.value =
                ConnectionState::Suspended{now_utc, FailureKind::of(FailureKind::Kind::DnsFailure)};
            return tracker.state;
        }
    } else {
        tracker.dns_first_failure.reset();
    }
    tracker.failures.push_back(now);
    while (!tracker.failures.empty() && now - tracker.failures.front() > kFailureWindow)
        tracker.failures.pop_front();
    const std::size_t n = tracker.failures.size();
    const Backoff b = backoff_of(failure);
    if (n <= 2) {
        const auto delay = retry_delay(failure, attempt);
        tracker.state.value = ConnectionState::Reconnecting{
            attempt, plus_seconds(now_utc, static_cast<std::uint64_t>(delay.count()))};
    } else {
        tracker.state.value = ConnectionState::Degraded{now_utc, static_cast<std::uint32_t>(n),
                                                        FailureKind::of(b.kind)};
    }
    return tracker.state;
}

ConnectionState record_connection_success(HealthTracker& tracker) {
    tracker.failures.clear();
    tracker.dns_first_failure.reset();
    tracker.state.value = ConnectionState::Connected{};
    return tracker.state;
}

void publish_account_health(const HealthSink& to, const std::filesystem::path& database,
                            const Uuid& account_id, const ConnectionState& state,
                            std::optional<Instant> last_successful_sync) {
    AccountHealth health{account_id, state, last_successful_sync};
    if (auto db = storage::open_database(database))
        warn_if_unkept(
            "wrenfold_core::sync::health", storage::upsert_account_health(*db, health),
            "Account health not stored; the status shown after a restart is the one before");
    if (to) to(std::move(health));
}

bool refused_sign_in(const CoreError& error) {
    const imap::ImapError* imap = error.imap_cause();
    if (!imap || imap->kind() != imap::ImapError::Kind::Authentication) return false;
    return imap->cause() == imap::ImapError::Cause::Refused ||
           imap->cause() == imap::ImapError::Cause::CredentialsExpired;
}

namespace {

bool suspended_for_sign_in(const ConnectionState& state) {
    const auto* s = std::get_if<ConnectionState::Suspended>(&state.value);
    return s && s->reason.kind == FailureKind::Kind::AuthFailure;
}

}  // namespace

void publish_pass_health(const HealthSink& to, const std::filesystem::path& database,
                         const Uuid& account_id, const CoreError* failure) {
    if (failure) {
        if (!refused_sign_in(*failure)) return;
        publish_account_health(
            to, database, account_id,
            ConnectionState{ConnectionState::Suspended{
                Instant::now(), FailureKind::of(FailureKind::Kind::AuthFailure)}});
        return;
    }
    if (sign_in_refused_when_last_tried(database, account_id))
        publish_account_health(to, database, account_id,
                               ConnectionState{ConnectionState::Connected{}});
}

bool sign_in_refused_when_last_tried(const std::filesystem::path& database,
                                     const Uuid& account_id) {
    auto db = storage::open_database(database);
    if (!db) return false;
    auto stored = storage::list_account_health(*db);
    if (!stored) return false;
    for (const AccountHealth& h : *stored)
        if (h.account_id == account_id) return suspended_for_sign_in(h.state);
    return false;
}

bool degraded_by_a_pass(const ConnectionState& state) {
    const auto* d = std::get_if<ConnectionState::Degraded>(&state.value);
    return d && d->last_error.kind == FailureKind::Kind::Unknown;
}

void publish_pass_outcome(const HealthSink& to, const std::filesystem::path& database,
                          const Uuid& account_id, std::span<const FolderFailure> failed_folders,
                          Instant now) {
    if (!failed_folders.empty()) {
        publish_account_health(
            to, database, account_id,
            ConnectionState{ConnectionState::Degraded{
                now, static_cast<std::uint32_t>(failed_folders.size()),
                FailureKind::unknown(describe_folder_failures(failed_folders))}});
        return;
    }
    publish_pass_health(to, database, account_id, nullptr);
    auto db = storage::open_database(database);
    if (!db) return;
    if (auto r = storage::record_successful_sync(*db, account_id, now); !r) {
        log::warn("wrenfold_core::sync::health", fmt("The end of a sync could not be stored: {}",
                                                     storage::format_storage_error(r.error())));
        return;
    }
    auto stored = storage::list_account_health(*db);
    if (!stored) return;
    for (const AccountHealth& h : *stored)
        if (h.account_id == account_id && degraded_by_a_pass(h.state))
            publish_account_health(to, database, account_id,
                                   ConnectionState{ConnectionState::Connected{}}, now);
}

WatcherState watcher_state_of(const ConnectionState& state) {
    if (std::holds_alternative<ConnectionState::Connected>(state.value))
        return WatcherState::Watching;
    if (std::holds_alternative<ConnectionState::Suspended>(state.value))
        return WatcherState::Offline;
    return WatcherState::Reconnecting;
}

}  // namespace wf::core::sync
