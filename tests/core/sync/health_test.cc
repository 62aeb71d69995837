// Health: classification on kinds and causes, the back-off table, the tracker's windows, and the
// stored and sent record.
#include "core/sync/health.h"

#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;
using Cause = imap::ImapError::Cause;
using FC = FailureClass;

imap::ImapError imap_error(imap::ImapError::Kind kind, Cause cause, std::string text = "failed") {
    return imap::ImapError(kind, std::move(text)).with_cause(cause);
}

TEST(Health, ClassifiedByKindAndCauseNeverByText) {
    using K = imap::ImapError::Kind;
    struct Case {
        imap::ImapError error;
        FailureClass expected;
    };
    const Case cases[] = {
        {imap_error(K::Connection, Cause::Resolve, "Name or service not known (os error -2)"),
         FC::Dns},
        // A text that mentions a DNS failure does not make one.
        {imap_error(K::Authentication, Cause::Refused, "host not found in realm"), FC::Auth},
        {imap_error(K::Connection, Cause::Network, "Connection refused"), FC::Network},
        {imap_error(K::Connection, Cause::TimedOut), FC::Timeout},
        {imap_error(K::Tls, Cause::Tls, "certificate verify failed"), FC::Tls},
        {imap_error(K::Tls, Cause::TimedOut), FC::Timeout},
        // A login cut off by the network or gone silent is no refused password.
        {imap_error(K::Authentication, Cause::Network, "connection lost"), FC::Network},
        {imap_error(K::Authentication, Cause::TimedOut), FC::Timeout},
        {imap_error(K::Authentication, Cause::Refused, "[AUTHENTICATIONFAILED]"), FC::Auth},
        // Protocol errors and refused commands are not authentication failures.
        {imap_error(K::Protocol, Cause::Refused, "SELECT failed"), FC::Network},
        {imap_error(K::Bad, Cause::Unknown), FC::Network},
        {imap_error(K::Idle, Cause::Cancelled), FC::Network},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_net_error(c.error), c.expected) << c.error.display();

    // Credentials: only what the user must mend suspends.
    EXPECT_EQ(classify_failure(CoreError::from(KeyStoreError::not_found("a"))), FC::Auth);
    EXPECT_EQ(classify_failure(CoreError::from(KeyStoreError::keyring("locked"))), FC::Network);
    EXPECT_EQ(classify_failure(CoreError::from(oauth::OAuthError::token_exchange(400, "x"))),
              FC::Auth);
    EXPECT_EQ(classify_failure(CoreError::from(oauth::OAuthError::http("unreachable"))),
              FC::Network);
    EXPECT_EQ(classify_failure(CoreError::other("Timed out waiting for connection permit to h")
                                   .with_category(ErrorCategory::Transient)),
              FC::Network);
}

TEST(Health, RetryDelays) {
    const std::uint32_t attempts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 4'000'000'000u};
    const int network[] = {5, 5, 10, 20, 40, 80, 160, 300, 300, 300, 300, 300};
    const int dns[] = {30, 30, 60, 120, 240, 480, 600, 600, 600, 600, 600, 600};
    for (std::size_t i = 0; i < std::size(attempts); ++i) {
        EXPECT_EQ(retry_delay(FC::Network, attempts[i]).count(), network[i]) << attempts[i];
        EXPECT_EQ(retry_delay(FC::Timeout, attempts[i]).count(), network[i]) << attempts[i];
        EXPECT_EQ(retry_delay(FC::Dns, attempts[i]).count(), dns[i]) << attempts[i];
    }
}

