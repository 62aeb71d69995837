// The operation worker against a private Dovecot and against scripted servers: user changes
// carried in order and exactly once (across an outage and a restart of the worker), user work
// ahead of background work, passing failures retried, refusals reported, the RENAME fallback,
// UIDs whose UIDVALIDITY changed, and entries carried again after the server carried them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/accounts/key_store.h"
#include "core/queue/operation_worker.h"
#include "core/queue/queue_carrier.h"
#include "imap/client.h"
#include "memory_secrets.h"
#include "storage/repo_account.h"
#include "storage/repo_operations.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/script_server.h"
#include "support/suite_ca.h"
#include "support/test_ca.h"
#include "sync_fixture.h"
#include "util/process_identity.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// One worker thread over one account, as the sync manager runs it.
class WorkerRun {
  public:
    WorkerRun(AccountWorkerContext context)
        : context_(std::move(context)),
          worker_(std::make_shared<queue::OperationWorker>(context_.database)),
          thread_([this](std::stop_token s) { worker_->run(context_, s); }) {
        EXPECT_TRUE(eventually([&] {
            bucket_ = worker_->bucket(context_.account.id);
            return bucket_ != nullptr;
        }));
    }
    ~WorkerRun() { stop(); }
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    queue::OperationWorker& worker() { return *worker_; }
    WorkerStatus status() {
        // The last status stays readable after the worker stopped.
        return bucket_ ? bucket_->status.read().first : WorkerStatus{};
    }
    bool idle_after(std::uint32_t finished) {
        WorkerStatus s = status();
        return std::holds_alternative<WorkerState::Idle>(s.worker_state.value) &&
               s.completed + s.failed >= finished;
    }

  private:
    AccountWorkerContext context_;
    std::shared_ptr<queue::OperationWorker> worker_;
    queue::BucketHandle bucket_;
    std::jthread thread_;
};

std::size_t open_entries(storage::Connection& db, const Uuid& account) {
    auto n = storage::count_open_operations(db, account);
    EXPECT_TRUE(n);
    return n ? *n : 0;
}

struct ServerMessage {
    bool seen = false;
    bool flagged = false;
    std::string message_id;
};

class OperationWorkerTest : public testing::SyncFixture {
  protected:
    AccountWorkerContext context(const Account& a, std::chrono::milliseconds second = 20ms) {
        AccountWorkerContext c;
        c.account = a;
        c.database = database();
        c.host_limiter = limiter_;
        c.second = second;
        return c;
    }

    // Appends `n` messages to the user's INBOX over one session; their UIDs are 1..n and their
    // Message-IDs <q{uid}@example.net>.
    void append_messages(const Account& a, int n) {
        auto client = imap::imap_connect_login(std::get<ImapConfig>(a.incoming),
                                               imap::Credentials::password(a.name + "-password"));
        ASSERT_TRUE(client) << client.error().display();
        for (int i = 1; i <= n; ++i) {
            const std::string m = "From: a@example.net\r\nSubject: q" + std::to_string(i) +
                                  "\r\nMessage-ID: <q" + std::to_string(i) +
                                  "@example.net>\r\n\r\nBody\r\n";
            auto r = imap::append_message(*client, "INBOX", "()", m);
            ASSERT_TRUE(r) << r.error().display();
        }
        (void)imap::imap_logout(*client);
    }

    std::map<std::uint32_t, ServerMessage> server(const std::string& user,
                                                  const std::string& mailbox) {
        auto r = dovecot_->doveadm(
            {"fetch", "-u", user, "uid flags hdr.message-id", "mailbox", mailbox, "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::uint32_t, ServerMessage> out;
        std::istringstream lines(r.out);
        std::uint32_t uid = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("uid: ", 0) == 0) {
                uid = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
                out[uid];
            } else if (line.rfind("flags:", 0) == 0 && uid != 0) {
                out[uid].seen = line.find("\\Seen") != std::string::npos;
                out[uid].flagged = line.find("\\Flagged") != std::string::npos;
            } else if (line.rfind("hdr.message-id: ", 0) == 0 && uid != 0) {
                out[uid].message_id = line.substr(16);
            }
        }
        return out;
    }

    std::uint32_t uid_validity(const std::string& user, const std::string& mailbox) {
        auto r = dovecot_->doveadm({"mailbox", "status", "-u", user, "uidvalidity", mailbox});
        EXPECT_EQ(r.status, 0) << r.err;
        auto pos = r.out.find('=');
        return static_cast<std::uint32_t>(
            std::stoul(pos == std::string::npos ? r.out : r.out.substr(pos + 1)));
    }

    void queue(queue::OperationWorker& w, const Account& a, queue::BucketOp op) {
        auto id = persist_user_operation(w, a.id, std::move(op));
        ASSERT_TRUE(id) << id.error();
    }

    HostLimiter limiter_{4};
};

std::string mid(int uid) {
    return "<q" + std::to_string(uid) + "@example.net>";
}

