// The folder pass against a private Dovecot, with doveadm as the other client: a first sync of
// a big folder, new mail with bodies, expunges, flags by CONDSTORE, a pending local change, a
// UIDVALIDITY change, an unreadable header and a folder the server empties.
#include "core/sync/folder_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "core/sync/account_pass.h"
#include "core/sync/folder_on_request.h"
#include "core/sync/pass_failures.h"
#include "fault_proxy.h"
#include "search/index.h"
#include "search/writer.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_sync_state.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "sync_fixture.h"
#include "writer_feed.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

class RecordingIndex final : public IndexFeed {
  public:
    void index(std::vector<Email> emails) override {
        std::lock_guard lock(mutex_);
        for (const Email& e : emails) indexed_.push_back(e);
    }
    void index_headers(search::HeaderDocs docs) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < docs.size(); ++i) headers_.push_back(docs[i].id);
    }
    void update_flags(std::vector<search::FlagUpdate> flags) override {
        std::lock_guard lock(mutex_);
        flags_.insert(flags_.end(), flags.begin(), flags.end());
    }
    void remove(std::vector<Uuid> ids) override {
        std::lock_guard lock(mutex_);
        for (const Uuid& id : ids) removed_.insert(id);
    }
    std::vector<Email> indexed() {
        std::lock_guard lock(mutex_);
        return indexed_;
    }
    // The ids of the header documents, in the order handed over.
    std::vector<Uuid> headers() {
        std::lock_guard lock(mutex_);
        return headers_;
    }
    std::vector<search::FlagUpdate> flags() {
        std::lock_guard lock(mutex_);
        return flags_;
    }
    std::set<Uuid> removed() {
        std::lock_guard lock(mutex_);
        return removed_;
    }

  private:
    std::mutex mutex_;  // guards the lists
    std::vector<Email> indexed_;
    std::vector<Uuid> headers_;
    std::vector<search::FlagUpdate> flags_;
    std::set<Uuid> removed_;
};

class FolderPass : public testing::SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (IsSkipped()) return;
        account_ = add_account("alice");
    }

    // The folder as stored after the account pass has listed it.
    Folder folder(const std::string& path) {
        auto conn = db();
        return storage::get_folder_by_path(conn, account_.id, path).value().value();
    }

    void list_folders() {
        AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        in.cycle = 1;  // lists and stores folders; a later test runs the folder pass itself
        ASSERT_TRUE(sync_account(in));
    }

    // Over `port` (a relay) when given, with `limits` on the pass's requests and the session's
    // commands alike.
    Result<FolderSyncOutcome, CoreError> pass(const std::string& path,
                                              std::size_t prefetch_body_count = 50,
                                              std::uint16_t port = 0,
                                              std::optional<PassLimits> limits = std::nullopt) {
        ImapConfig config = std::get<ImapConfig>(account_.incoming);
        if (port) config.port = port;
        imap::ImapTimeouts timeouts;
        if (limits) timeouts.command = limits->select;
        ImapConnectionPool pool(config, imap::Credentials::password("alice-password"), 2, {},
                                timeouts);
        FolderPassInputs in;
        if (limits) in.limits = *limits;
        in.database = database();
        in.account_id = account_.id;
        in.folder = folder(path);
        in.pool = &pool;
        in.prefetch_body_count = prefetch_body_count;
        in.index = &index_;
        in.run_elsewhere = [this](std::function<void()> job) {
            std::lock_guard lock(workers_mutex_);
            workers_.emplace_back(std::move(job));
        };
        auto r = folder_sync_pass(in);
        std::lock_guard lock(workers_mutex_);
        workers_.clear();  // joined
        return r;
    }

    FolderRequest request(const std::string& path) {
        FolderRequest in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = database();
        in.folder_path = path;
        in.index = &index_;
        return in;
    }

    void generate(const std::string& mailbox, int count, int seed = 7) {
        const auto maildir = dovecot_->dir() / "home" / "alice" / "Maildir";
        auto gen =
            testing::run_process({"python3", generator(), maildir.string(), std::to_string(count),
                                  "--folder", mailbox, "--seed", std::to_string(seed)});
        ASSERT_EQ(gen.status, 0) << gen.err;
        testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()});
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "subscribe", "-u", "alice", mailbox}).status, 0);
    }
    static std::string generator() {
        return std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py";
    }

    // The other client sets a flag on the server: doveadm, on messages by UID set.
    void add_flag_elsewhere(const std::string& mailbox, const std::string& flag,
                            const std::string& uids) {
        ASSERT_EQ(
            dovecot_
                ->doveadm({"flags", "add", "-u", "alice", flag, "mailbox", mailbox, "uid", uids})
                .status,
            0);
    }

    void change_uidvalidity(const std::string& mailbox, std::uint32_t value) {
        ASSERT_EQ(dovecot_
                      ->doveadm({"mailbox", "update", "-u", "alice", "--uid-validity",
                                 std::to_string(value), mailbox})
                      .status,
                  0);
    }

    std::int64_t count(const std::string& sql) {
        auto conn = db();
        auto stmt = conn.prepare(sql).value();
        return stmt.query_row({}, [](const storage::Row& r) { return r.i64(0); }).value();
    }

    Account account_;
    RecordingIndex index_;
    std::mutex workers_mutex_;  // guards workers_
    std::vector<std::jthread> workers_;
};

