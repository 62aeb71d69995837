// The sync manager against a private Dovecot: its receivers, the timed cycles and their fixed
// deadline, pushes and the start-up cool-down, supervision by account id, health reaching the
// application, the push watcher, and a stop that never waits for a silent server.
#include "core/sync/sync_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/accounts/key_store.h"
#include "core/sync/health.h"
#include "core/sync/idle_watcher.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/dovecot_log.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "sync_fixture.h"
#include "wire/encode/events.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::SyncFixture;

SyncConfig config_with_interval_minutes(std::uint32_t minutes) {
    AppSettings s;
    s.sync_interval_minutes = minutes;
    s.sync_on_startup = false;  // the timed cycles alone, unless a test asks for the first at once
    return sync_config_from(s);
}

// Takes status messages until `until` holds for the last one, or the time is up.
std::vector<std::string> collect(Queue<SyncStatusEvent>& q, std::chrono::milliseconds limit,
                                 const std::function<bool(const std::string&)>& until) {
    std::vector<std::string> got;
    const auto deadline = SteadyClock::now() + limit;
    SyncStatusEvent e;
    while (q.pop(e, {}, deadline) == Received::Value) {
        got.push_back(wire::encode(e));
        if (until(got.back())) break;
    }
    return got;
}

bool is_completed(const std::string& e) {
    return e.starts_with(R"({"status":"completed")");
}

class Manager : public SyncFixture {
  protected:
    // Whether the account's INBOX holds a message with this subject, looking until `limit`.
    bool stored_within(const Account& a, const std::string& subject,
                       std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                auto conn = db();
                auto inbox = storage::get_folder_by_path(conn, a.id, "INBOX");
                if (!inbox || !*inbox) return false;
                auto n = storage::query_row(
                    conn, "SELECT count(*) FROM emails WHERE folder_id = ?1 AND subject = ?2",
                    {(*inbox)->id, subject}, [](const storage::Row& r) { return r.i64(0); });
                return n && *n > 0;
            },
            limit);
    }

    // Takes health reports until one satisfies `pred`, for at most 20 s.
    template <class Pred>
    static bool next_health(Queue<AccountHealth>& health, Pred pred) {
        AccountHealth h;
        const auto until = SteadyClock::now() + 20s;
        while (health.pop(h, {}, until) == Received::Value)
            if (pred(h.state)) return true;
        return false;
    }
    static bool connected(const ConnectionState& s) {
        return std::holds_alternative<ConnectionState::Connected>(s.value);
    }
    static bool reconnecting(const ConnectionState& s) {
        return std::holds_alternative<ConnectionState::Reconnecting>(s.value) ||
               std::holds_alternative<ConnectionState::Degraded>(s.value);
    }

    SyncManagerOptions options(std::chrono::milliseconds minute = 1h) {
        SyncManagerOptions o;
        o.database = database();
        o.config = config_with_interval_minutes(1);
        o.minute = minute;
        o.account_pause = 10ms;
        o.push_cooldown = 0ms;
        return o;
    }
};

TEST_F(Manager, ReceiversAreTakenOnceAndCloseWhenTheManagerStops) {
    SyncManager m(options());
    auto status = m.take_status_receiver();
    ASSERT_TRUE(status);
    EXPECT_EQ(m.take_status_receiver().error().display(), "status_receiver already taken");
    auto health = m.take_health_receiver();
    ASSERT_TRUE(health);
    EXPECT_EQ(m.take_health_receiver().error().display(), "health_receiver already taken");
    m.stop();  // never started
    SyncStatusEvent e;
    EXPECT_EQ((*status)->pop(e, {}, SteadyClock::now() + 1s), Received::Closed);
}