// A flag change queued before a move reaches the message before it moves, and one queued
// after a delete finds nothing; every carried entry leaves the queue.
TEST_F(OperationWorkerTest, CarriesUserChangesInTheirOrder) {
    Account a = add_account("alice");
    append_messages(a, 4);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Archive"}).status, 0);
    WorkerRun run(context(a));
    queue(run.worker(), a, {queue::SetFlags{"INBOX", mid(1), true, std::nullopt}});
    queue(run.worker(), a, {queue::MoveMessages{"INBOX", "Archive", {1}}});
    queue(run.worker(), a, {queue::DeleteMessages{"INBOX", {2}}});
    queue(run.worker(), a, {queue::SetFlags{"INBOX", mid(2), true, std::nullopt}});
    queue(run.worker(), a, {queue::SetFlags{"INBOX", mid(3), false, true}});
    ASSERT_TRUE(eventually([&] { return run.idle_after(5); }));

    auto archive = server("alice", "Archive");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_TRUE(archive.begin()->second.seen);
    auto inbox = server("alice", "INBOX");
    EXPECT_EQ(inbox.count(1), 0u);
    EXPECT_EQ(inbox.count(2), 0u);
    EXPECT_TRUE(inbox.at(3).flagged);
    EXPECT_FALSE(inbox.at(3).seen);
    EXPECT_FALSE(inbox.at(4).seen);

    WorkerStatus s = run.status();
    EXPECT_EQ(s.completed, 5u);
    EXPECT_EQ(s.failed, 0u);
    ASSERT_EQ(s.recent_ops.size(), 5u);
    const char* newest_first[] = {"SetFlags INBOX", "SetFlags INBOX", "DeleteMessages INBOX (1)",
                                  "MoveMessages INBOX\u2192Archive (1)", "SetFlags INBOX"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.recent_ops[i].op, newest_first[i]);
    // The flag change after the delete found nothing to store.
    EXPECT_EQ(s.recent_ops[1].steps.back(), (StepStatus{"STORE seen", OpStatus::Skipped}));
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 0u);
    auto left = storage::query_row(conn, "SELECT COUNT(*) FROM operations_queue", {},
                                   [](const storage::Row& r) { return r.u32(0); });
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, 0u);  // carried flag changes no longer protect the local flags
}

// A change the server refuses for good (a name its "." layout cannot hold) leaves the open queue
// at once and is kept as refused: the status lists it with the server's reason, by its entry,
// beside the attempt that ended it, until the user drops it; then the status shows it no more.
TEST_F(OperationWorkerTest, ARefusedChangeIsListedWithItsReasonUntilDropped) {
    Account a = add_account("alice");
    WorkerRun run(context(a));
    auto entry = persist_user_operation(run.worker(), a.id, {queue::CreateFolder{"Archive/2026"}});
    ASSERT_TRUE(entry) << entry.error();
    ASSERT_TRUE(eventually([&] { return run.idle_after(1) && !run.status().failed_ops.empty(); }));

    WorkerStatus s = run.status();
    ASSERT_EQ(s.failed_ops.size(), 1u);
    EXPECT_EQ(s.failed_ops[0].entry_id, *entry);
    EXPECT_EQ(s.failed_ops[0].op, "CreateFolder Archive/2026");
    EXPECT_NE(s.failed_ops[0].error.find("[CANNOT]"), std::string::npos) << s.failed_ops[0].error;
    ASSERT_EQ(s.recent_ops.size(), 1u);
    EXPECT_EQ(s.recent_ops[0].entry_id, *entry);
    EXPECT_EQ(s.recent_ops[0].retry_count, 0u);  // refused, not tried again
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 0u);

    // A later change is carried, and the refusal stays listed; one whose submitter waits is
    // told to it and leaves nothing behind.
    queue(run.worker(), a, {queue::CreateFolder{"Projects"}});
    auto told = submit_bucket_op(run.worker(), a.id, {queue::CreateFolder{"Archive/2027"}},
                                 OpPriority::User);
    ASSERT_FALSE(told);
    EXPECT_NE(told.error().display().find("[CANNOT]"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return run.idle_after(3); }));
    EXPECT_EQ(run.status().failed_ops, s.failed_ops);

    auto dropped = storage::delete_failed_operation(conn, *entry);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, a.id);
    wake_account_worker(run.worker(), a.id);
    EXPECT_TRUE(eventually([&] { return run.status().failed_ops.empty(); }));
    EXPECT_EQ(*storage::delete_failed_operation(conn, *entry), std::nullopt);  // gone already
}

// While a background refresh waits for its connection, background work and then a user
// change arrive: the user change runs next.
TEST_F(OperationWorkerTest, UserWorkOvertakesQueuedBackgroundWork) {
    Account a = add_account("alice");
    append_messages(a, 1);
    limiter_ = HostLimiter(1);
    auto held = limiter_.acquire("127.0.0.1");
    ASSERT_TRUE(held);
    WorkerRun run(context(a));
    std::jthread first([&] {
        EXPECT_TRUE(submit_bucket_op(run.worker(), a.id, {queue::RefreshFolders{}},
                                     OpPriority::Background));
    });
    ASSERT_TRUE(eventually([&] {
        const WorkerStatus now = run.status();
        auto* e = std::get_if<WorkerState::Executing>(&now.worker_state.value);
        return e && e->op == "RefreshFolders";
    }));
    std::jthread second([&] {
        EXPECT_TRUE(submit_bucket_op(run.worker(), a.id, {queue::MarkAllSeen{"INBOX", false}},
                                     OpPriority::Background));
    });
    ASSERT_TRUE(eventually([&] {
        auto b = run.worker().bucket(a.id);
        std::lock_guard lock(b->mutex);
        return b->background.size() == 1;
    }));
    queue(run.worker(), a, {queue::SetFlags{"INBOX", mid(1), true, std::nullopt}});
    held = Err{CoreError::other("released")};  // the refresh may connect now
    first.join();
    second.join();
    ASSERT_TRUE(eventually([&] { return run.idle_after(3); }));
    WorkerStatus s = run.status();
    ASSERT_EQ(s.recent_ops.size(), 3u);
    EXPECT_EQ(s.recent_ops[2].op, "RefreshFolders");
    EXPECT_EQ(s.recent_ops[1].op, "SetFlags INBOX");
    EXPECT_EQ(s.recent_ops[1].priority, OpPriority::User);
    EXPECT_EQ(s.recent_ops[0].op, "MarkAllUnseen INBOX");
    EXPECT_EQ(s.completed, 3u);
    EXPECT_FALSE(server("alice", "INBOX").at(1).seen);  // unseen again by the later background op
}