const Instant kNow{1'800'000'000, 0};

TEST(Health, TrackerWindowDegradesOnTheThirdAndForgetsAfter600s) {
    HealthTracker t;
    const auto start = SteadyClock::time_point{} + 10000s;
    auto s1 = record_connection_failure(t, FC::Network, 1, start, kNow);
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Reconnecting>(s1.value));
    EXPECT_EQ(std::get<ConnectionState::Reconnecting>(s1.value).next_retry_at.unix_seconds,
              kNow.unix_seconds + 5);
    record_connection_failure(t, FC::Network, 2, start + 100s, kNow);
    auto s3 = record_connection_failure(t, FC::Network, 3, start + 600s, kNow);
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Degraded>(s3.value));
    EXPECT_EQ(std::get<ConnectionState::Degraded>(s3.value).attempts, 3u);  // 600 s old stays
    EXPECT_EQ(std::get<ConnectionState::Degraded>(s3.value).last_error,
              FailureKind::of(FailureKind::Kind::TcpDrop));
    // Just past 600 s the first one leaves the window.
    auto s4 = record_connection_failure(t, FC::Timeout, 4, start + 600s + 1ms, kNow);
    EXPECT_EQ(std::get<ConnectionState::Degraded>(s4.value).attempts, 3u);
    EXPECT_EQ(std::get<ConnectionState::Degraded>(s4.value).last_error,
              FailureKind::of(FailureKind::Kind::Timeout));
    // A success starts afresh.
    EXPECT_TRUE(
        std::holds_alternative<ConnectionState::Connected>(record_connection_success(t).value));
    auto again = record_connection_failure(t, FC::Tls, 1, start + 800s, kNow);
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Reconnecting>(again.value));
}

TEST(Health, WrongPasswordSuspendsTlsAndDnsDoNotUntilTheRunIsLong) {
    HealthTracker auth;
    auto s = record_connection_failure(auth, FC::Auth, 1, SteadyClock::now(), kNow);
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Suspended>(s.value));
    EXPECT_EQ(std::get<ConnectionState::Suspended>(s.value).reason,
              FailureKind::of(FailureKind::Kind::AuthFailure));

    HealthTracker tls;
    for (std::uint32_t i = 1; i <= 10; ++i) {
        auto st =
            record_connection_failure(tls, FC::Tls, i, SteadyClock::time_point{} + i * 1s, kNow);
        EXPECT_FALSE(std::holds_alternative<ConnectionState::Suspended>(st.value)) << i;
    }

    HealthTracker dns;
    const auto t0 = SteadyClock::time_point{} + 5000s;
    record_connection_failure(dns, FC::Dns, 1, t0, kNow);
    auto before = record_connection_failure(dns, FC::Dns, 2, t0 + 899s + 900ms, kNow);
    EXPECT_FALSE(std::holds_alternative<ConnectionState::Suspended>(before.value));
    const std::size_t window = dns.failures.size();
    auto at = record_connection_failure(dns, FC::Dns, 3, t0 + 900s, kNow);
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Suspended>(at.value));
    EXPECT_EQ(std::get<ConnectionState::Suspended>(at.value).reason,
              FailureKind::of(FailureKind::Kind::DnsFailure));
    EXPECT_EQ(dns.failures.size(), window);  // the suspension adds none
    // A network failure in between restarts the DNS clock.
    record_connection_failure(dns, FC::Network, 4, t0 + 901s, kNow);
    auto fresh = record_connection_failure(dns, FC::Dns, 5, t0 + 902s, kNow);
    EXPECT_FALSE(std::holds_alternative<ConnectionState::Suspended>(fresh.value));
}

TEST(Health, PublishStoresAndSendsAndStillSendsWithoutADatabase) {
    testing::TempDir dir;
    const auto db_path = dir.path() / "wrenfold.db";
    std::vector<AccountHealth> sent;
    const HealthSink sink = [&](AccountHealth h) { sent.push_back(std::move(h)); };
    const Uuid id = Uuid::random_v4();
    ConnectionState degraded{
        ConnectionState::Degraded{kNow, 3, FailureKind::of(FailureKind::Kind::TcpDrop)}};
    publish_account_health(sink, db_path, id, degraded);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (AccountHealth{id, degraded, std::nullopt}));
    auto db = storage::open_database(db_path).value();
    auto stored = storage::list_account_health(db).value();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, degraded);

    publish_account_health(sink, dir.path() / "missing" / "dir" / "wrenfold.db", id,
                           ConnectionState{ConnectionState::Connected{}});
    EXPECT_EQ(sent.size(), 2u);
}