TEST_F(Manager, TimedCyclesKeepTheirDeadlineWhatEverElseArrives) {
    add_account("alice");
    testing::LogCapture logs("wrenfold=debug");
    auto o = options(300ms);  // one "minute" of the interval lasts 300 ms
    o.push_cooldown = 1h;     // every push is ignored: it must not move the timer
    auto m = std::make_unique<SyncManager>(o);
    auto status = m->take_status_receiver().value();
    ASSERT_TRUE(m->start());
    std::atomic<bool> pushing{true};
    std::jthread pusher([&] {
        const Uuid any = Uuid::random_v4();
        while (pushing) {
            m->report_new_mail(any);
            // A push every 20 ms of real time: the pace of the pushes the timer must ignore.
            std::this_thread::sleep_for(20ms);
        }
    });
    int completed = 0;
    const auto until = SteadyClock::now() + 4s;
    while (completed < 2 && SteadyClock::now() < until)
        for (const auto& e : collect(*status, 4s, is_completed)) completed += is_completed(e);
    pushing = false;
    pusher.join();
    EXPECT_GE(completed, 2);
    EXPECT_GE(logs.count("ignored (startup cooldown"), 5u);
    m->stop();
    EXPECT_EQ(logs.count("Sync manager started (interval: 60s)"), 1u);
    EXPECT_EQ(logs.count("Sync manager shutting down"), 1u);
}

TEST_F(Manager, SyncAtStartRunsTheFirstCycleAtOnceAndOnlyWhenAsked) {
    add_account("alice");
    for (bool at_start : {true, false}) {
        auto o = options();  // one "minute" lasts an hour: only a cycle at start can come
        o.config.sync_at_start = at_start;
        SyncManager m(o);
        auto status = m.take_status_receiver().value();
        ASSERT_TRUE(m.start());
        int completed = 0;
        for (const auto& e : collect(*status, at_start ? 10s : 1s, is_completed))
            completed += is_completed(e);
        m.stop();
        EXPECT_EQ(completed, at_start ? 1 : 0) << "sync_at_start " << at_start;
    }
}

TEST_F(Manager, ANewIntervalAppliesWithoutARestart) {
    testing::LogCapture logs;
    SyncManager m(options());
    ASSERT_TRUE(m.start());
    m.publish_config(config_with_interval_minutes(15));
    EXPECT_TRUE(
        eventually([&] { return logs.count("Sync config updated (new interval: 900s)") > 0; }, 2s));
    EXPECT_EQ(logs.count("Sync config updated (new interval: 900s)"), 1u);
    // An interval of 0 is no busy loop: it counts as one minute.
    m.publish_config(config_with_interval_minutes(0));
    EXPECT_TRUE(
        eventually([&] { return logs.count("Sync config updated (new interval: 60s)") > 0; }, 2s));
    EXPECT_EQ(logs.count("Sync config updated (new interval: 60s)"), 1u);
}

TEST_F(Manager, APushAfterTheCooldownSyncsThatAccountAlone) {
    add_account("alice");
    Account bob = add_account("bob");
    testing::LogCapture logs("wrenfold=debug");
    auto o = options();
    o.push_cooldown = 400ms;
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.report_new_mail(bob.id));
    // The engine measures its cooldown on its own steady clock, from its start: the wait is that
    // cooldown passing.
    std::this_thread::sleep_for(o.push_cooldown + 100ms);
    ASSERT_TRUE(m.report_new_mail(bob.id));
    auto events = collect(*status, 10s, is_completed);
    EXPECT_EQ(logs.count("IDLE trigger from bob@example.org ignored (startup cooldown, 0s "
                         "elapsed)"),
              1u);
    EXPECT_EQ(logs.count("IDLE trigger from bob@example.org — running immediate sync"), 1u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"status":"syncing","account":"bob@example.org"})");
    EXPECT_TRUE(events[1].starts_with(R"({"status":"completed","folders":9,)")) << events[1];
}

// A body that records its runs and waits for its stop.
class RecordingBody final : public AccountWorkerBody {
  public:
    explicit RecordingBody(bool give_up_at_once = false) : give_up_(give_up_at_once) {}
    void run(const AccountWorkerContext& c, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            ++starts_[c.account.id];
            names_[c.account.id] = c.account.name;
        }
        if (give_up_) return;
        c.health(AccountHealth{c.account.id, ConnectionState{ConnectionState::Connected{}}, {}});
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        std::lock_guard g(mutex_);
        ++stops_[c.account.id];
    }
    int starts(const Uuid& id) {
        std::lock_guard lock(mutex_);
        return starts_[id];
    }
    int stops(const Uuid& id) {
        std::lock_guard lock(mutex_);
        return stops_[id];
    }
    std::string name(const Uuid& id) {
        std::lock_guard lock(mutex_);
        return names_[id];
    }

  private:
    const bool give_up_;
    std::mutex mutex_;  // guards the three maps
    std::map<Uuid, int> starts_, stops_;
    std::map<Uuid, std::string> names_;
};