// Nothing listens on the account's port: two attempts 2 s apart, then the failure is reported
// (record, counter, log) and the change stays queued for later.
TEST_F(OperationWorkerTest, RefusedConnectIsRetriedOnceThenReported) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // a free port nobody listens on
    Account a = add_account("alice", false, ntohs(addr.sin_port));
    testing::LogCapture logs;
    WorkerRun run(context(a, 1000ms));
    queue(run.worker(), a, {queue::SetFlags{"INBOX", mid(1), true, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return run.status().failed == 1; }, 20s));
    run.stop();
    WorkerStatus s = run.status();
    ASSERT_EQ(s.recent_ops.size(), 1u);
    const OpRecord& r = s.recent_ops[0];
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.retry_count, 1u);
    EXPECT_GE(r.duration_ms, 2000u);
    EXPECT_LT(r.duration_ms, 10000u);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->rfind("Connection failed: ", 0), 0u) << *r.error;
    EXPECT_EQ(r.steps.front(), (StepStatus{"Connect", OpStatus::Failed}));
    EXPECT_EQ(logs.count("Bucket [alice@example.org]: retrying SetFlags INBOX (attempt 2/2) "
                         "after 2s — Connection failed: "),
              1u);
    EXPECT_EQ(logs.count("Bucket [alice@example.org]: op failed after 2 attempt(s): SetFlags "
                         "INBOX — Connection failed: "),
              1u);
    auto conn = db();
    auto open = storage::list_open_operations(conn, a.id);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->readable.size(), 1u);
    EXPECT_EQ(open->readable[0].retry_count, 2u);
    EXPECT_EQ(open->readable[0].last_error, r.error);
}

// 100 messages marked read while the server is down: queuing takes no network time, and once
// the server is back every change reaches it.
TEST_F(OperationWorkerTest, ChangesMadeDuringAnOutageReachTheServerAfterIt) {
    Account a = add_account("alice");
    append_messages(a, 100);
    dovecot_->stop();
    WorkerRun run(context(a));
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> ids;
    for (int uid = 1; uid <= 100; ++uid) {
        auto id = persist_user_operation(run.worker(), a.id,
                                         {queue::SetFlags{"INBOX", mid(uid), true, std::nullopt}});
        ASSERT_TRUE(id) << id.error();
        ids.push_back(*id);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(eventually([&] { return run.status().failed >= 1; }, 20s));
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 100u);  // reported, not dropped
    dovecot_->restart();
    // Carried in the order queued: what is still open is always the tail of what was queued.
    bool in_order = true;
    ASSERT_TRUE(eventually(
        [&] {
            auto open = storage::list_open_operations(conn, a.id);
            if (!open) return false;
            const std::size_t n = open->readable.size();
            for (std::size_t k = 0; k < n; ++k)
                if (open->readable[k].id != ids[ids.size() - n + k]) in_order = false;
            return n == 0;
        },
        90s));
    EXPECT_TRUE(in_order);
    auto inbox = server("alice", "INBOX");
    ASSERT_EQ(inbox.size(), 100u);
    for (const auto& [uid, m] : inbox) EXPECT_TRUE(m.seen) << uid;
    EXPECT_EQ(run.status().completed, 100u);
}

