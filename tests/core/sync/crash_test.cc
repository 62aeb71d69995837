// The real sync process killed with SIGKILL at random moments of a first sync and of a catch-up
// against a private Dovecot (doveadm plays the other client). After each kill the store is
// sound, and a restart converges to exactly the server's state: the same UIDs and flags, no
// duplicates, and a local change still waiting for the server is neither lost nor overwritten.
// The seed is printed; WF_CRASH_SEED repeats a run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/queue/operation_worker.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "support/eventually.h"
#include "support/process.h"
#include "sync_fixture.h"

extern char** environ;

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ServerFlags {
    bool seen = false;
    bool flagged = false;
    friend bool operator==(const ServerFlags&, const ServerFlags&) = default;
};
using MailboxState = std::map<std::uint32_t, ServerFlags>;  // by UID

class SyncCrash : public testing::SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (IsSkipped()) return;
        account_ = add_account("alice");
        password_ = std::make_unique<testing::ScopedEnv>("WF_CRASH_PASSWORD", "alice-password");
        const char* fixed = std::getenv("WF_CRASH_SEED");
        seed_ = fixed ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                      : static_cast<std::uint32_t>(std::random_device{}());
        std::printf("crash seed: %u (WF_CRASH_SEED repeats it)\n", seed_);
        random_.seed(seed_);
    }

    void generate(const std::string& mailbox, int count, int seed) {
        const auto maildir = dovecot_->dir() / "home" / "alice" / "Maildir";
        auto gen = testing::run_process(
            {"python3", std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py",
             maildir.string(), std::to_string(count), "--folder", mailbox, "--seed",
             std::to_string(seed)});
        ASSERT_EQ(gen.status, 0) << gen.err;
        testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()});
        dovecot_->doveadm({"mailbox", "subscribe", "-u", "alice", mailbox});
    }

    pid_t spawn(const std::filesystem::path& database) {
        const std::string db = database.string(), id = account_.id.to_string();
        char* argv[] = {const_cast<char*>(child_), const_cast<char*>(db.c_str()),
                        const_cast<char*>(id.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, child_, nullptr, nullptr, argv, environ), 0);
        return pid;
    }

    // Runs the process to its end (bounded): its exit status, -1 when it had to be killed.
    int run_to_end(const std::filesystem::path& database) {
        const pid_t pid = spawn(database);
        int status = 0;
        if (testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120s, 10ms))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // Starts the process and kills it after `after`, unless it ended before.
    void run_and_kill(const std::filesystem::path& database, std::chrono::milliseconds after) {
        const pid_t pid = spawn(database);
        // The kill comes at a moment of real time, wherever the process is in its work then.
        const auto until = Clock::now() + after;
        while (Clock::now() < until) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(2ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::chrono::milliseconds timed_run(const std::filesystem::path& database) {
        const auto start = Clock::now();
        EXPECT_EQ(run_to_end(database), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    MailboxState server(const std::string& mailbox) {
        auto r =
            dovecot_->doveadm({"fetch", "-u", "alice", "uid flags", "mailbox", mailbox, "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        MailboxState state;
        std::istringstream lines(r.out);
        std::string line;
        std::uint32_t uid = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("uid: ", 0) == 0) {
                uid = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
                state[uid];
            } else if (line.rfind("flags:", 0) == 0 && uid != 0) {
                state[uid].seen = line.find("\\Seen") != std::string::npos;
                state[uid].flagged = line.find("\\Flagged") != std::string::npos;
            }
        }
        return state;
    }

    static std::int64_t scalar(storage::Connection& db, const std::string& sql) {
        auto stmt = db.prepare(sql).value();
        return stmt.query_row({}, [](const storage::Row& r) { return r.i64(0); }).value();
    }

    static std::string integrity(const std::filesystem::path& database) {
        auto db = storage::open_database(database).value();
        auto stmt = db.prepare("PRAGMA integrity_check").value();
        return stmt.query_row({}, [](const storage::Row& r) { return r.text(0); }).value();
    }

    // The stored copy of the mailbox, by UID; fails the test on a row without a UID or a UID
    // stored twice.
    MailboxState stored(const std::filesystem::path& database, const std::string& mailbox) {
        auto db = storage::open_database(database).value();
        auto folder = storage::get_folder_by_path(db, account_.id, mailbox).value();
        if (!folder) {
            ADD_FAILURE() << mailbox << " not stored";
            return {};
        }
        const std::string in = " FROM emails WHERE folder_id = '" + folder->id.to_string() + "'";
        EXPECT_EQ(scalar(db, "SELECT count(*)" + in + " AND imap_uid IS NULL"), 0) << mailbox;
        EXPECT_EQ(scalar(db, "SELECT count(*) - count(DISTINCT imap_uid)" + in), 0) << mailbox;
        auto stmt = db.prepare(
                          "SELECT imap_uid, json_extract(flags, '$.seen'), "
                          "json_extract(flags, '$.starred')" +
                          in)
                        .value();
        MailboxState state;
        while (*stmt.step() == storage::Step::Row) {
            const storage::Row row = stmt.row();
            state[row.u32(0).value()] =
                ServerFlags{row.i64(1).value() != 0, row.i64(2).value() != 0};
        }
        return state;
    }

    void expect_converged(const std::filesystem::path& database, const std::string& point) {
        for (const std::string mailbox : {"Lists", "Archive"}) {
            MailboxState want = server(mailbox);
            if (pending_uid_ && mailbox == "Lists") want[*pending_uid_].seen = true;
            EXPECT_EQ(stored(database, mailbox), want) << mailbox << " after " << point;
        }
        EXPECT_EQ(integrity(database), "ok") << point;
        if (pending_uid_) {
            auto db = storage::open_database(database).value();
            EXPECT_EQ(scalar(db, "SELECT count(*) FROM operations_queue WHERE status = 'pending'"),
                      1)
                << point;
        }
    }

    // Kills a run at `points` random moments of a run from `snapshot`; each time the store
    // is checked, then a restart must converge.
    void crash_at_random_points(const std::filesystem::path& snapshot, int points,
                                const std::string& what) {
        const auto work = dir_.path() / "work.db";
        auto fresh = [&] {
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(work.string() + suffix);
            std::filesystem::copy_file(snapshot, work);
        };
        fresh();
        const auto whole = timed_run(work);
        std::uniform_int_distribution<long> moment(5, std::max<long>(10, whole.count()));
        for (int i = 0; i < points; ++i) {
            fresh();
            const auto at = std::chrono::milliseconds(moment(random_));
            const std::string point = what + " killed at " + std::to_string(at.count()) + " ms";
            run_and_kill(work, at);
            ASSERT_EQ(integrity(work), "ok") << point;
            ASSERT_EQ(run_to_end(work), 0) << point;
            expect_converged(work, point);
            if (HasFailure()) return;  // one point is enough to go on from, with its seed
        }
    }

    static void snapshot(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::remove(to);
        auto db = storage::open_database(from).value();
        ASSERT_TRUE(storage::execute(db, "VACUUM INTO '" + to.string() + "'", {}));
    }

    Account account_;
    std::unique_ptr<testing::ScopedEnv> password_;
    std::uint32_t seed_ = 0;
    std::mt19937 random_;
    std::optional<std::uint32_t> pending_uid_;
    const char* child_ = WF_CRASH_CHILD;  // the sync pass; the queue test runs the worker
};

TEST_F(SyncCrash, FirstSyncAndCatchUpConvergeAfterKillsAtRandomPoints) {
    generate("Lists", 550, 11);
    ASSERT_EQ(server("Lists").size(), 550u);
    generate("Archive", 100, 12);
    const auto blank = dir_.path() / "blank.db";
    snapshot(database(), blank);  // the account alone
    crash_at_random_points(blank, 20, "first sync");
    if (HasFailure()) return;

    // A synced copy with a local change waiting for the server; then the server moves on.
    const auto synced = dir_.path() / "synced.db";
    ASSERT_EQ(run_to_end(database()), 0);
    {
        auto db = this->db();
        auto lists = storage::get_folder_by_path(db, account_.id, "Lists").value().value();
        Email e = storage::get_email_by_uid(db, lists.id, 3).value().value();
        e.flags.seen = true;
        ASSERT_TRUE(storage::update_email_flags_row(db, e.id, e.flags));
        auto op = storage::new_queued_operation(account_.id, storage::QueueOpType::FlagChange,
                                                storage::PendingOp{storage::FlagChangeOp{
                                                    "Lists", e.message_id.value_or(""), true, {}}});
        ASSERT_TRUE(storage::enqueue_operation(db, op));
        pending_uid_ = 3;
    }
    snapshot(database(), synced);
    generate("Lists", 550, 13);
    ASSERT_EQ(server("Lists").size(), 1100u);
    ASSERT_EQ(
        dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "Lists", "uid", "10:14"}).status,
        0);
    ASSERT_EQ(dovecot_
                  ->doveadm({"flags", "add", "-u", "alice", "\\Flagged \\Seen", "mailbox",
                             "Archive", "uid", "1:20"})
                  .status,
              0);
    crash_at_random_points(synced, 20, "catch-up");
}

// 100 queued changes (flags, moves, deletes) carried by the operation worker of a process that
// is killed at random moments: after the last restart each change reached the server once, in
// the order queued (a flag set before a move is on the moved message).
TEST_F(SyncCrash, QueuedChangesReachTheServerOnceInOrderAcrossKills) {
    child_ = WF_QUEUE_CRASH_CHILD;
    for (int i = 1; i <= 50; ++i) save_message("alice", "INBOX", "q" + std::to_string(i));
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Archive"}).status, 0);
    auto mid = [](int n) {
        return "<m" + std::to_string(n) + "-" + std::to_string(::getpid()) + "@example.net>";
    };
    {
        queue::OperationWorker offline(database());
        auto queue = [&](queue::BucketOp op) {
            auto id = persist_user_operation(offline, account_.id, std::move(op));
            ASSERT_TRUE(id) << id.error();
        };
        for (int n = 1; n <= 50; ++n) queue({queue::SetFlags{"INBOX", mid(n), true, std::nullopt}});
        for (std::uint32_t uid = 1; uid <= 20; ++uid)
            queue({queue::MoveMessages{"INBOX", "Archive", {uid}}});
        for (std::uint32_t uid = 21; uid <= 30; ++uid)
            queue({queue::DeleteMessages{"INBOX", {uid}}});
        for (int n = 31; n <= 40; ++n) queue({queue::SetFlags{"INBOX", mid(n), false, true}});
        for (std::uint32_t uid = 31; uid <= 40; ++uid)
            queue({queue::MoveMessages{"INBOX", "Archive", {uid}}});
    }
    std::uniform_int_distribution<long> moment(50, 1500);
    for (int kill = 0; kill < 6; ++kill) {
        const auto at = std::chrono::milliseconds(moment(random_));
        run_and_kill(database(), at);
        ASSERT_EQ(integrity(database()), "ok") << "killed at " << at.count() << " ms";
    }
    ASSERT_EQ(run_to_end(database()), 0);

    const MailboxState inbox = server("INBOX");
    ASSERT_EQ(inbox.size(), 10u);
    for (const auto& [uid, flags] : inbox) {
        EXPECT_GE(uid, 41u);
        EXPECT_EQ(flags, (ServerFlags{true, false})) << uid;
    }
    const MailboxState archive = server("Archive");
    ASSERT_EQ(archive.size(), 30u);  // moved once each, never copied twice
    int seen = 0, flagged_unseen = 0;
    for (const auto& [uid, flags] : archive) {
        if (flags == ServerFlags{true, false}) ++seen;
        if (flags == ServerFlags{false, true}) ++flagged_unseen;
    }
    EXPECT_EQ(seen, 20);
    EXPECT_EQ(flagged_unseen, 10);
    auto db = this->db();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM operations_queue WHERE account_id = '" +
                             account_.id.to_string() + "' AND status != 'done'"),
              0);
}

}  // namespace
}  // namespace wf::core::sync