TEST_F(Manager, SupervisionFollowsTheAccountsById) {
    Account alice = add_account("alice");
    Account bob = add_account("bob");
    auto watcher = std::make_shared<RecordingBody>();
    auto worker = std::make_shared<RecordingBody>(/*give_up_at_once=*/true);
    auto o = options(300ms);
    o.watcher = watcher;
    o.operation_worker = worker;
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    auto health = m.take_health_receiver().value();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(
        eventually([&] { return watcher->starts(alice.id) == 1 && watcher->starts(bob.id) == 1; }));
    // Health reports become watcher states and reach the application unchanged.
    AccountHealth h;
    ASSERT_EQ(health->pop(h, {}, SteadyClock::now() + 5s), Received::Value);
    EXPECT_TRUE(std::holds_alternative<ConnectionState::Connected>(h.state.value));
    ASSERT_TRUE(eventually([&] {
        auto states = m.watcher_states().read().first;
        return states[alice.id.to_string()] == WatcherState::Watching &&
               states[bob.id.to_string()] == WatcherState::Watching;
    }));

    // Renamed: the account changed, its watcher starts again with the new record.
    alice.name = "Alice Renamed";
    {
        auto conn = db();
        ASSERT_TRUE(storage::update_account_record(conn, alice));
    }
    ASSERT_TRUE(eventually([&] { return watcher->starts(alice.id) == 2; }));
    EXPECT_EQ(watcher->stops(alice.id), 1);
    EXPECT_EQ(watcher->name(alice.id), "Alice Renamed");
    EXPECT_EQ(watcher->starts(bob.id), 1);
    // A worker that gave up is started again after the next cycle.
    ASSERT_TRUE(eventually([&] { return worker->starts(bob.id) >= 2; }));

    // Removed: its watcher stops and its state goes.
    {
        auto conn = db();
        ASSERT_TRUE(storage::delete_account_record(conn, bob.id));
    }
    ASSERT_TRUE(eventually([&] { return watcher->stops(bob.id) == 1; }));
    ASSERT_TRUE(
        eventually([&] { return m.watcher_states().read().first.count(bob.id.to_string()) == 0; }));
    m.stop();
    EXPECT_EQ(watcher->stops(alice.id), 2);
}

// An account added while the engine runs gets its watcher and operation worker as soon as the
// engine is told, not at the next timed cycle (an hour away here); one removed loses them.
TEST_F(Manager, AnAccountAddedOrRemovedWhileRunningIsSupervisedAtOnce) {
    auto watcher = std::make_shared<RecordingBody>();
    auto worker = std::make_shared<RecordingBody>();
    auto o = options();  // one cycle an hour, none at the start
    o.watcher = watcher;
    o.operation_worker = worker;
    // Bob is there from the start: once his worker runs, the engine's start-up supervision is
    // over, and Alice comes after it.
    const Account bob = add_account("bob");
    SyncManager m(o);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(eventually([&] { return worker->starts(bob.id) == 1; }, 5s));
    const Account alice = add_account("alice");
    // Nothing is to happen: a real span in which a supervision without a word would show.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(worker->starts(alice.id), 0) << "the engine supervised without a cycle or a word";

    m.accounts_changed();
    EXPECT_TRUE(eventually([&] { return worker->starts(alice.id) == 1; }, 5s))
        << "the new account has no operation worker";
    EXPECT_TRUE(eventually([&] { return watcher->starts(alice.id) == 1; }, 5s))
        << "the new account has no push watcher";

    // Told again with nothing changed: what runs keeps running.
    m.accounts_changed();
    // Nothing is to happen: a real span in which a needless restart would show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(worker->starts(alice.id), 1);
    EXPECT_EQ(worker->stops(alice.id), 0);

    {
        auto conn = db();
        ASSERT_TRUE(storage::delete_account_record(conn, alice.id));
    }
    m.accounts_changed();
    EXPECT_TRUE(eventually([&] { return worker->stops(alice.id) == 1; }, 5s))
        << "the removed account's operation worker still runs";
    EXPECT_TRUE(eventually([&] { return watcher->stops(alice.id) == 1; }, 5s));
    m.stop();
}