// 100 queued changes of every kind, the worker stopped part way and a new one started (as
// after a restart of the program): each change lands once, in the order queued.
TEST_F(OperationWorkerTest, QueueLeftByAnEarlierRunIsCarriedOnceInOrder) {
    Account a = add_account("alice");
    append_messages(a, 50);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Archive"}).status, 0);
    {
        // Written with no worker running: a fresh OperationWorker has no bucket for it.
        queue::OperationWorker offline(database());
        for (int uid = 1; uid <= 50; ++uid)
            queue(offline, a, {queue::SetFlags{"INBOX", mid(uid), true, std::nullopt}});
        for (std::uint32_t uid = 1; uid <= 20; ++uid)
            queue(offline, a, {queue::MoveMessages{"INBOX", "Archive", {uid}}});
        for (std::uint32_t uid = 21; uid <= 30; ++uid)
            queue(offline, a, {queue::DeleteMessages{"INBOX", {uid}}});
        for (int uid = 31; uid <= 40; ++uid)
            queue(offline, a, {queue::SetFlags{"INBOX", mid(uid), false, true}});
        for (std::uint32_t uid = 31; uid <= 40; ++uid)
            queue(offline, a, {queue::MoveMessages{"INBOX", "Archive", {uid}}});
    }
    auto conn = db();
    ASSERT_EQ(open_entries(conn, a.id), 100u);
    {
        WorkerRun first(context(a));
        ASSERT_TRUE(eventually([&] { return open_entries(conn, a.id) <= 60; }));
    }  // stopped with part of the queue carried
    const std::size_t left = open_entries(conn, a.id);
    EXPECT_GT(left, 0u);
    WorkerRun second(context(a));
    ASSERT_TRUE(eventually([&] { return open_entries(conn, a.id) == 0; }, 90s));
    ASSERT_TRUE(eventually([&] { return second.idle_after(static_cast<std::uint32_t>(left)); }));

    auto inbox = server("alice", "INBOX");
    ASSERT_EQ(inbox.size(), 10u);
    for (const auto& [uid, m] : inbox) {
        EXPECT_GE(uid, 41u);
        EXPECT_TRUE(m.seen) << uid;
        EXPECT_FALSE(m.flagged) << uid;
    }
    // Moved exactly once each: 30 messages, seen ones from 1..20, flagged and unseen from 31..40.
    auto archive = server("alice", "Archive");
    ASSERT_EQ(archive.size(), 30u);
    int seen = 0, flagged_unseen = 0;
    for (const auto& [uid, m] : archive) {
        if (m.seen && !m.flagged) ++seen;
        if (m.flagged && !m.seen) ++flagged_unseen;
    }
    EXPECT_EQ(seen, 20);
    EXPECT_EQ(flagged_unseen, 10);
    EXPECT_EQ(second.status().failed, 0u);
}

// Another program (a second process) carrying the head of the queue: the worker leaves it to
// that program and runs nothing behind it meanwhile; once that program has ended without
// finishing, the worker takes the entry over at once (not after the claim's stale time) and
// carries the queue in its order.
TEST_F(OperationWorkerTest, AnEntryAnotherProgramCarriesIsLeftToItUntilThatProgramEnds) {
    Account a = add_account("alice");
    append_messages(a, 3);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Archive"}).status, 0);
    std::string head;
    {
        queue::OperationWorker offline(database());
        auto first =
            persist_user_operation(offline, a.id, {queue::MoveMessages{"INBOX", "Archive", {1}}});
        ASSERT_TRUE(first) << first.error();
        head = *first;
        queue(offline, a, {queue::SetFlags{"INBOX", mid(2), true, std::nullopt}});
        queue(offline, a, {queue::MoveMessages{"INBOX", "Archive", {3}}});
    }
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto holder = process_identity(other);
    ASSERT_TRUE(holder);
    {
        auto conn = db();
        ASSERT_TRUE(storage::claim_operation(conn, head, *holder, Instant::now().unix_seconds, 0,
                                             std::nullopt)
                        .value());
    }
    testing::LogCapture log;
    const AccountWorkerContext worker = context(a);
    WorkerRun run(worker);
    ASSERT_TRUE(eventually([&] { return run.status().queue_depth == 3; }, 10s))
        << "the worker does not show the queue waiting";
    // Nothing is to run: fifty of the worker's seconds, in which a worker that did not wait for
    // the other program would carry the entries.
    std::this_thread::sleep_for(worker.second * 50);
    auto inbox = server("alice", "INBOX");
    EXPECT_EQ(inbox.size(), 3u) << "a move another program carries was run here too";
    EXPECT_FALSE(inbox.at(2).seen) << "an entry behind the held one was run first";
    EXPECT_EQ(run.status().completed, 0u);

    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return run.idle_after(3); }, 30s));
    EXPECT_EQ(run.status().completed, 3u);
    auto archive = server("alice", "Archive");
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_TRUE(server("alice", "INBOX").begin()->second.seen);
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 0u);
    EXPECT_EQ(log.count("is being carried by another program; waiting for it"), 1u) << "told once";
    EXPECT_EQ(log.count("taken over from a program that ended"), 1u);
}

// UIDs queued under another UIDVALIDITY are found again by Message-ID; when they cannot be,
// the operation fails with the reason and touches nothing.
TEST_F(OperationWorkerTest, UidsOfAnotherUidValidityAreFoundAgainOrRefused) {
    Account a = add_account("alice");
    append_messages(a, 3);
    const std::uint32_t current = uid_validity("alice", "INBOX");
    WorkerRun run(context(a));
    // UID 1 "was" message 2 under the old UIDVALIDITY.
    queue(run.worker(), a, {queue::DeleteMessages{"INBOX", {1}, current + 1, {mid(2)}}});
    queue(run.worker(), a, {queue::DeleteMessages{"INBOX", {3}, current + 1, {""}}});
    ASSERT_TRUE(eventually([&] { return run.idle_after(2); }));
    auto inbox = server("alice", "INBOX");
    EXPECT_EQ(inbox.count(1), 1u);
    EXPECT_EQ(inbox.count(2), 0u);
    EXPECT_EQ(inbox.count(3), 1u);
    WorkerStatus s = run.status();
    EXPECT_EQ(s.completed, 1u);
    ASSERT_EQ(s.failed, 1u);
    ASSERT_TRUE(s.recent_ops[0].error);
    EXPECT_EQ(*s.recent_ops[0].error,
              "UIDVALIDITY of INBOX changed from " + std::to_string(current + 1) + " to " +
                  std::to_string(current) + "; 1 of 1 queued messages not found by Message-ID");
    EXPECT_EQ(s.recent_ops[0].retry_count, 0u);
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 0u);  // closed "failed", not carried again
}