// What a pass could not do, in the words the status line and a command's answer show: decided on
// the errors' kinds, grouped by those words.
TEST(Health, PassFailuresInPlainWords) {
    const auto full = CoreError::from(storage::StorageError(
        storage::SqlError::engine(13 /* SQLITE_FULL */, "database or disk is full")));
    const auto silent =
        CoreError::from(imap::ImapError::protocol("uid_fetch_headers_in_parts timed out after 30s")
                            .with_cause(Cause::TimedOut)
                            .with_limit(30s));
    const auto lost = CoreError::from(
        imap_error(imap::ImapError::Kind::Connection, Cause::Network, "connection lost"));
    const auto other = CoreError::from(imap_error(imap::ImapError::Kind::No, Cause::Refused,
                                                  "no response: [NONEXISTENT] Unknown"));
    EXPECT_EQ(failure_words(full), "the disk is full");
    EXPECT_EQ(failure_words(silent), "the server did not answer within 30 s");
    EXPECT_EQ(failure_words(lost), "the connection to the server was lost");
    EXPECT_EQ(failure_words(other), other.display());
    const FolderFailure failures[] = {
        {"INBOX", full}, {"Lists", silent}, {"Sent", full}, {"Old", other}};
    EXPECT_EQ(describe_folder_failures(failures),
              "the disk is full (INBOX, Sent); the server did not answer within 30 s (Lists); " +
                  other.display() + " (Old)");
}

// A pass that could not do some folders degrades the account with the reason in words; one that
// did everything lifts that, keeps when it ended, and leaves a watcher's own trouble alone.
TEST(Health, APassThatFailedFoldersDegradesTheAccountAndOneThatDidEverythingLiftsIt) {
    testing::TempDir dir;
    const auto db_path = dir.path() / "wrenfold.db";
    std::vector<AccountHealth> sent;
    const HealthSink sink = [&](AccountHealth h) { sent.push_back(std::move(h)); };
    const Uuid id = Uuid::random_v4();
    auto stored = [&] {
        auto db = storage::open_database(db_path).value();
        auto rows = storage::list_account_health(db).value();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? AccountHealth{} : rows.front();
    };
    const FolderFailure full[] = {
        {"INBOX", CoreError::from(storage::StorageError(storage::SqlError::engine(13, "full")))}};
    publish_pass_outcome(sink, db_path, id, full, kNow);
    const ConnectionState not_all{
        ConnectionState::Degraded{kNow, 1, FailureKind::unknown("the disk is full (INBOX)")}};
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state, not_all);
    EXPECT_TRUE(degraded_by_a_pass(not_all));
    EXPECT_EQ(stored().state, not_all);
    EXPECT_EQ(stored().last_successful_sync, std::nullopt);

    const Instant later{kNow.unix_seconds + 60, 0};
    publish_pass_outcome(sink, db_path, id, {}, later);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (AccountHealth{id, {ConnectionState::Connected{}}, later}));
    EXPECT_EQ(stored(), (AccountHealth{id, {ConnectionState::Connected{}}, later}));

    // A watcher's trouble is not the pass's to lift; the sync's end is kept all the same.
    const ConnectionState dropping{
        ConnectionState::Degraded{kNow, 3, FailureKind::of(FailureKind::Kind::TcpDrop)}};
    publish_account_health(sink, db_path, id, dropping);
    const Instant latest{kNow.unix_seconds + 120, 0};
    publish_pass_outcome(sink, db_path, id, {}, latest);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(stored(), (AccountHealth{id, dropping, latest}));
    EXPECT_FALSE(degraded_by_a_pass(dropping));
}

TEST(Health, WatcherStates) {
    EXPECT_EQ(watcher_state_of({ConnectionState::Connected{}}), WatcherState::Watching);
    EXPECT_EQ(watcher_state_of({ConnectionState::Reconnecting{1, kNow}}),
              WatcherState::Reconnecting);
    EXPECT_EQ(watcher_state_of({ConnectionState::Degraded{kNow, 3, {}}}),
              WatcherState::Reconnecting);
    EXPECT_EQ(watcher_state_of({ConnectionState::Suspended{kNow, {}}}), WatcherState::Offline);
}

}  // namespace
}  // namespace wf::core::sync
