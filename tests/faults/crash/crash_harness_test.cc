// The back end (fault_child: start-up, the engine, the send services, commands through the
// dispatcher) killed with SIGKILL at seeded random moments of a first sync, a catch-up, a burst
// of 200 user changes, a send with undo and a scheduled send, against a private Dovecot and the
// SMTP test server. After each kill a restart finishes the work; then the store matches the
// server (UIDs, flags, folders), each change the program had accepted is on the server exactly
// once, each message went out once and is kept, and the database passes its integrity check.
// Each stage is a test of its own, so they run side by side. WF_FAULT_SEED repeats a run;
// WF_FAULT_LONG=N runs N times the points; WF_FAULT_KEEP=<dir> keeps the data directory of a
// run whose store differs from the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/program/settings_file.h"
#include "fault_support.h"
#include "model/compose.h"
#include "smtp_server.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_scheduled.h"
#include "support/peers.h"
#include "support/process.h"
#include "util/time.h"

namespace wf::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kInbox = 150;  // b1..b150 in INBOX, the targets of the burst

struct Counts {
    std::map<std::string, int> points;  // by stage
    int restarts_converged = 0;
    int integrity_ok = 0;
    int changes_answered = 0;
    int changes_on_server_once = 0;
    int sent_once = 0, kept_as_draft = 0, sent_twice = 0, lost = 0;
    int claims_taken_over = 0;
    int left_to_the_user = 0;  // died while the server took it: failed as "may have been delivered"
    int not_accepted = 0;      // killed before the send command answered
};

class CrashHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(::wf::testing::also_missing(Dovecot::missing(), SmtpServer::missing()));
        dovecot_ = std::make_unique<Dovecot>(Dovecot::Options{{{"alice", "alice-password"}}});
        SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.ca_dir = dovecot_->dir() / "ca";
        smtp_ = std::make_unique<SmtpServer>(o);
        ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
        random_.seed(fault_seed("crash harness"));

        account_.id = Uuid::random_v4();
        account_.name = "Alice";
        account_.email = "alice@example.org";
        account_.incoming =
            ImapConfig{"127.0.0.1", dovecot_->imaps_port(), Security::Tls, "alice", false};
        account_.outgoing =
            SmtpConfig{"127.0.0.1", smtp_->smtps_port(), Security::Tls, "alice", false};
        std::filesystem::create_directories(base() / "wrenfold");
        auto db = storage::open_database(base() / "wrenfold" / "wrenfold.db").value();
        ASSERT_TRUE(storage::insert_account(db, account_));
        AppSettings settings;
        settings.undo_send_delay_seconds = 1;
        ASSERT_TRUE(app::save_settings_json(base() / "wrenfold", settings));
        passwords_ = account_.id.to_string() + "=alice-password";
        id_ = account_.id.to_string();
    }

    void TearDown() override {
        if (IsSkipped()) return;
        std::printf("points killed: %d (", total_points());
        for (const auto& [stage, n] : counts_.points) std::printf("%s %d; ", stage.c_str(), n);
        std::printf(
            "), restarts converged: %d, integrity checks ok: %d, changes accepted before a kill: "
            "%d, of them on the server once: %d, messages sent once: %d, kept as a draft: %d, "
            "sent twice: %d, lost: %d, killed before the send was accepted: %d, abandoned claims "
            "taken over: %d, of them told the user it may have been delivered: %d\n",
            counts_.restarts_converged, counts_.integrity_ok, counts_.changes_answered,
            counts_.changes_on_server_once, counts_.sent_once, counts_.kept_as_draft,
            counts_.sent_twice, counts_.lost, counts_.not_accepted, counts_.claims_taken_over,
            counts_.left_to_the_user);
        std::fflush(stdout);
    }

    // WF_FAULT_ONLY="changes,scheduled send" runs the points of those stages alone (by hand).
    int points(const std::string& stage, int n) const {
        const char* only = std::getenv("WF_FAULT_ONLY");
        if (!only) return n * fault_scale();
        return ("," + std::string(only) + ",").find("," + stage + ",") != std::string::npos
                   ? n * fault_scale()
                   : 0;
    }

    int total_points() const {
        int n = 0;
        for (const auto& [stage, c] : counts_.points) n += c;
        return n;
    }

    std::filesystem::path base() const { return dir_.path() / "base"; }
    std::filesystem::path maildir() const { return dovecot_->dir() / "home" / "alice"; }
    // The queue is waited for after the scheduled sends: a send queues its Sent copy as it is
    // marked sent, and the sync compared afterwards must find that copy on the server.
    std::string finish_script() const {
        return "wait-scheduled\nwait-queue " + id_ + "\n" + sync_script();
    }

    std::string sync_script() const {
        return "invoke trigger_sync_account {\"accountId\":\"" + id_ + "\"}\n";
    }

    // After a first sync the server moves on: new mail, mail gone, flags changed.
    void move_server_on() {
        generate("Lists", 150, 22);
        ASSERT_EQ(dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "Lists", "uid", "10:24"})
                      .status,
                  0);
        ASSERT_EQ(dovecot_
                      ->doveadm({"flags", "add", "-u", "alice", "\\Flagged \\Seen", "mailbox",
                                 "Lists", "uid", "30:60"})
                      .status,
                  0);
    }

    // Where the burst and the sends start: a store that caught up with the server after it
    // moved on.
    FaultChild caught_up() {
        FaultChild synced = child_from(base(), "synced");
        EXPECT_EQ(synced.run(sync_script()).status, 0);
        move_server_on();
        FaultChild caught = child_from(synced.data_home(), "caught");
        EXPECT_EQ(caught.run(sync_script()).status, 0);
        return caught;
    }

    void expect_points(const std::string& stage, int n) {
        if (!std::getenv("WF_FAULT_ONLY")) EXPECT_EQ(counts_.points[stage], n * fault_scale());
    }

    // A fresh data directory for one run, copied from `from`.
    FaultChild child_from(const std::filesystem::path& from, const std::string& name) {
        const auto home = dir_.path() / name;
        copy_tree(from, home);
        return FaultChild(home, passwords_);
    }

    std::chrono::milliseconds moment(std::chrono::milliseconds whole) {
        std::uniform_int_distribution<long> d(5, std::max<long>(10, whole.count()));
        return std::chrono::milliseconds(d(random_));
    }

    // After a kill: the file is sound, a restart finishes, the store matches the server.
    void restart_and_check(FaultChild& child, const std::string& point) {
        ASSERT_EQ(integrity(child.database()), "ok") << point << " (after the kill)";
        const ChildRun finish = child.run(finish_script());
        if (std::getenv("WF_FAULT_VERBOSE"))
            std::printf("%s: restart took %ld ms\n", point.c_str(),
                        static_cast<long>(finish.took.count()));
        ASSERT_EQ(finish.status, 0)
            << point << ": the restart did not finish; see " << child.data_home();
        expect_converged(child, point);
    }

    void expect_converged(FaultChild& child, const std::string& point) {
        std::map<std::string, int> local_only;
        const auto difference =
            mailbox_difference(server_mailboxes(*dovecot_, "alice"),
                               stored_mailboxes(child.database(), account_.id, &local_only));
        EXPECT_EQ(difference, "") << point;
        // WF_FAULT_KEEP=<dir> keeps the data directory (store and logs) of a run that differs.
        if (const char* keep = std::getenv("WF_FAULT_KEEP"); keep && !difference.empty())
            copy_tree(child.data_home(),
                      std::filesystem::path(keep) / child.data_home().filename());
        for (const auto& [folder, n] : local_only)
            EXPECT_TRUE(folder == "Drafts" || folder == "Sent")
                << point << ": " << n << " rows without a UID in " << folder;
        const auto check = integrity(child.database());
        EXPECT_EQ(check, "ok") << point;
        EXPECT_EQ(scalar(child.database(),
                         "SELECT count(*) FROM operations_queue WHERE status != 'done'"),
                  0)
            << point << ": queue entries left open or failed" << open_entries(child.database());
        count([&] {
            if (difference.empty()) ++counts_.restarts_converged;
            if (check == "ok") ++counts_.integrity_ok;
        });
    }

    // Dovecot stopped, its mail (and indexes) as they were at `snapshot`, started again.
    void save_server(const std::filesystem::path& snapshot) {
        dovecot_->stop();
        copy_tree(maildir(), snapshot);
        dovecot_->restart();
    }
    void restore_server(const std::filesystem::path& snapshot) {
        dovecot_->stop();
        copy_tree(snapshot, maildir());
        run_process({"chown", "-R", "dovecot:dovecot", maildir().string()});
        dovecot_->restart();
    }

    void write_inbox() {
        const auto cur = maildir() / "Maildir" / "cur";
        std::filesystem::create_directories(cur);
        for (int n = 1; n <= kInbox; ++n)
            std::ofstream(cur / ("1765000000." + std::to_string(n) + ".test:2,"))
                << test_message("b" + std::to_string(n));
        generate("Lists", 250, 21);
    }
    void generate(const std::string& mailbox, int count, int seed) {
        auto gen =
            run_process({"python3", std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py",
                         (maildir() / "Maildir").string(), std::to_string(count), "--folder",
                         mailbox, "--seed", std::to_string(seed)});
        ASSERT_EQ(gen.status, 0) << gen.err;
        run_process({"chown", "-R", "dovecot:dovecot", maildir().string()});
        dovecot_->doveadm({"mailbox", "subscribe", "-u", "alice", mailbox});
    }

    // Kills runs of `script` from `from` at `points` random moments; each time a restart must
    // converge. The first, whole run gives the span the moments are drawn from.
    void kill_during(const std::filesystem::path& from, const std::string& script, int points,
                     const std::string& stage) {
        FaultChild whole = child_from(from, stage + "-whole");
        const ChildRun first = whole.run(script);
        ASSERT_EQ(first.status, 0) << stage << " does not run whole; see " << whole.data_home();
        std::printf("%s runs whole in %ld ms\n", stage.c_str(),
                    static_cast<long>(first.took.count()));
        // Two at a time: the server does not change under these stages.
        for (int i = 0; i < points && !HasFailure(); i += 2) {
            std::vector<std::thread> pair;
            for (int j = i; j < std::min(points, i + 2); ++j) {
                const auto at = moment(first.took);
                pair.emplace_back([this, from, script, stage, at, j] {
                    FaultChild child = child_from(from, stage + "-" + std::to_string(j));
                    const std::string point =
                        stage + " killed at " + std::to_string(at.count()) + " ms";
                    child.run(script, at);
                    count([&] { ++counts_.points[stage]; });
                    restart_and_check(child, point);
                    std::filesystem::remove_all(child.data_home());
                });
            }
            for (auto& t : pair) t.join();
        }
    }

    // Counts change under this lock: points of a pair run at once.
    template <class F>
    void count(F f) {
        std::lock_guard lock(counts_mutex_);
        f();
    }

    std::string email_id(const std::filesystem::path& database, const std::string& message_id) {
        auto db = storage::open_database(database).value();
        return storage::query_row(db, "SELECT id FROM emails WHERE message_id = ?1", {message_id},
                                  [](const storage::Row& r) { return r.text(0); })
            .value();
    }
    std::string folder_id(const std::filesystem::path& database, const std::string& path) {
        auto db = storage::open_database(database).value();
        return storage::query_row(db, "SELECT id FROM folders WHERE path = ?1", {path},
                                  [](const storage::Row& r) { return r.text(0); })
            .value();
    }

    int received(const std::string& subject) {
        int n = 0;
        for (const auto& m : smtp_->messages())
            if (m.data.find("Subject: " + subject + "\r\n") != std::string::npos ||
                m.data.find("Subject: " + subject + "\n") != std::string::npos)
                ++n;
        return n;
    }
    int on_server(const std::string& mailbox, const std::string& subject) {
        auto r = dovecot_->doveadm(
            {"search", "-u", "alice", "mailbox", mailbox, "header", "subject", subject});
        int n = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ++n;
        return n;
    }
    std::int64_t drafts_with(const std::filesystem::path& database, const std::string& subject) {
        return scalar(database,
                      "SELECT count(*) FROM emails e JOIN folders f ON f.id = e.folder_id "
                      "WHERE f.path = 'Drafts' AND e.subject = '" +
                          subject + "'");
    }

    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::unique_ptr<ScopedEnv> ca_;
    TempDir dir_;
    Account account_;
    std::string passwords_, id_;
    std::mt19937 random_;
    std::mutex counts_mutex_;  // guards counts_
    Counts counts_;
};