TEST_F(FolderPass, AFirstSyncTakesTheNewest2000AndTheBodiesOfTheNewest) {
    generate("Big", 2600);
    list_folders();
    testing::LogCapture logs("wrenfold=debug");
    auto outcome = pass("Big");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->fetched, 2000u);
    const Folder big = folder("Big");
    const std::string in_big = "FROM emails WHERE folder_id = '" + big.id.to_string() + "'";
    EXPECT_EQ(count("SELECT count(*) " + in_big), 2000);
    EXPECT_EQ(count("SELECT min(imap_uid) " + in_big), 601);
    EXPECT_EQ(count("SELECT count(*) " + in_big + " AND body_fetched = 1"), 50);
    EXPECT_EQ(count("SELECT count(*) " + in_big + " AND body_fetched = 1 AND imap_uid > 2550"), 50);
    {
        auto conn = db();
        EXPECT_EQ(storage::get_last_uid(conn, account_.id, "Big").value(), 2600u);
    }
    EXPECT_EQ(logs.count("Folder Big: 2600 messages, limiting initial sync to newest 2000"), 1u);
    EXPECT_EQ(big.total_count, 2600u);
    // The prefetched messages reach the index with their stored flags.
    auto indexed = index_.indexed();
    ASSERT_EQ(indexed.size(), 50u);
    for (const Email& e : indexed) EXPECT_TRUE(e.body_fetched);
    // Every stored row reached it as a header document first, each once.
    const auto headers = index_.headers();
    EXPECT_EQ(headers.size(), 2000u);
    EXPECT_EQ(std::set<Uuid>(headers.begin(), headers.end()).size(), 2000u);
    for (const Email& e : indexed)
        EXPECT_NE(std::find(headers.begin(), headers.end(), e.id), headers.end());

    // Nothing new: nothing fetched, nothing stored again.
    auto again = pass("Big");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fetched, 0u);
    EXPECT_EQ(count("SELECT count(*) " + in_big), 2000);

    // A catch-up of more than a window comes in windows of UIDs, every new one stored.
    generate("Big", 1100, 8);
    const std::size_t windows_before = logs.count("Folder Big: fetching headers ");
    auto caught_up = pass("Big");
    ASSERT_TRUE(caught_up) << caught_up.error().display();
    EXPECT_EQ(caught_up->fetched, 1100u);
    EXPECT_EQ(count("SELECT count(*) " + in_big), 3100);
    EXPECT_EQ(count("SELECT count(*) " + in_big + " AND imap_uid > 2600"), 1100);
    EXPECT_EQ(logs.count("Folder Big: fetching headers ") - windows_before, 3u);  // 500+500+100
    EXPECT_LE(caught_up->new_email_summaries.size(), 5u);
}