// An entry carried again after a run died between the server's change and the entry's done
// mark: messages it looks for by Message-ID (UID 0) that are moved or deleted already count as
// done; one found nowhere still fails the move.
TEST_F(OperationWorkerTest, AChangeTheServerCarriedBeforeACrashIsDoneWhenCarriedAgain) {
    Account a = add_account("alice");
    append_messages(a, 4);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Archive"}).status, 0);
    // What the dead run did: message 1 moved to Archive, message 4 expunged.
    ASSERT_EQ(dovecot_->doveadm({"move", "-u", "alice", "Archive", "mailbox", "INBOX", "uid", "1"})
                  .status,
              0);
    ASSERT_EQ(dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "INBOX", "uid", "4"}).status,
              0);
    WorkerRun run(context(a));
    // Moved already, and one still to move in the same entry.
    queue(run.worker(), a, {queue::MoveMessages{"INBOX", "Archive", {0, 0}, 0, {mid(1), mid(2)}}});
    queue(run.worker(), a, {queue::MoveMessages{"INBOX", "Archive", {0}, 0, {mid(1)}}});
    queue(run.worker(), a, {queue::DeleteMessages{"INBOX", {0}, 0, {mid(4)}}});
    queue(run.worker(), a,
          {queue::MoveMessages{"INBOX", "Archive", {0}, 0, {"<nowhere@example.net>"}}});
    ASSERT_TRUE(eventually([&] { return run.idle_after(4); }));

    std::multiset<std::string> archived;
    for (const auto& [uid, m] : server("alice", "Archive")) archived.insert(m.message_id);
    EXPECT_EQ(archived, (std::multiset<std::string>{mid(1), mid(2)}));
    auto inbox = server("alice", "INBOX");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox.begin()->second.message_id, mid(3));
    WorkerStatus s = run.status();
    EXPECT_EQ(s.completed, 3u);
    ASSERT_EQ(s.failed, 1u);
    ASSERT_TRUE(s.recent_ops[0].error);
    EXPECT_EQ(*s.recent_ops[0].error, "<nowhere@example.net> not found in INBOX by its Message-ID");
}

// Commands reach the workers through the sync manager: the bucket of an account whose worker
// runs, the texts when there is none, a user change carried.
TEST_F(OperationWorkerTest, CommandsReachTheWorkersThroughTheManager) {
    const Uuid stranger = Uuid::random_v4();
    auto none = queue::acquire_sync_manager(nullptr, stranger);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "Sync not yet initialized");
    EXPECT_FALSE(queue::queue_account_operation(nullptr, stranger, {queue::RefreshFolders{}},
                                                OpPriority::User));

    Account a = add_account("alice");
    append_messages(a, 1);
    SyncManagerOptions o;
    o.database = database();
    o.minute = std::chrono::hours(1);  // no timed cycle during the test
    o.operation_worker = std::make_shared<queue::OperationWorker>(database());
    auto manager = std::make_shared<SyncManager>(o);
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(
        eventually([&] { return static_cast<bool>(queue::acquire_sync_manager(manager, a.id)); }));
    auto missing = queue::acquire_sync_manager(manager, stranger);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No bucket for account " + stranger.to_string());
    // Background work for an account without a worker is dropped, not an error.
    EXPECT_TRUE(queue::queue_account_operation(manager, stranger, {queue::RefreshFolders{}},
                                               OpPriority::Background));

    ASSERT_TRUE(queue::queue_account_operation(
        manager, a.id, {queue::SetFlags{"INBOX", mid(1), true, true}}, OpPriority::User));
    ASSERT_TRUE(eventually([&] { return server("alice", "INBOX").at(1).flagged; }));
    EXPECT_TRUE(server("alice", "INBOX").at(1).seen);
    const auto statuses = queue::operation_workers(manager)->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].account_email, "alice@example.org");
    manager->stop();
    EXPECT_TRUE(queue::operation_workers(manager)->statuses().empty());
}