// n of "<bn@example.net>", 0 for any other Message-ID.
int burst_number(const std::string& message_id) {
    int n = 0;
    char tail[16] = {};
    if (std::sscanf(message_id.c_str(), "<b%d@example.ne%1[t]", &n, tail) != 2) return 0;
    return message_id == "<b" + std::to_string(n) + "@example.net>" ? n : 0;
}

// One command of the burst: four messages changed the same way.
struct Change {
    enum Kind { Read, Star, Move, Delete } kind;
    int first;  // bfirst .. bfirst+3
    static constexpr int kMessages = 4;
};

struct Expected {
    std::string mailbox = "INBOX";
    bool seen = false, flagged = false;
    friend bool operator==(const Expected&, const Expected&) = default;
};

Expected apply(Expected e, Change::Kind kind) {
    switch (kind) {
        case Change::Read:
            e.seen = true;
            break;
        case Change::Star:
            e.flagged = true;
            break;
        case Change::Move:
            e.mailbox = "Archive";
            break;
        case Change::Delete:
            e.mailbox = "Trash";
            break;
    }
    return e;
}

// Read b1..b40, then move b21..b100 (some read first, so they arrive read), star b101..b120,
// then delete b91..b150 (some moved or starred first): 200 changes in 50 commands.
std::vector<Change> burst() {
    std::vector<Change> out;
    for (int n = 1; n <= 40; n += 4) out.push_back({Change::Read, n});
    for (int n = 21; n <= 100; n += 4) out.push_back({Change::Move, n});
    for (int n = 101; n <= 120; n += 4) out.push_back({Change::Star, n});
    for (int n = 91; n <= 150; n += 4) out.push_back({Change::Delete, n});
    return out;
}