// More bodies than the header step asks for early, in requests that do not divide them evenly:
// the step takes those asked for early, asks for the rest itself, and stores each body once.
TEST_F(FolderPass, ThePrefetchTakesTheEarlyBodiesAndAsksForTheRest) {
    generate("Mid", 300);
    list_folders();
    constexpr std::size_t kBodies = kEarlyBodies + 23;
    auto outcome = pass("Mid", kBodies);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->fetched, 300u);
    const std::string in_mid =
        "FROM emails WHERE folder_id = '" + folder("Mid").id.to_string() + "'";
    EXPECT_EQ(count("SELECT count(*) " + in_mid + " AND body_fetched = 1"),
              static_cast<std::int64_t>(kBodies));
    EXPECT_EQ(count("SELECT min(imap_uid) " + in_mid + " AND body_fetched = 1"),
              static_cast<std::int64_t>(300 - kBodies + 1));
    const auto indexed = index_.indexed();
    EXPECT_EQ(indexed.size(), kBodies);
    std::set<Uuid> ids;
    for (const Email& e : indexed) ids.insert(e.id);
    EXPECT_EQ(ids.size(), kBodies) << "a body was stored twice";
}

TEST_F(FolderPass, NewMailExpungesAndFlagsReachTheStore) {
    for (int i = 0; i < 8; ++i) save_message("alice", "INBOX", "m" + std::to_string(i));
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    const std::string in_inbox = "FROM emails WHERE folder_id = '" + inbox.id.to_string() + "'";
    ASSERT_EQ(count("SELECT count(*) " + in_inbox), 8);

    // Three new: rows with bodies, indexed; summaries of the unseen, the last first.
    save_message("alice", "INBOX", "new1");
    save_message("alice", "INBOX", "new2", /*seen=*/true);
    save_message("alice", "INBOX", "new3");
    auto three = pass("INBOX");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->fetched, 3u);
    EXPECT_EQ(three->new_unseen, 2u);
    ASSERT_EQ(three->new_email_summaries.size(), 2u);
    EXPECT_EQ(three->new_email_summaries[0].subject, "new3");
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + " AND body_fetched = 1"), 11);

    // Five expunged by the other client: their rows and their documents go.
    ASSERT_EQ(
        dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "INBOX", "uid", "1:5"}).status, 0);
    std::set<Uuid> gone;
    {
        auto conn = db();
        for (std::uint32_t uid = 1; uid <= 5; ++uid)
            gone.insert(storage::get_email_by_uid(conn, inbox.id, uid).value().value().id);
    }
    testing::LogCapture logs("wrenfold=debug");
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(count("SELECT count(*) " + in_inbox), 6);
    EXPECT_EQ(index_.removed(), gone);

    // Flags set elsewhere arrive by CHANGEDSINCE, and the documents learn them; an unchanged
    // mod-sequence asks for nothing.
    const std::size_t flags_before = index_.flags().size();
    add_flag_elsewhere("INBOX", "\\Flagged", "6:7");
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + " AND json_extract(flags, '$.starred') = 1"),
              2);
    {
        auto conn = db();
        std::vector<search::FlagUpdate> starred;
        for (std::uint32_t uid : {6u, 7u}) {
            const Email e = storage::get_email_by_uid(conn, inbox.id, uid).value().value();
            starred.push_back({e.id, !e.flags.seen, true});
        }
        const auto flags = index_.flags();
        EXPECT_EQ(
            std::vector(flags.begin() + static_cast<std::ptrdiff_t>(flags_before), flags.end()),
            starred);
    }
    EXPECT_GE(logs.count("CONDSTORE: using CHANGEDSINCE "), 1u);
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_GE(logs.count("CONDSTORE: HIGHESTMODSEQ unchanged ("), 1u);
    EXPECT_EQ(folder("INBOX").unread_count,
              static_cast<std::uint32_t>(
                  count("SELECT count(*) " + in_inbox + " AND json_extract(flags, '$.seen') = 0")));
}