// A cycle whose server refuses the password suspends the account's health, as a watcher's
// refused login does (no watcher runs here), so the user is asked to sign in again; the first
// cycle that signs in lifts it. A server that cannot be reached says nothing of the sign-in.
TEST_F(Manager, ARefusedSignInInACycleSuspendsTheAccountUntilOneSignsIn) {
    Account alice = add_account("alice");
    ASSERT_TRUE(core::store_account_password(alice.id, "wrong"));
    add_account("bob", false, 1);  // nothing listens there
    auto o = options(300ms);
    o.config.sync_at_start = true;
    SyncManager m(o);
    auto health = m.take_health_receiver().value();
    ASSERT_TRUE(m.start());
    AccountHealth h;
    ASSERT_EQ(health->pop(h, {}, SteadyClock::now() + 20s), Received::Value);
    EXPECT_EQ(h.account_id, alice.id);
    const auto* suspended = std::get_if<ConnectionState::Suspended>(&h.state.value);
    ASSERT_NE(suspended, nullptr);
    EXPECT_EQ(suspended->reason.kind, FailureKind::Kind::AuthFailure);
    {
        auto conn = db();
        auto rows = storage::list_account_health(conn).value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, h.state);
    }
    ASSERT_TRUE(core::store_account_password(alice.id, "alice-password"));
    ASSERT_EQ(health->pop(h, {}, SteadyClock::now() + 20s), Received::Value);
    EXPECT_EQ(h.account_id, alice.id);
    EXPECT_TRUE(connected(h.state));
    // Further cycles: nothing to say for either account.
    EXPECT_EQ(health->pop(h, {}, SteadyClock::now() + 1s), Received::TimedOut);
    m.stop();
}

// A refused sign-in is asked for once per pass: the push watcher does not sign in again (nor three
// times) while the account's stored health says the server refused it, and the passes, one
// attempt each, find out when it signs in again.
TEST_F(Manager, ARefusedSignInIsTriedOncePerPass) {
    Account alice = add_account("alice");
    ASSERT_TRUE(core::store_account_password(alice.id, "wrong"));
    testing::LogCapture logs;
    // A pass a second, over the time a watcher would take for three attempts (1 s and 2 s
    // apart) and its next start.
    auto o = options(1s);
    o.config.sync_at_start = true;
    o.watcher = std::make_shared<IdleWatcher>();
    SyncManager m(o);
    ASSERT_TRUE(m.start());
    const auto passes = [&] { return logs.count("sync_account: alice@example.org"); };
    ASSERT_TRUE(eventually([&] { return passes() >= 5; }, 20s));
    m.stop();
    const std::size_t ran = passes();
    // The server logs a refusal as the connection closes, a moment after the pass has ended.
    std::size_t refused = 0;
    EXPECT_TRUE(eventually(
        [&] {
            refused = static_cast<std::size_t>(testing::dovecot_refused_logins(*dovecot_));
            return refused >= ran;
        },
        5s))
        << refused << " refusals for " << ran << " passes";
    // The watcher that started beside the first pass may have been refused too, once.
    EXPECT_LE(refused, ran + 1) << testing::dovecot_log(*dovecot_);
}

TEST_F(Manager, StopNeverWaitsForASilentServer) {
    testing::SilentPort silent;
    add_account("alice", false, silent.port());
    testing::LogCapture logs;
    SyncManager m(options(100ms));
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(eventually([&] { return logs.count("sync_account: alice@example.org") == 1; }));
    // The pass goes on into the TLS handshake (30 s limit), which shows nowhere outside; a stop
    // that came before it would only be easier.
    std::this_thread::sleep_for(200ms);
    const auto begun = SteadyClock::now();
    m.stop();
    EXPECT_LT(SteadyClock::now() - begun, 3s);
}