// The four stages run as tests of their own, side by side: 50 points in all.
TEST_F(CrashHarness, KilledDuringAFirstSync) {
    write_inbox();
    ASSERT_FALSE(HasFailure());
    // A first sync of 400 messages in two folders, from an empty store.
    kill_during(base(), sync_script(), points("first sync", 16), "first sync");
    expect_points("first sync", 16);
}

TEST_F(CrashHarness, KilledDuringACatchUp) {
    write_inbox();
    ASSERT_FALSE(HasFailure());
    FaultChild synced = child_from(base(), "synced");
    ASSERT_EQ(synced.run(sync_script()).status, 0);
    move_server_on();
    ASSERT_FALSE(HasFailure());
    kill_during(synced.data_home(), sync_script(), points("catch-up", 12), "catch-up");
    expect_points("catch-up", 12);
}

TEST_F(CrashHarness, KilledDuringABurstOfChanges) {
    write_inbox();
    ASSERT_FALSE(HasFailure());
    FaultChild caught = caught_up();
    ASSERT_FALSE(HasFailure());
    const auto server_snapshot = dir_.path() / "server-caught";
    save_server(server_snapshot);

    // 200 changes through the commands; the process killed while they are accepted or carried.
    const auto changes = burst();
    std::string script;
    const std::string archive = folder_id(caught.database(), "Archive");
    for (const auto& c : changes) {
        std::string ids = "[";
        for (int n = c.first; n < c.first + Change::kMessages; ++n)
            ids += std::string(n > c.first ? "," : "") + "\"" +
                   email_id(caught.database(), "<b" + std::to_string(n) + "@example.net>") + "\"";
        ids += "]";
        switch (c.kind) {
            case Change::Read:
                script += "invoke mark_emails_read {\"emailIds\":" + ids + ",\"read\":true}\n";
                break;
            case Change::Star:
                script += "invoke star_emails {\"emailIds\":" + ids + ",\"starred\":true}\n";
                break;
            case Change::Move:
                script += "invoke move_emails {\"emailIds\":" + ids + ",\"targetFolderId\":\"" +
                          archive + "\"}\n";
                break;
            case Change::Delete:
                script += "invoke delete_emails {\"emailIds\":" + ids + "}\n";
                break;
        }
    }
    script += "wait-queue " + id_ + "\n";
    std::chrono::milliseconds whole{0};
    {
        FaultChild clean = child_from(caught.data_home(), "burst-whole");
        const ChildRun r = clean.run(script);
        ASSERT_EQ(r.status, 0) << "the burst does not run whole; see " << clean.data_home();
        ASSERT_EQ(r.answered() * Change::kMessages, 200);
        whole = r.took;
        std::printf("the burst runs whole in %ld ms\n", static_cast<long>(whole.count()));
        restore_server(server_snapshot);
    }
    const int burst_points = points("changes", 6);
    for (int i = 0; i < burst_points && !HasFailure(); ++i) {
        FaultChild child = child_from(caught.data_home(), "burst-" + std::to_string(i));
        // Half the points fall while the commands are answered, half anywhere in the run.
        std::string point;
        ChildRun killed;
        if (i % 2 == 0) {
            const int after = std::uniform_int_distribution<int>(
                1, static_cast<int>(changes.size()) - 1)(random_);
            point = "burst killed after answer " + std::to_string(after);
            killed = child.run(script, std::nullopt,
                               [after](const ChildRun& r) { return r.answered() >= after; });
        } else {
            const auto at = moment(whole);
            point = "burst killed at " + std::to_string(at.count()) + " ms";
            killed = child.run(script, at);
        }
        ++counts_.points["changes"];
        const int accepted = killed.answered();
        restart_and_check(child, point);
        // Every accepted change is on the server, once; the one under way when the process died
        // may be or not; none after it.
        std::map<int, Expected> want, maybe;
        for (int n = 1; n <= kInbox; ++n) want[n] = maybe[n] = Expected{};
        auto each = [&](int k, auto&& f) {
            for (int n = changes[k].first; n < changes[k].first + Change::kMessages; ++n) f(n);
        };
        const int commands = static_cast<int>(changes.size());
        for (int k = 0; k < accepted && k < commands; ++k)
            each(k, [&](int n) { want[n] = maybe[n] = apply(want[n], changes[k].kind); });
        if (accepted < commands)
            each(accepted, [&](int n) { maybe[n] = apply(maybe[n], changes[accepted].kind); });
        std::map<int, std::vector<Expected>> found;
        for (const auto& [mailbox, box] : server_mailboxes(*dovecot_, "alice"))
            for (const auto& m : box)
                if (int n = burst_number(m.message_id); n > 0)
                    found[n].push_back({mailbox, m.seen, m.flagged});
        int once = 0;
        for (int n = 1; n <= kInbox; ++n) {
            ASSERT_EQ(found[n].size(), 1u)
                << point << ": b" << n << " on the server " << found[n].size() << " times";
            const Expected& got = found[n][0];
            EXPECT_TRUE(got == want[n] || got == maybe[n])
                << point << ": b" << n << " is in " << got.mailbox << " seen=" << got.seen
                << " flagged=" << got.flagged << ", wanted " << want[n].mailbox
                << " seen=" << want[n].seen << " flagged=" << want[n].flagged;
        }
        for (int k = 0; k < accepted && k < commands; ++k)
            each(k, [&](int n) {
                if (found[n].size() == 1 && (found[n][0] == want[n] || found[n][0] == maybe[n]))
                    ++once;
            });
        counts_.changes_answered += accepted * Change::kMessages;
        counts_.changes_on_server_once += once;
        std::filesystem::remove_all(child.data_home());
        restore_server(server_snapshot);
    }
    ASSERT_FALSE(HasFailure());

    expect_points("changes", 6);
}