TEST_F(FolderPass, FlagsThatCameWithTheHeadersAreNotAskedForAgain) {
    save_message("alice", "INBOX", "old1");
    save_message("alice", "INBOX", "old2", /*seen=*/true);
    testing::LogCapture logs("wrenfold=debug");
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    const std::string in_inbox = "FROM emails WHERE folder_id = '" + inbox.id.to_string() + "'";
    const std::string seen = " AND json_extract(flags, '$.seen') = 1";
    const std::string starred = " AND json_extract(flags, '$.starred') = 1";
    // A first sync: every row took its flags from the header fetch, so none are fetched.
    EXPECT_EQ(logs.count("Every message of INBOX came with its flags in this pass"), 1u);
    EXPECT_EQ(logs.count("CONDSTORE: using CHANGEDSINCE "), 0u);
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + seen), 1);

    // An old message changed elsewhere and new ones arrived: the old change comes by
    // CHANGEDSINCE from the mod-sequence the first sync stored; the new rows keep the flags
    // their headers brought.
    add_flag_elsewhere("INBOX", "\\Flagged", "1");
    save_message("alice", "INBOX", "new1", /*seen=*/true);
    save_message("alice", "INBOX", "new2");
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(logs.count("Every message of INBOX came with its flags in this pass"), 1u);
    EXPECT_EQ(logs.count("CONDSTORE: using CHANGEDSINCE "), 1u);
    EXPECT_EQ(count("SELECT count(*) " + in_inbox), 4);
    EXPECT_EQ(count("SELECT imap_uid " + in_inbox + starred), 1);
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + seen), 2);
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + " AND imap_uid = 3" + seen), 1);

    // A new message changed elsewhere after that pass reached the server comes next time.
    add_flag_elsewhere("INBOX", "\\Seen", "4");
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(count("SELECT count(*) " + in_inbox + seen), 3);
    EXPECT_EQ(folder("INBOX").unread_count, 1u);
}

TEST_F(FolderPass, APendingLocalFlagChangeWinsOverTheServer) {
    save_message("alice", "INBOX", "mine");
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    Email e;
    {
        auto conn = db();
        e = storage::get_email_by_uid(conn, inbox.id, 1).value().value();
        e.flags.seen = true;  // read here; the change waits for the server
        ASSERT_TRUE(storage::update_email_flags_row(conn, e.id, e.flags));
        auto op = storage::new_queued_operation(
            account_.id, storage::QueueOpType::FlagChange,
            storage::PendingOp{storage::FlagChangeOp{"INBOX", *e.message_id, true, {}}});
        ASSERT_TRUE(storage::enqueue_operation(conn, op));
    }
    // The server changes something else, so the flag sync has work.
    add_flag_elsewhere("INBOX", "\\Flagged", "1");
    std::int64_t modseq_before;
    {
        auto conn = db();
        modseq_before = storage::get_highest_modseq(conn, account_.id, "INBOX").value();
    }
    ASSERT_TRUE(pass("INBOX"));
    auto conn = db();
    auto after = storage::get_email_by_id(conn, e.id).value();
    EXPECT_TRUE(after.flags.seen);
    EXPECT_FALSE(after.flags.starred);  // the whole server state waits with the local change
    EXPECT_EQ(storage::get_highest_modseq(conn, account_.id, "INBOX").value(), modseq_before);
}

// A change carried while the server was being asked for flags has left the queue by the time
// the answer is merged: that answer, older than the change, must not undo it (the next pass
// asks again).
TEST_F(FolderPass, AChangeCarriedWhileTheFlagsWereAskedForIsNotUndoneByTheirAnswer) {
    save_message("alice", "INBOX", "mine");
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    auto conn = db();
    Email e = storage::get_email_by_uid(conn, inbox.id, 1).value().value();
    e.flags.starred = true;  // starred here, and carried since: the queue holds nothing
    ASSERT_TRUE(storage::update_email_flags_row(conn, e.id, e.flags));
    const FolderRef ref{database(), account_.id, inbox.id, "INBOX"};
    // What the server answered before it took the change.
    const std::vector<imap::MessageFlags> answer = {{1, {}}};
    const std::set<std::string> pending_when_asked = {*e.message_id};
    std::uint32_t skipped = 0;
    ASSERT_TRUE(apply_flag_updates(conn, ref, answer, skipped, nullptr, &pending_when_asked));
    EXPECT_EQ(skipped, 1u);
    EXPECT_TRUE(storage::get_email_by_id(conn, e.id).value().flags.starred);
    // A message with no change waiting when it was asked takes the server's answer.
    skipped = 0;
    ASSERT_TRUE(apply_flag_updates(conn, ref, answer, skipped));
    EXPECT_EQ(skipped, 0u);
    EXPECT_FALSE(storage::get_email_by_id(conn, e.id).value().flags.starred);
}