// Where no engine runs: the queues of the accounts given are carried side by side until they
// are empty or the deadline passes; an unreachable server's entry is what is left, and an
// account not given keeps its queue.
TEST_F(OperationWorkerTest, CarryingQueuesEndsAtTheDeadlineWithWhatIsLeft) {
    Account a = add_account("alice");
    append_messages(a, 2);
    Account unreachable = add_account("bob", false, 1);  // nothing listens on port 1
    Account other = add_account("carol");
    for (const Account* acc : {&a, &unreachable, &other})
        ASSERT_TRUE(
            queue::persist_user_operation(database(), acc->id, {queue::CreateFolder{"Projects"}}));
    ASSERT_TRUE(queue::persist_user_operation(database(), a.id,
                                              {queue::MoveMessages{"INBOX", "Projects", {1}}}));
    ASSERT_TRUE(queue::persist_user_operation(database(), a.id,
                                              {queue::SetFlags{"INBOX", mid(2), true, true}}));

    std::atomic<int> reports{0};
    queue::QueueCarry carry;
    carry.database = database();
    carry.accounts = {a.id, unreachable.id, a.id, Uuid::random_v4()};  // no row: passed over
    carry.host_limiter = limiter_;
    carry.deadline = std::chrono::steady_clock::now() + 3s;
    carry.second = 20ms;
    carry.on_status = [&](const std::vector<WorkerStatus>& statuses) {
        EXPECT_FALSE(statuses.empty());
        ++reports;
    };
    const auto started = std::chrono::steady_clock::now();
    auto left = carry_queues(carry);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, 1u) << "the unreachable account's entry";
    EXPECT_GE(took, 3s) << "it gave up before the deadline";
    EXPECT_LT(took, 15s);
    EXPECT_GT(reports.load(), 0);

    EXPECT_EQ(server("alice", "Projects").size(), 1u);
    EXPECT_TRUE(server("alice", "INBOX").at(2).flagged);
    auto conn = db();
    EXPECT_EQ(open_entries(conn, a.id), 0u);
    EXPECT_EQ(open_entries(conn, unreachable.id), 1u);
    EXPECT_EQ(open_entries(conn, other.id), 1u) << "an account not given was carried";
    const auto mailboxes = server_mailboxes("carol");
    EXPECT_EQ(std::count(mailboxes.begin(), mailboxes.end(), "Projects"), 0);

    // An empty queue: nothing to run, at once.
    carry.accounts = {a.id};
    carry.deadline = std::chrono::steady_clock::now() + 60s;
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(carry_queues(carry).value(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
}

// ---- scripted servers ------------------------------------------------------------------------

// Answers what a logged-in client asks with plain successes unless `answer` gives a reply
// (the command line without its tag, the connection's number from 1) .
using Answer = std::function<std::optional<std::string>(
    const std::string& tag, const std::string& command, int connection)>;

class ScriptedWorkerTest : public testing::WithSuiteCa {
  protected:
    void SetUp() override {
        env_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", ca().ca_file().c_str());
        secrets_ = std::make_unique<testing::ScopedMemorySecrets>();
    }
    void TearDown() override {
        if (server_)
            for (auto& f : server_->failures()) ADD_FAILURE() << "server: " << f;
    }

    // `certificate` names the server's certificate from the test CA.
    void serve(Answer answer, const char* certificate = "server") {
        server_ = std::make_unique<testing::ScriptServer>(
            testing::ScriptServer::Mode::Tls,
            [this, answer](testing::Peer& p) {
                const int n = ++connections_;
                p.send("* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] ready\r\n");
                for (int i = 0; i < 200; ++i) {
                    const std::string line = p.read_line(5s);
                    if (p.closed()) return;
                    const auto space = line.find(' ');
                    const std::string tag = line.substr(0, space);
                    const std::string command =
                        space == std::string::npos ? "" : line.substr(space + 1);
                    if (auto reply = answer(tag, command, n)) {
                        p.send(*reply);
                        continue;
                    }
                    auto starts = [&](const char* w) { return command.rfind(w, 0) == 0; };
                    if (starts("LOGOUT")) {
                        p.send("* BYE\r\n" + tag + " OK bye\r\n");
                        return;
                    }
                    if (starts("CAPABILITY")) {
                        p.send("* CAPABILITY IMAP4rev1 UIDPLUS MOVE\r\n" + tag + " OK done\r\n");
                    } else if (starts("SELECT")) {
                        p.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag +
                               " OK [READ-WRITE] done\r\n");
                    } else if (starts("UID SEARCH")) {
                        p.send("* SEARCH 3\r\n" + tag + " OK done\r\n");
                    } else if (starts("LIST")) {
                        p.send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" New\r\n" + tag +
                               " OK done\r\n");
                    } else {
                        p.send(tag + " OK done\r\n");
                    }
                }
            },
            ca().cert(certificate).string(), ca().key(certificate).string());
        account_.id = Uuid::random_v4();
        account_.name = "user";
        account_.email = "user@example.org";
        account_.incoming = ImapConfig{"127.0.0.1", server_->port(), Security::Tls, "user", false};
        account_.outgoing = SmtpConfig{"127.0.0.1", 1, Security::Tls, "user", false};
        auto conn = storage::open_database(database());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(storage::insert_account(*conn, account_));
        ASSERT_TRUE(core::store_account_password(account_.id, "secret"));
    }

    AccountWorkerContext context() {
        AccountWorkerContext c;
        c.account = account_;
        c.database = database();
        c.host_limiter = HostLimiter(4);
        c.second = 20ms;
        c.timeouts.connect = c.timeouts.handshake = c.timeouts.greeting = c.timeouts.login = 5s;
        c.timeouts.command = 5s;
        return c;
    }

    std::filesystem::path database() const { return dir_->path() / "wrenfold.db"; }

    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& line : server_->received()) {
            auto space = line.find(' ');
            if (space != std::string::npos) out.push_back(line.substr(space + 1));
        }
        return out;
    }

    std::unique_ptr<testing::TempDir> dir_ = std::make_unique<testing::TempDir>();
    std::unique_ptr<testing::ScopedEnv> env_;
    std::unique_ptr<testing::ScopedMemorySecrets> secrets_;
    std::unique_ptr<testing::ScriptServer> server_;
    std::atomic<int> connections_{0};
    Account account_;
};