TEST_F(Manager, ThePushWatcherReportsNewMailAndTheServerGoingAndComingBack) {
    Account alice = add_account("alice");
    auto o = options();
    o.watcher = std::make_shared<IdleWatcher>();
    o.second = 50ms;  // back-off waits scaled down: 5 s become 250 ms
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    auto health = m.take_health_receiver().value();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(next_health(*health, connected));
    EXPECT_EQ(m.watcher_states().read().first[alice.id.to_string()], WatcherState::Watching);

    save_message("alice", "INBOX", "pushed");
    EXPECT_TRUE(stored_within(
        alice, "pushed", 10s));  // the user's promise: within seconds, even on a loaded machine
    auto events = collect(*status, 10s, is_completed);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), R"({"status":"syncing","account":"alice@example.org"})");
    EXPECT_TRUE(is_completed(events.back()));

    dovecot_->stop();
    ASSERT_TRUE(next_health(*health, reconnecting));
    dovecot_->restart();
    ASSERT_TRUE(next_health(*health, connected));
    const auto begun = SteadyClock::now();
    m.stop();
    EXPECT_LT(SteadyClock::now() - begun, 3s);  // IDLE is interrupted, not sat out
}

// Every session the engine opens ends with LOGOUT: those of a pass (its pool's idle ones as the
// pass ends) and the push watcher's, which the stop finds waiting in IDLE.
TEST_F(Manager, EverySessionOfAPassAndOfAStoppedWatcherEndsWithLogout) {
    add_account("alice");
    save_message("alice", "INBOX", "first");
    testing::LogCapture logs("wrenfold=debug");
    auto o = options();
    o.config.sync_at_start = true;
    o.watcher = std::make_shared<IdleWatcher>();
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    ASSERT_TRUE(m.start());
    auto events = collect(*status, 20s, is_completed);
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(is_completed(events.back())) << events.back();
    ASSERT_TRUE(eventually([&] { return logs.count("IDLE started, waiting up to") >= 1; }, 10s));
    m.stop();
    std::string left;
    EXPECT_TRUE(eventually(
        [&] {
            left = testing::sessions_not_logged_out(*dovecot_);
            return left.empty();
        },
        5s))
        << left;
    // The account level's two sessions, a folder task's and the watcher's at least.
    EXPECT_GE(testing::dovecot_session_ends(*dovecot_).size(), 4u);
}

// The inbox shield sorts new mail in every background pass, the timed cycle's and the one a push
// starts, with the word lists of the settings in force (a saved change reaches the next pass).
TEST_F(Manager, EveryBackgroundPassSortsNewMailWithTheSettingsWords) {
    Account alice = add_account("alice");
    auto deliver = [&](const std::string& headers) {
        const std::string m = headers +
                              "To: alice@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 "
                              "+0000\r\n\r\nHello.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, m).status, 0);
    };
    // The stored category of the message with this subject; none without a row.
    auto category = [&](const std::string& subject) -> std::optional<std::string> {
        auto conn = db();
        auto word = storage::query_row(
            conn,
            "SELECT c.category FROM email_categories c JOIN emails e ON e.id = c.email_id "
            "WHERE e.subject = ?1",
            {subject}, [](const storage::Row& r) { return r.text(0); });
        if (!word) return std::nullopt;
        return *word;
    };
    deliver(
        "From: News <hello@list.example>\r\nSubject: Weekly\r\nList-Unsubscribe: "
        "<mailto:u@list.example>\r\nMessage-ID: <weekly@list.example>\r\n");
    deliver(
        "From: Club <club@garden.example>\r\nSubject: Spring\r\nPrecedence: bulk\r\n"
        "Message-ID: <spring@garden.example>\r\n");
    deliver("From: Anna <anna@example.com>\r\nSubject: Lunch\r\nMessage-ID: <l@example.com>\r\n");
    auto o = options();
    o.config.sync_at_start = true;
    o.watcher = std::make_shared<IdleWatcher>();
    o.second = 50ms;
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    auto health = m.take_health_receiver().value();
    ASSERT_TRUE(m.start());
    ASSERT_FALSE(collect(*status, 30s, is_completed).empty());
    EXPECT_EQ(category("Weekly"), "newsletter");
    EXPECT_EQ(category("Spring"), "newsletter");
    EXPECT_EQ(category("Lunch"), std::nullopt);

    ASSERT_TRUE(next_health(*health, connected));
    auto saved = config_with_interval_minutes(1);
    saved.shield_marketing_keywords = {"Seed swap"};
    m.publish_config(saved);
    deliver(
        "From: Ben <ben@example.com>\r\nSubject: Seed swap on Sunday\r\n"
        "Message-ID: <seeds@example.com>\r\n");
    ASSERT_TRUE(stored_within(alice, "Seed swap on Sunday", 10s));
    EXPECT_TRUE(eventually([&] { return category("Seed swap on Sunday") == "marketing"; }));
    m.stop();
}