// The select step's store work, done while SEARCH UNSEEN is on the wire: a first sync stores
// the server's UIDVALIDITY and counts; a later pass keeps the UIDVALIDITY and goes on from the
// stored last UID.
TEST_F(FolderPass, TheSelectStepStoresTheServersUidValidityAndCountsAndKeepsTheLastUid) {
    generate("Work", 5);
    ASSERT_EQ(
        dovecot_->doveadm({"flags", "remove", "-u", "alice", "\\Seen", "mailbox", "Work", "all"})
            .status,
        0);
    add_flag_elsewhere("Work", "\\Seen", "1:2");
    auto status = dovecot_->doveadm(
        {"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "Work"});
    ASSERT_EQ(status.status, 0);
    const auto at = status.out.find("uidvalidity=");
    ASSERT_NE(at, std::string::npos) << status.out;
    const auto server = static_cast<std::uint32_t>(std::stoul(status.out.substr(at + 12)));
    list_folders();
    auto first = pass("Work");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->fetched, 5u);
    auto stored_uidvalidity = [&] {
        auto conn = db();
        return storage::get_uidvalidity(conn, account_.id, "Work").value();
    };
    EXPECT_EQ(stored_uidvalidity(), server);
    EXPECT_EQ(folder("Work").total_count, 5u);
    EXPECT_EQ(folder("Work").unread_count, 3u);

    save_message("alice", "Work", "m5");
    auto second = pass("Work");
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->fetched, 1u);
    EXPECT_EQ(stored_uidvalidity(), server);
    EXPECT_EQ(folder("Work").total_count, 6u);
    EXPECT_EQ(folder("Work").unread_count, 4u);
}

TEST_F(FolderPass, AUidValidityChangeKeepsIdsBodiesAndFlags) {
    for (int i = 0; i < 4; ++i) save_message("alice", "INBOX", "m" + std::to_string(i));
    add_flag_elsewhere("INBOX", "\\Flagged", "1");
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    std::vector<Email> before;
    {
        auto conn = db();
        for (std::uint32_t uid = 1; uid <= 4; ++uid)
            before.push_back(storage::get_email_by_uid(conn, inbox.id, uid).value().value());
    }
    ASSERT_TRUE(before[0].flags.starred);
    change_uidvalidity("INBOX", 777);
    testing::LogCapture logs;
    auto outcome = pass("INBOX");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(logs.count("UIDVALIDITY reset for 'INBOX': 4 remapped, 0 orphaned"), 1u);
    EXPECT_EQ(outcome->fetched, 0u);  // every message found its row again
    auto conn = db();
    EXPECT_EQ(storage::get_uidvalidity(conn, account_.id, "INBOX").value(), 777u);
    for (const Email& b : before) {
        auto now = storage::get_email_by_id(conn, b.id).value();
        EXPECT_EQ(now.imap_uid, b.imap_uid);
        EXPECT_EQ(now.body_fetched, b.body_fetched);
        EXPECT_EQ(now.body_text, b.body_text);
        EXPECT_EQ(now.flags, b.flags);
    }
    EXPECT_EQ(count("SELECT count(*) FROM emails WHERE folder_id = '" + inbox.id.to_string() + "'"),
              4);
}