TEST_F(CrashHarness, KilledWhileSending) {
    write_inbox();
    ASSERT_FALSE(HasFailure());
    FaultChild caught = caught_up();
    ASSERT_FALSE(HasFailure());
    std::chrono::milliseconds whole{0};

    // A send with undo: held for a second, then delivered and filed in Sent.
    auto send_script = [&](const std::string& subject) {
        return "invoke send_email_with_delay {\"args\":{\"accountId\":\"" + id_ +
               "\",\"to\":[{\"email\":\"bob@example.com\"}],\"cc\":[],\"bcc\":[],\"subject\":\"" +
               subject + "\",\"bodyText\":\"Hello.\"}}\nwait-event email-sent|send-failed\n";
    };
    {
        FaultChild clean = child_from(caught.data_home(), "undo-whole");
        const ChildRun r = clean.run(send_script("undo-whole"));
        ASSERT_EQ(r.status, 0) << "see " << clean.data_home();
        ASSERT_TRUE(r.saw_event("email-sent")) << "see " << clean.data_home();
        ASSERT_EQ(received("undo-whole"), 1);
        ASSERT_EQ(on_server("Sent", "undo-whole"), 1);
        whole = r.took;
    }
    const int send_points = points("send with undo", 8);
    for (int i = 0; i < send_points && !HasFailure(); ++i) {
        const std::string subject = "undo-" + std::to_string(i) + "-end";
        FaultChild child = child_from(caught.data_home(), subject);
        const auto at = moment(whole);
        const std::string point = "send with undo killed at " + std::to_string(at.count()) + " ms";
        const ChildRun killed = child.run(send_script(subject), at);
        ++counts_.points["send with undo"];
        restart_and_check(child, point);
        const int out = received(subject);
        const auto drafts = drafts_with(child.database(), subject);
        EXPECT_LE(out, 1) << point << ": delivered " << out << " times";
        EXPECT_LE(on_server("Sent", subject), 1) << point << ": filed in Sent more than once";
        // Once the command answered, the message is the program's to keep.
        if (killed.answered() > 0)
            EXPECT_GE(out + drafts, 1) << point << ": neither delivered nor kept as a draft";
        EXPECT_LE(drafts, 1) << point << ": kept as a draft more than once";
        if (!killed.killed) EXPECT_EQ(on_server("Sent", subject), out) << point;
        if (out == 1) ++counts_.sent_once;
        if (out > 1) ++counts_.sent_twice;
        if (out == 0 && drafts > 0) ++counts_.kept_as_draft;
        if (out + drafts == 0 && killed.answered() > 0) ++counts_.lost;
        if (killed.answered() == 0) ++counts_.not_accepted;
        std::filesystem::remove_all(child.data_home());
    }
    ASSERT_FALSE(HasFailure());

    // A scheduled send that is due: the service sends it at its start.
    auto schedule = [&](FaultChild& child, const std::string& subject) {
        ScheduledEmailRecord row;
        row.id = Uuid::random_v4();
        row.account_id = account_.id;
        row.scheduled_at = Instant::now();
        row.scheduled_at.unix_seconds -= 60;
        row.raw_email_json =
            R"({"from":{"name":"Alice","email":"alice@example.org"},"to":[{"email":"bob@example.com"}],)"
            R"("cc":[],"bcc":[],"subject":")" +
            subject + R"(","bodyText":"Later."})";
        row.status = ScheduledEmailStatus::Pending;
        row.created_at = Instant::now();
        auto db = storage::open_database(child.database()).value();
        EXPECT_TRUE(storage::insert_scheduled_email(db, row));
        return row.id;
    };
    const std::string scheduled_script = "wait-event scheduled-email-event\n";
    {
        FaultChild clean = child_from(caught.data_home(), "scheduled-whole");
        schedule(clean, "scheduled-whole");
        const ChildRun r = clean.run(scheduled_script);
        ASSERT_EQ(r.status, 0) << "see " << clean.data_home();
        ASSERT_EQ(received("scheduled-whole"), 1);
        whole = r.took;
    }
    const int scheduled_points = points("scheduled send", 8);
    for (int i = 0; i < scheduled_points && !HasFailure(); ++i) {
        const std::string subject = "scheduled-" + std::to_string(i) + "-end";
        FaultChild child = child_from(caught.data_home(), subject);
        const Uuid row = schedule(child, subject);
        const auto at = moment(whole);
        const std::string point = "scheduled send killed at " + std::to_string(at.count()) + " ms";
        child.run(scheduled_script, at);
        ++counts_.points["scheduled send"];
        const std::string where = " FROM scheduled_emails WHERE id = '" + row.to_string() + "'";
        // Killed between the moment the server could have the whole message and the moment its
        // outcome was stored: no run can tell whether it went out.
        const bool while_ending =
            scalar(child.database(), "SELECT count(*)" + where +
                                         " AND status = 'pending' AND error_message = "
                                         "'delivering'") == 1;
        restart_and_check(child, point);
        // A claim the killed process held is given up after its stale time: let that time pass.
        if (scalar(child.database(), "SELECT count(*)" + where +
                                         " AND status = 'pending' AND sent_at IS NOT NULL") == 1) {
            Instant long_ago = Instant::now();
            long_ago.unix_seconds -= 31 * 60;
            auto db = storage::open_database(child.database()).value();
            ASSERT_TRUE(
                storage::execute(db, "UPDATE scheduled_emails SET sent_at = ?1 WHERE id = ?2",
                                 {format_rfc3339(long_ago, UtcSuffix::PlusZero), row.to_string()}));
            ++counts_.claims_taken_over;
            ASSERT_EQ(child.run(scheduled_script).status, 0) << point;
        }
        const int out = received(subject);
        if (while_ending) {
            // Never twice: it is not sent again, and the user is told it may have gone out.
            EXPECT_LE(out, 1) << point << ": delivered " << out << " times";
            EXPECT_EQ(scalar(child.database(), "SELECT count(*)" + where +
                                                   " AND status = 'failed' AND error_message LIKE "
                                                   "'%it may have been delivered%'"),
                      1)
                << point;
            ++counts_.left_to_the_user;
        } else {
            EXPECT_EQ(out, 1) << point << ": delivered " << out << " times";
            EXPECT_EQ(scalar(child.database(), "SELECT count(*)" + where + " AND status = 'sent'"),
                      1)
                << point;
        }
        if (out == 1) ++counts_.sent_once;
        if (out > 1) ++counts_.sent_twice;
        if (out == 0 && !while_ending) ++counts_.lost;
        std::filesystem::remove_all(child.data_home());
    }
    expect_points("send with undo", 8);
    expect_points("scheduled send", 8);
}

}  // namespace
}  // namespace wf::testing