// Nothing announces mail that came while no session idled: the watcher's next session finds it.
TEST_F(Manager, MailThatArrivesWhileThePushWatcherIsCutOffIsFetchedOnceItIsBack) {
    Account alice = add_account("alice");
    auto o = options();  // no timed cycle within the test: only the watcher can bring the mail
    o.watcher = std::make_shared<IdleWatcher>();
    o.second = 50ms;
    SyncManager m(o);
    auto health = m.take_health_receiver().value();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(next_health(*health, connected));

    dovecot_->stop();
    ASSERT_TRUE(next_health(*health, reconnecting));
    {  // delivered into the Maildir while no server runs
        const auto maildir = dovecot_->dir() / "home" / "alice" / "Maildir";
        std::filesystem::create_directories(maildir / "new");
        std::ofstream(maildir / "new" / "1765000000.while-away.test")
            << "From: <s@example.net>\r\nTo: <alice@example.org>\r\nSubject: while-away\r\n"
               "Message-ID: <while-away@example.net>\r\n\r\nHello.\r\n";
        ASSERT_EQ(testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()}).status,
                  0);
    }
    dovecot_->restart();
    ASSERT_TRUE(next_health(*health, connected));
    EXPECT_TRUE(stored_within(alice, "while-away", 10s));

    // A session that comes back to an unchanged INBOX starts no cycle.
    auto status = m.take_status_receiver().value();
    collect(*status, 10s, is_completed);
    dovecot_->stop();
    ASSERT_TRUE(next_health(*health, reconnecting));
    dovecot_->restart();
    ASSERT_TRUE(next_health(*health, connected));
    EXPECT_TRUE(collect(*status, 1s, is_completed).empty());
    m.stop();
}

TEST_F(Manager, WithoutIdleTheWatcherPollsAndNewMailStillArrives) {
    testing::Dovecot::Options without_idle;
    without_idle.users = {{"alice", "alice-password"}};
    without_idle.capability = "IMAP4rev1 LITERAL+ SASL-IR ID ENABLE UIDPLUS MOVE AUTH=PLAIN";
    ca_.reset();
    dovecot_ = std::make_unique<testing::Dovecot>(without_idle);
    ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    Account alice = add_account("alice");
    auto o = options();
    o.watcher = std::make_shared<IdleWatcher>();
    o.second = 10ms;  // the 120 s polling interval becomes 1.2 s
    testing::LogCapture logs("wrenfold=debug");
    SyncManager m(o);
    auto status = m.take_status_receiver().value();
    ASSERT_TRUE(m.start());
    collect(*status, 10s, is_completed);  // the first cycle
    save_message("alice", "INBOX", "polled");
    EXPECT_TRUE(stored_within(alice, "polled", 10s));
    EXPECT_EQ(logs.count("IDLE watcher: server does not support IDLE — polling fallback"), 1u);
    m.stop();
}

}  // namespace
}  // namespace wf::core::sync