// Messages that share a Message-ID (a bug tracker's, here) keep a row each through a UIDVALIDITY
// change: each row takes the new UID of its own message, none is orphaned or stored twice.
TEST_F(FolderPass, AUidValidityChangeKeepsARowForEachMessageOfASharedMessageId) {
    for (const char* subject : {"[Bug 9] New", "[Bug 9] Comment", "[Bug 9] Fixed"}) {
        const std::string m = std::string("From: tracker@example.net\r\nSubject: ") + subject +
                              "\r\nMessage-ID: <bug-9@tracker.example>\r\n"
                              "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nText.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, m).status, 0);
    }
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    // UID and subject of each stored row, and of each server message.
    auto stored_rows = [&] {
        auto conn = db();
        const std::string joined =
            storage::query_row(conn,
                               "SELECT group_concat(row, '|') FROM (SELECT imap_uid || ' ' || "
                               "subject AS row FROM emails WHERE folder_id = ?1 ORDER BY imap_uid)",
                               {inbox.id}, [](const storage::Row& r) { return r.text(0); })
                .value();
        std::vector<std::string> out;
        std::istringstream rows(joined);
        for (std::string row; std::getline(rows, row, '|');) out.push_back(row);
        return out;
    };
    auto server_rows = [&] {
        auto r = dovecot_->doveadm(
            {"-f", "tab", "fetch", "-u", "alice", "uid hdr.subject", "mailbox", "INBOX", "all"});
        std::vector<std::string> out;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos)
                out.push_back(line.substr(0, tab) + " " + line.substr(tab + 1));
        }
        return out;
    };
    const auto ids_before = count("SELECT count(DISTINCT id) FROM emails");
    ASSERT_EQ(stored_rows(), server_rows());
    ASSERT_EQ(stored_rows().size(), 3u);
    change_uidvalidity("INBOX", 778);
    testing::LogCapture logs;
    auto outcome = pass("INBOX");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(logs.count("UIDVALIDITY reset for 'INBOX': 3 remapped, 0 orphaned"), 1u);
    EXPECT_EQ(outcome->fetched, 0u);
    EXPECT_EQ(stored_rows(), server_rows());
    EXPECT_EQ(count("SELECT count(DISTINCT id) FROM emails"), ids_before);
}