// SELECT refused as unavailable or in use on the first connection only, or refused as a bad
// command or with a NO whose words (not its response code) speak of a time-out and a closing.
TEST_F(ScriptedWorkerTest, PassingRefusalIsRetriedAndABadCommandIsNot) {
    struct Case {
        const char* reply;
        bool success;
        int connections;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"NO [UNAVAILABLE] Temporarily unavailable, try again", true, 2, std::nullopt},
        {"NO [INUSE] Mailbox is locked by another session", true, 2, std::nullopt},
        {"BAD Error in IMAP command SELECT: Invalid arguments.", false, 1,
         "SELECT failed: protocol error: bad response: Error in IMAP command SELECT: Invalid "
         "arguments."},
        {"NO Backend timeout, connection closed", false, 1,
         "SELECT failed: protocol error: no response: Backend timeout, connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        server_.reset();
        connections_ = 0;
        dir_ = std::make_unique<testing::TempDir>();
        const std::string reply = c.reply;
        serve([reply](const std::string& tag, const std::string& command,
                      int n) -> std::optional<std::string> {
            if (command.rfind("SELECT", 0) == 0 && (n == 1 || reply.rfind("BAD", 0) == 0))
                return tag + " " + reply + "\r\n";
            return std::nullopt;
        });
        WorkerRun run(context());
        auto outcome = submit_bucket_op(run.worker(), account_.id,
                                        {queue::SetFlags{"INBOX", "<m@x>", true, std::nullopt}},
                                        OpPriority::User);
        EXPECT_EQ(static_cast<bool>(outcome), c.success);
        if (!outcome && c.error) {
            EXPECT_EQ(outcome.error().display(), *c.error);
        }
        EXPECT_EQ(connections_.load(), c.connections);
        ASSERT_TRUE(eventually([&] { return run.idle_after(1); }));
        WorkerStatus s = run.status();
        ASSERT_EQ(s.recent_ops.size(), 1u);
        EXPECT_EQ(s.recent_ops[0].retry_count, c.success ? 1u : 0u);
        EXPECT_EQ(s.recent_ops[0].error, c.error);
        auto conn = storage::open_database(database());
        ASSERT_TRUE(conn);
        EXPECT_EQ(open_entries(*conn, account_.id), 0u);
        // Told to its submitter, a refusal leaves nothing in the queue to be told again.
        auto left = storage::query_row(*conn, "SELECT COUNT(*) FROM operations_queue", {},
                                       [](const storage::Row& r) { return r.u32(0); });
        ASSERT_TRUE(left);
        EXPECT_EQ(*left, 0u);
    }
}

// No session to be had for a reason only the user can mend (no stored password, a server whose
// certificate is made out to another name, a refused login): the server never saw the change,
// so it is not refused. It is retried, reported, and stays queued until it can be carried.
TEST_F(ScriptedWorkerTest, AChangeThatFindsNoSessionStaysQueuedUntilTheAccountIsPutRight) {
    struct Case {
        const char* what;
        const char* certificate;
        bool password_stored;
        bool login_refused;
        const char* error_start;
        bool mendable;  // the password stored, the login accepted
    };
    const Case cases[] = {
        {"no stored password", "server", false, false, "Failed to get password: ", true},
        {"certificate for another name", "other", true, false,
         "Connection failed: IMAP: TLS error: ", false},
        {"login refused", "server", true, true,
         "Connection failed: IMAP: authentication error: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        server_.reset();
        connections_ = 0;
        dir_ = std::make_unique<testing::TempDir>();
        auto refusing = std::make_shared<std::atomic<bool>>(c.login_refused);
        serve(
            [refusing](const std::string& tag, const std::string& command,
                       int) -> std::optional<std::string> {
                if (*refusing && command.rfind("LOGIN", 0) == 0)
                    return tag + " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n";
                return std::nullopt;
            },
            c.certificate);
        if (!c.password_stored) ASSERT_TRUE(core::delete_account_password(account_.id));
        WorkerRun run(context());
        auto id = persist_user_operation(run.worker(), account_.id,
                                         {queue::SetFlags{"INBOX", "<m@x>", true, std::nullopt}});
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(eventually([&] { return run.status().failed >= 1; }, 20s));
        WorkerStatus s = run.status();
        ASSERT_FALSE(s.recent_ops.empty());
        const OpRecord& r = s.recent_ops.back();
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->rfind(c.error_start, 0), 0u) << *r.error;
        EXPECT_EQ(r.retry_count, 1u) << "a passing failure is tried a second time";
        auto conn = storage::open_database(database());
        ASSERT_TRUE(conn);
        EXPECT_EQ(open_entries(*conn, account_.id), 1u) << "reported, not refused";
        if (!c.mendable) continue;
        if (!c.password_stored) ASSERT_TRUE(core::store_account_password(account_.id, "secret"));
        *refusing = false;
        EXPECT_TRUE(eventually(
            [&] { return open_entries(*conn, account_.id) == 0 && run.status().completed == 1; },
            20s))
            << "carried once the account is put right";
    }
}