// Limits are on the server's silence: a slow link that keeps sending is waited for, though its
// answers take far longer than the limits (each TLS record among them too); one that stops
// part-way ends the folder's pass as failed, the cause in words, keeping what came, and the next
// pass goes on to every message.
TEST_F(FolderPass, ASlowLinkIsWaitedForAndAStalledOneFailsTheFolderUntilTheNextPass) {
    using Kind = testing::ProxyFault::Kind;
    const PassLimits limits{1s, 1s, 1s, 1s};
    list_folders();
    for (int i = 0; i < 20; ++i) save_message("alice", "INBOX", "slow " + std::to_string(i));
    testing::FaultProxy relay(dovecot_->imaps_port());
    const std::string in_inbox =
        "SELECT count(*) FROM emails WHERE folder_id = '" + folder("INBOX").id.to_string() + "'";

    // 64 bytes every 20 ms, some 3 KB a second: never a pause of a second.
    relay.arm({{Kind::Delay, false, 0, 0ms, 20ms, 64}});
    const auto started = std::chrono::steady_clock::now();
    auto slow = pass("INBOX", 50, relay.port(), limits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(slow) << slow.error().display();
    EXPECT_FALSE(slow->failure) << slow->failure->display();
    EXPECT_EQ(slow->fetched, 20u);
    EXPECT_EQ(count(in_inbox), 20);
    EXPECT_GT(took, 3s) << "the answers came faster than the limits: nothing was shown";

    // 200 more, with long headers; the connection goes silent for 3 s some way into them.
    for (int i = 0; i < 200; ++i)
        save_message("alice", "INBOX",
                     "stalled " + std::to_string(i) + " " + std::string(600, 'x'));
    relay.arm({{Kind::Stall, false, 60'000, 0ms, 3000ms}});
    auto stalled = pass("INBOX", 50, relay.port(), limits);
    ASSERT_TRUE(stalled) << stalled.error().display();
    EXPECT_EQ(relay.stalls(), 1);
    ASSERT_TRUE(stalled->failure);
    EXPECT_EQ(failure_words(*stalled->failure), "the server did not answer within 1 s");
    const auto kept = count(in_inbox);
    EXPECT_GT(kept, 20) << "what came before the stall is kept";
    EXPECT_LT(kept, 220);

    relay.arm({});
    auto resumed = pass("INBOX", 50, relay.port(), limits);
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_FALSE(resumed->failure) << resumed->failure->display();
    EXPECT_EQ(count(in_inbox), 220);
    EXPECT_EQ(count(in_inbox + " AND imap_uid IS NOT NULL"), 220);
}

// A store written while a folder kept one row per Message-ID lacks the server messages that
// shared one: the next pass finds them below the stored last UID and stores them, leaving alone a
// message whose move is still on its way to the server.
TEST_F(FolderPass, MessagesAStoreLacksBelowItsLastUidAreFetched) {
    list_folders();
    for (const char* subject :
         {"[Bug 5] New", "[Bug 5] Comment", "[Bug 5] Fixed", "[Bug 5] Closed"}) {
        const std::string m = std::string("From: tracker@example.net\r\nSubject: ") + subject +
                              "\r\nMessage-ID: <bug-5@tracker.example>\r\n"
                              "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nText.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, m).status, 0);
    }
    save_message("alice", "INBOX", "newest");
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    const std::string in_inbox =
        "SELECT count(*) FROM emails WHERE folder_id = '" + inbox.id.to_string() + "'";
    ASSERT_EQ(count(in_inbox), 5);
    {
        // As the old store kept them: the first of the tracker's mails alone. The third is on its
        // way to Archive (its row gone from here, the move queued).
        auto conn = db();
        ASSERT_TRUE(storage::execute(conn,
                                     "DELETE FROM emails WHERE folder_id = ?1 AND message_id = "
                                     "'<bug-5@tracker.example>' AND imap_uid > 1",
                                     {inbox.id}));
        storage::MoveOp move{"INBOX", "Archive", {3}, 0, {"<bug-5@tracker.example>"}};
        ASSERT_TRUE(storage::enqueue_operation(
            conn, storage::new_queued_operation(account_.id, storage::QueueOpType::Move, {move})));
    }
    ASSERT_EQ(count(in_inbox), 2);
    testing::LogCapture logs;
    auto outcome = pass("INBOX");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_FALSE(outcome->failure);
    EXPECT_EQ(outcome->fetched, 0u) << "old mail found again is no new mail";
    EXPECT_EQ(logs.count("Folder INBOX: 2 server messages below the last UID have no row; "
                         "fetching them"),
              1u);
    auto subjects = [&] {
        auto conn = db();
        return storage::query_row(conn,
                                  "SELECT group_concat(imap_uid || ' ' || subject, '|') FROM "
                                  "(SELECT imap_uid, subject FROM emails WHERE folder_id = ?1 "
                                  "ORDER BY imap_uid)",
                                  {inbox.id}, [](const storage::Row& r) { return r.text(0); })
            .value();
    };
    EXPECT_EQ(subjects(), "1 [Bug 5] New|2 [Bug 5] Comment|4 [Bug 5] Closed|5 newest");
    // Found again, they are rows like any other: nothing more to fetch.
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(count(in_inbox), 4);
}

TEST_F(FolderPass, AnUnreadableHeaderBecomesAPlaceholderAndAnEmptiedFolderEmpties) {
    save_message("alice", "INBOX", "fine");
    ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, "\r\n").status, 0);
    list_folders();
    ASSERT_TRUE(pass("INBOX"));
    const Folder inbox = folder("INBOX");
    const std::string in_inbox = "FROM emails WHERE folder_id = '" + inbox.id.to_string() + "'";
    EXPECT_EQ(count("SELECT count(*) " + in_inbox), 2);

    ASSERT_EQ(dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "INBOX", "all"}).status, 0);
    ASSERT_TRUE(pass("INBOX"));
    EXPECT_EQ(count("SELECT count(*) " + in_inbox), 0);
    EXPECT_EQ(index_.removed().size(), 2u);
}

TEST_F(FolderPass, OnRequestAFolderNobodyListedYetComesWithItsMailAndFlags) {
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Projects"}).status, 0);
    for (int i = 0; i < 3; ++i) save_message("alice", "Projects", "p" + std::to_string(i));
    testing::LogCapture logs;
    auto first = folder_sync_on_request(request("Projects"));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->folders, 1u);
    EXPECT_EQ(first->emails, 3u);
    EXPECT_EQ(first->new_unseen, 3u);
    EXPECT_EQ(logs.count("Folder sync complete for alice@example.org / Projects: 3 emails"), 1u);
    const Folder projects = folder("Projects");
    EXPECT_EQ(projects.name, "Projects");
    EXPECT_EQ(projects.total_count, 3u);
    const std::string in_projects =
        "FROM emails WHERE folder_id = '" + projects.id.to_string() + "'";
    EXPECT_EQ(count("SELECT count(*) " + in_projects + " AND body_fetched = 1"), 3);
    EXPECT_EQ(index_.indexed().size(), 3u);

    // Flags set elsewhere arrive by a full fetch; an expunge removes the row; the id stays.
    add_flag_elsewhere("Projects", "\\Seen", "1:2");
    ASSERT_EQ(
        dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "Projects", "uid", "3"}).status, 0);
    auto second = folder_sync_on_request(request("Projects"));
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->emails, 0u);
    EXPECT_EQ(count("SELECT count(*) " + in_projects), 2);
    EXPECT_EQ(folder("Projects").id, projects.id);
    EXPECT_EQ(folder("Projects").unread_count, 0u);
}

TEST_F(FolderPass, OnRequestFailuresAndABusyFolder) {
    // A mailbox the server does not have: the row is written first, SELECT fails.
    auto missing = folder_sync_on_request(request("Nowhere"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Imap);
    EXPECT_EQ(folder("Nowhere").path, "Nowhere");

    // A background pass holds the folder: the request waits for it, then gives up.
    auto held = FolderLock::try_take(account_.id, "INBOX");
    ASSERT_TRUE(held);
    FolderRequest in = request("INBOX");
    in.busy_wait = 200ms;
    auto busy = folder_sync_on_request(in);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "Folder INBOX is still being synced");
    held.reset();
    EXPECT_TRUE(folder_sync_on_request(in));

    // A JMAP account: all counts 0, nothing asked of any server.
    Account jmap = account_;
    jmap.incoming = JmapConfig{};
    in.account = jmap;
    auto none = folder_sync_on_request(in);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->folders, 0u);
}

TEST_F(FolderPass, NewMailIsFoundInTheIndexAndExpungedMailLeavesIt) {
    save_message("alice", "INBOX", "ordinary");
    list_folders();
    const auto index_dir = dir_.path() / "search_index";
    auto writer = search::IndexWriter::start({index_dir, database()});
    testing::WriterFeed feed(writer);
    auto on_request = [&] {
        FolderRequest in = request("INBOX");
        in.index = &feed;
        auto r = folder_sync_on_request(in);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_TRUE(writer->flush(std::chrono::seconds(10)));
    };
    auto hits = [&](const std::string& word) {
        auto index = search::open_index_read_only(index_dir);
        EXPECT_TRUE(index);
        if (!index) return std::vector<search::SearchHit>{};
        return search::search_free_text(*index, word, 10).value();
    };
    on_request();
    save_message("alice", "INBOX", "quokka sighting");
    on_request();
    const Uuid stored = [&] {
        auto conn = db();
        return storage::get_email_by_uid(conn, folder("INBOX").id, 2).value().value().id;
    }();
    auto found = hits("quokka");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].email_id, stored);

    ASSERT_EQ(dovecot_->doveadm({"expunge", "-u", "alice", "mailbox", "INBOX", "uid", "2"}).status,
              0);
    on_request();
    EXPECT_TRUE(hits("quokka").empty());
    writer->stop();
}

}  // namespace
}  // namespace wf::core::sync