// RENAME refused with [CANNOT]: a new session creates the new folder, copies every message
// over (not MOVE, though offered), leaves the old folder and deletes it, then lists.
TEST_F(ScriptedWorkerTest, RenameRefusedWithCannotTakesTheFallback) {
    serve(
        [](const std::string& tag, const std::string& command, int) -> std::optional<std::string> {
            if (command.rfind("RENAME", 0) == 0) return tag + " NO [CANNOT] Cannot rename here\r\n";
            if (command.rfind("CREATE", 0) == 0)
                return tag + " NO [ALREADYEXISTS] Mailbox exists\r\n";
            if (command.rfind("DELETE", 0) == 0) return tag + " NO [NONEXISTENT] Gone already\r\n";
            return std::nullopt;
        });
    WorkerRun run(context());
    auto outcome = submit_bucket_op(run.worker(), account_.id, {queue::RenameFolder{"Old", "New"}},
                                    OpPriority::User);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(*outcome);
    std::vector<std::string> paths;
    for (const Folder& f : **outcome) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "New"}));
    EXPECT_EQ(connections_.load(), 2);
    std::vector<std::string> sent;
    for (const auto& c : commands())
        if (c.rfind("LOGIN", 0) != 0 && c.rfind("CAPABILITY", 0) != 0 && c.rfind("ID", 0) != 0)
            sent.push_back(c);
    const std::vector<std::string> want = {
        "RENAME \"Old\" \"New\"",
        "LOGOUT",
        "CREATE \"New\"",
        "SELECT \"Old\"",
        "UID COPY 1:* \"New\"",
        "UID STORE 1:* +FLAGS (\\Deleted)",
        "UID EXPUNGE 1:*",
        "SELECT \"INBOX\"",
        "DELETE \"Old\"",
        "LIST \"\" *",
        "LOGOUT",
    };
    EXPECT_EQ(sent, want);
    ASSERT_TRUE(eventually([&] { return run.idle_after(1); }));
    const auto steps = run.status().recent_ops.at(0).steps;
    for (const auto& st : steps) EXPECT_EQ(st.status, OpStatus::Done) << st.name;
}

// In the RENAME fallback, a refused CREATE of the new folder or DELETE of the old one passes
// only when the server says, by its response code, that the folder is there already or gone
// already (or, giving no code at all, in those words): a DELETE refused for a fault of the
// server leaves the old folder in place, and the rename is not reported done.
TEST_F(ScriptedWorkerTest, TheRenameFallbackDecidesOnTheServersResponseCode) {
    struct Case {
        const char* create;  // the answer to CREATE, or none for OK
        const char* remove;  // the answer to DELETE, or none for OK
        bool done;
    };
    const Case cases[] = {
        {"NO [alreadyexists] It is there", nullptr, true},
        {"NO Mailbox already exists", "NO Mailbox doesn't exist", true},
        {nullptr, "NO [NONEXISTENT] Gone already", true},
        {"NO [NOPERM] Mailbox already exists elsewhere", nullptr, false},
        {nullptr, "NO [SERVERBUG] Mailbox not found in the index", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.create ? c.create : "OK") + " / " +
                     (c.remove ? c.remove : "OK"));
        TearDown();
        server_.reset();
        connections_ = 0;
        dir_ = std::make_unique<testing::TempDir>();
        const std::optional<std::string> create =
            c.create ? std::optional<std::string>(c.create) : std::nullopt;
        const std::optional<std::string> remove =
            c.remove ? std::optional<std::string>(c.remove) : std::nullopt;
        serve([create, remove](const std::string& tag, const std::string& command,
                               int) -> std::optional<std::string> {
            if (command.rfind("RENAME", 0) == 0) return tag + " NO [CANNOT] Cannot rename here\r\n";
            if (command.rfind("CREATE", 0) == 0 && create) return tag + " " + *create + "\r\n";
            if (command.rfind("DELETE", 0) == 0 && remove) return tag + " " + *remove + "\r\n";
            return std::nullopt;
        });
        WorkerRun run(context());
        auto outcome = submit_bucket_op(run.worker(), account_.id,
                                        {queue::RenameFolder{"Old", "New"}}, OpPriority::User);
        EXPECT_EQ(static_cast<bool>(outcome), c.done)
            << (outcome ? std::string("done") : outcome.error().display());
        ASSERT_TRUE(eventually([&] { return run.idle_after(1); }));
    }
}

// A folder made or removed by someone else before the queue's CREATE or DELETE reached the
// server is what the user asked for; any other refusal fails the step.
TEST_F(ScriptedWorkerTest, ACreateOrDeleteTheServerFindsDoneAlreadyIsDone) {
    struct Case {
        bool create;         // CREATE "New", else DELETE "Old"
        const char* answer;  // the server's refusal
        bool done;
    };
    const Case cases[] = {
        {true, "NO [ALREADYEXISTS] Mailbox already exists", true},
        {true, "NO Mailbox already exists", true},
        {true, "NO [NOPERM] Not allowed", false},
        {false, "NO [NONEXISTENT] Mailbox doesn't exist", true},
        {false, "NO Mailbox doesn't exist", true},
        {false, "NO [INUSE] Mailbox is in use", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.create ? "CREATE " : "DELETE ") + c.answer);
        TearDown();
        server_.reset();
        connections_ = 0;
        dir_ = std::make_unique<testing::TempDir>();
        const std::string verb = c.create ? "CREATE" : "DELETE";
        const std::string answer = c.answer;
        serve([verb, answer](const std::string& tag, const std::string& command,
                             int) -> std::optional<std::string> {
            if (command.rfind(verb, 0) == 0) return tag + " " + answer + "\r\n";
            return std::nullopt;
        });
        WorkerRun run(context());
        queue::BucketOp op = c.create ? queue::BucketOp{queue::CreateFolder{"New"}}
                                      : queue::BucketOp{queue::DeleteFolder{"Old"}};
        auto outcome = submit_bucket_op(run.worker(), account_.id, std::move(op), OpPriority::User);
        EXPECT_EQ(static_cast<bool>(outcome), c.done)
            << (outcome ? std::string("done") : outcome.error().display());
        ASSERT_TRUE(eventually([&] { return run.idle_after(1); }));
    }
}

}  // namespace
}  // namespace wf::core::sync
