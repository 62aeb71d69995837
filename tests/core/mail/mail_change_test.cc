// The mail change services against a private Dovecot: each change is made in the store at once
// and reaches the server once the account's worker runs, also when it was made before the
// engine started; only the flags the user changed are sent; a delete without a Trash folder and
// a change that cannot be queued say so; an archived duplicate goes on the server too.
#include <gtest/gtest.h>

#include <sstream>

#include <set>

#include <functional>
#include <map>

#include "core/mail/archive.h"
#include "core/mail/deletes.h"
#include "core/mail/flags.h"
#include "core/mail/moves.h"
#include "core/queue/operation_worker.h"
#include "core/sync/account_pass.h"
#include "core/queue/operation_worker.h"
#include "core/sync/rules_run.h"
#include "queue_carrier.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_rule.h"
#include "sync_fixture.h"

namespace wf::core::mail {
namespace {

// One change of a table, by what it does.
struct NamedChange {
    const char* what;
    std::function<Result<void, CoreError>()> change;
};

class MailChanges : public testing::SyncFixture {
  protected:
    // Saves a message with this Message-ID and date into the user's mailbox.
    void save(const std::string& user, const std::string& mailbox, const std::string& id,
              const std::string& date = "Tue, 15 Dec 2026 10:00:00 +0000") {
        const std::string m = "From: s@example.net\r\nTo: " + user +
                              "@example.org\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                              "@example.net>\r\nDate: " + date + "\r\n\r\nHello.\r\n";
        auto r = dovecot_->doveadm({"save", "-u", user, "-m", mailbox}, m);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void sync(const Account& a) {
        sync::AccountPassInputs in;
        in.account = a;
        in.credentials = imap::Credentials::password(a.name + "-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        auto r = sync::sync_account(in);
        ASSERT_TRUE(r) << r.error().display();
    }

    // The stored e-mail with this Message-ID in the account's folder.
    Email stored(const Account& a, const std::string& path, const std::string& id) {
        auto conn = db();
        auto folder = storage::get_folder_by_path(conn, a.id, path);
        EXPECT_TRUE(folder && *folder) << path;
        auto ids = storage::list_folder_email_ids(conn, (*folder)->id).value();
        for (const Uuid& e : ids) {
            Email row = storage::get_email_by_id(conn, e).value();
            if (row.message_id == "<" + id + "@example.net>") return row;
        }
        ADD_FAILURE() << id << " not stored in " << path;
        return {};
    }

    Folder folder(const Account& a, const std::string& path) {
        auto conn = db();
        return storage::get_folder_by_path(conn, a.id, path).value().value();
    }

    std::map<std::string, testing::ServerMessage> server(const std::string& user,
                                                         const std::string& mailbox) {
        return testing::server_messages(*dovecot_, user, mailbox);
    }

    // Every folder of the account whose stored unread count is not what its rows give, as
    // "path: stored/counted".
    std::vector<std::string> counts_off_the_rows(const Account& a) {
        auto conn = db();
        std::vector<std::string> off;
        const std::vector<Folder> folders = storage::list_account_folders(conn, a.id).value();
        for (const Folder& f : folders) {
            std::uint32_t counted = 0;
            const std::vector<Uuid> ids = storage::list_folder_email_ids(conn, f.id).value();
            for (const Uuid& e : ids)
                if (!storage::get_email_by_id(conn, e).value().flags.seen) ++counted;
            if (counted != f.unread_count)
                off.push_back(f.path + ": " + std::to_string(f.unread_count) + "/" +
                              std::to_string(counted));
        }
        return off;
    }

    // No engine runs: every change waits in the queue for the worker.
    ChangeContext before_engine() { return {database(), nullptr, nullptr, {}}; }
};

// Changes made while no engine runs are queued (none dropped) and reach the server once the
// worker starts: read, star, move, delete into Trash.
TEST_F(MailChanges, ChangesMadeBeforeTheEngineRunsReachTheServerWhenItStarts) {
    Account a = add_account("alice");
    for (const char* id : {"read", "star", "move", "gone"}) save("alice", "INBOX", id);
    save("alice", "Trash", "for-good");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    sync(a);
    const ChangeContext c = before_engine();
    // Deleted from Trash: gone for good, here at once and on the server once carried.
    ASSERT_TRUE(delete_emails(c, {stored(a, "Trash", "for-good").id.to_string()}));
    ASSERT_TRUE(mark_emails_read(c, {stored(a, "INBOX", "read").id.to_string()}, true));
    ASSERT_TRUE(star_emails(c, {stored(a, "INBOX", "star").id.to_string()}, true));
    ASSERT_TRUE(move_emails(c, {stored(a, "INBOX", "move").id.to_string()}, folder(a, "Work").id));
    ASSERT_TRUE(delete_emails(c, {stored(a, "INBOX", "gone").id.to_string()}));

    // The store shows every change at once, the server none yet.
    EXPECT_TRUE(stored(a, "INBOX", "read").flags.seen);
    EXPECT_TRUE(stored(a, "INBOX", "star").flags.starred);
    EXPECT_FALSE(stored(a, "Work", "move").imap_uid);
    EXPECT_FALSE(stored(a, "Trash", "gone").imap_uid);
    EXPECT_EQ(folder(a, "INBOX").unread_count, 1u);  // "star" alone is unread there now
    EXPECT_EQ(folder(a, "Trash").unread_count, 1u);  // "gone" in, "for-good" out
    {
        auto conn = db();
        EXPECT_EQ(storage::list_folder_email_ids(conn, folder(a, "Trash").id).value().size(), 1u);
    }
    EXPECT_EQ(server("alice", "INBOX").size(), 4u);

    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    auto inbox = server("alice", "INBOX");
    EXPECT_EQ(inbox.size(), 2u);
    EXPECT_TRUE(inbox["read"].seen);
    EXPECT_TRUE(inbox["star"].flagged);
    EXPECT_FALSE(inbox["star"].seen);
    EXPECT_EQ(server("alice", "Work").count("move"), 1u);
    EXPECT_EQ(server("alice", "Trash").count("gone"), 1u);
    EXPECT_EQ(server("alice", "Trash").count("for-good"), 0u);
}

// Starring sends \Flagged alone: a read made on another device in between stays read. Marking
// read sends \Seen alone: a star set elsewhere stays.
TEST_F(MailChanges, AServerChangeCarriesOnlyTheFlagTheUserChanged) {
    Account a = add_account("alice");
    save("alice", "INBOX", "starred-here");
    save("alice", "INBOX", "read-here");
    sync(a);
    ASSERT_EQ(dovecot_
                  ->doveadm({"flags", "add", "-u", "alice", "\\Seen", "mailbox", "INBOX", "header",
                             "Subject", "starred-here"})
                  .status,
              0);
    ASSERT_EQ(dovecot_
                  ->doveadm({"flags", "add", "-u", "alice", "\\Flagged", "mailbox", "INBOX",
                             "header", "Subject", "read-here"})
                  .status,
              0);
    const ChangeContext c = before_engine();
    ASSERT_TRUE(star_emails(c, {stored(a, "INBOX", "starred-here").id.to_string()}, true));
    Email read = stored(a, "INBOX", "read-here");
    EmailFlags flags = read.flags;
    flags.seen = true;
    ASSERT_TRUE(update_email_flags(c, read.id, flags));
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    auto inbox = server("alice", "INBOX");
    EXPECT_TRUE(inbox["starred-here"].flagged);
    EXPECT_TRUE(inbox["starred-here"].seen);
    EXPECT_TRUE(inbox["read-here"].seen);
    EXPECT_TRUE(inbox["read-here"].flagged);
}

// Without a folder every Inbox of every account is marked, here and on each server.
TEST_F(MailChanges, MarkAllSeenWithoutAFolderReachesEveryInboxOnTheServer) {
    Account a = add_account("alice");
    Account b = add_account("bob");
    save("alice", "INBOX", "a1");
    save("alice", "INBOX", "a2");
    save("bob", "INBOX", "b1");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    save("alice", "Work", "elsewhere");
    sync(a);
    sync(b);
    auto n = mark_all_seen(before_engine(), std::nullopt, true);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(folder(a, "INBOX").unread_count, 0u);
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    ASSERT_EQ(testing::carry_queue(database(), b), 0);
    for (const auto& [id, m] : server("alice", "INBOX")) EXPECT_TRUE(m.seen) << id;
    EXPECT_TRUE(server("bob", "INBOX")["b1"].seen);
    EXPECT_FALSE(server("alice", "Work")["elsewhere"].seen);
}

// An account without a Trash folder keeps its e-mails and the call says so; another account's
// e-mail in the same call still goes to its Trash.
TEST_F(MailChanges, ADeleteWithoutATrashFolderSaysSo) {
    Account a = add_account("alice");
    Account b = add_account("bob");
    save("alice", "INBOX", "kept");
    save("bob", "INBOX", "trashed");
    sync(a);
    sync(b);
    {
        auto conn = db();
        ASSERT_TRUE(storage::execute(conn, "UPDATE folders SET special_type = NULL WHERE id = ?1",
                                     {folder(a, "Trash").id.to_string()}));
    }
    const Email kept = stored(a, "INBOX", "kept");
    auto r = delete_emails(before_engine(),
                           {kept.id.to_string(), stored(b, "INBOX", "trashed").id.to_string()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "No Trash folder found for account " + a.id.to_string());
    EXPECT_EQ(stored(a, "INBOX", "kept").imap_uid, kept.imap_uid);
    EXPECT_FALSE(stored(b, "Trash", "trashed").imap_uid);
    auto conn = db();
    EXPECT_EQ(storage::count_open_operations(conn, a.id).value(), 0u);
    EXPECT_EQ(storage::count_open_operations(conn, b.id).value(), 1u);
}

// Archiving an e-mail whose Message-ID the archive folder already holds removes the copy here
// and on the server; the other goes into the yearly folder (year of its date in UTC).
TEST_F(MailChanges, ArchivingADuplicateDeletesItOnTheServerToo) {
    Account a = add_account("alice");
    // The yearly folders in the server's own form ("Archive.2025" where "." is its separator).
    const std::string y2025 = dovecot_->path({"Archive", "2025"});
    const std::string y2026 = dovecot_->path({"Archive", "2026"});
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", y2025}).status, 0);
    save("alice", "INBOX", "twice", "Mon, 1 Dec 2025 10:00:00 +0000");
    save("alice", y2025, "twice", "Mon, 1 Dec 2025 10:00:00 +0000");
    save("alice", "INBOX", "new-year", "Wed, 31 Dec 2025 23:30:00 -0200");  // 2026 in UTC
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", y2026}).status, 0);
    sync(a);
    const ChangeContext c = before_engine();
    ASSERT_TRUE(archive_emails(c, {stored(a, "INBOX", "twice").id.to_string(),
                                   stored(a, "INBOX", "new-year").id.to_string()}));
    auto conn = db();
    EXPECT_EQ(storage::list_folder_email_ids(conn, folder(a, "INBOX").id).value().size(), 0u);
    EXPECT_EQ(storage::list_folder_email_ids(conn, folder(a, y2025).id).value().size(), 1u);
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    EXPECT_TRUE(server("alice", "INBOX").empty());
    EXPECT_EQ(server("alice", y2025).size(), 1u);
    EXPECT_EQ(server("alice", y2026).count("new-year"), 1u);
}

// Only a change the server refused leaves the queue at the user's word; one still on its way
// stays, and so does every other account's.
TEST_F(MailChanges, DroppingTakesOutOnlyARefusedChange) {
    Account a = add_account("alice");
    auto conn = db();
    auto refused = queue::persist_user_operation(conn, a.id, {queue::CreateFolder{"Archive/2026"}});
    auto waiting = queue::persist_user_operation(conn, a.id, {queue::CreateFolder{"Projects"}});
    ASSERT_TRUE(refused && waiting);
    ASSERT_TRUE(storage::fail_operation(conn, *refused, "CREATE failed: [CANNOT]", 1));

    auto kept = drop_refused_change(before_engine(), *waiting);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().category(), ErrorCategory::NotFound);
    EXPECT_EQ(storage::count_open_operations(conn, a.id).value(), 1u);

    ASSERT_TRUE(drop_refused_change(before_engine(), *refused));
    EXPECT_TRUE(storage::list_failed_operations(conn, a.id, 10).value().empty());
    EXPECT_EQ(storage::count_open_operations(conn, a.id).value(), 1u);
    EXPECT_FALSE(drop_refused_change(before_engine(), *refused));  // once
}

// Two different mails under one Message-ID (a bug tracker's) are two messages: one moved into a
// folder that holds the other is moved there, here and on the server, not taken for a copy of it
// and deleted.
TEST_F(MailChanges, AMailMovedBesideAnotherOfItsMessageIdIsMovedNotDeleted) {
    Account a = add_account("alice");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Bugs"}).status, 0);
    auto tracker = [&](const char* mailbox, const char* subject) {
        const std::string m = std::string("From: tracker@example.net\r\nSubject: ") + subject +
                              "\r\nMessage-ID: <bug-3@tracker.example>\r\n"
                              "Date: Mon, 1 Dec 2025 10:00:00 +0000\r\n\r\nText.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, m).status, 0);
    };
    tracker("Bugs", "[Bug 3] New");
    tracker("INBOX", "[Bug 3] Fixed");
    sync(a);
    auto conn = db();
    const auto inbox = storage::list_folder_email_ids(conn, folder(a, "INBOX").id).value();
    ASSERT_EQ(inbox.size(), 1u);
    ASSERT_TRUE(move_emails(before_engine(), {inbox[0].to_string()}, folder(a, "Bugs").id));
    EXPECT_EQ(storage::list_folder_email_ids(conn, folder(a, "Bugs").id).value().size(), 2u);
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    auto subjects = [&](const std::string& mailbox) {
        auto r = dovecot_->doveadm(
            {"-f", "tab", "fetch", "-u", "alice", "hdr.subject", "mailbox", mailbox, "all"});
        std::multiset<std::string> out;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);  // the column name
        while (std::getline(lines, line))
            if (!line.empty()) out.insert(line);
        return out;
    };
    EXPECT_TRUE(subjects("INBOX").empty());
    EXPECT_EQ(subjects("Bugs"), (std::multiset<std::string>{"[Bug 3] Fixed", "[Bug 3] New"}));
}

// Marking many messages read costs the worker one connection, not one per message.
TEST_F(MailChanges, FlagChangesOfManyMessagesShareOneConnection) {
    testing::CountingRelay relay(dovecot_->imaps_port());
    Account a = add_account("alice", false, relay.port());
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("many" + std::to_string(i));
        save("alice", "INBOX", names.back());
    }
    sync(a);
    std::vector<std::string> ids;
    for (const auto& n : names) ids.push_back(stored(a, "INBOX", n).id.to_string());
    ASSERT_TRUE(mark_emails_read(before_engine(), ids, true));
    ASSERT_TRUE(star_emails(before_engine(), {ids[0], ids[1]}, true));
    const int before = relay.accepted();
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    EXPECT_EQ(relay.accepted() - before, 1);
    auto inbox = server("alice", "INBOX");
    for (const auto& n : names) EXPECT_TRUE(inbox[n].seen) << n;
    EXPECT_TRUE(inbox["many0"].flagged);
    EXPECT_TRUE(inbox["many1"].flagged);
    EXPECT_FALSE(inbox["many2"].flagged);
}

// A move the server refuses (its target is gone there) is reported and undone here: the
// messages return to their folder with their UIDs and unread counts.
TEST_F(MailChanges, AMoveTheServerRefusesReturnsTheMessagesToTheirFolder) {
    Account a = add_account("alice");
    save("alice", "INBOX", "stays");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Gone"}).status, 0);
    sync(a);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "delete", "-u", "alice", "Gone"}).status, 0);
    const Email before = stored(a, "INBOX", "stays");
    ASSERT_TRUE(move_emails(before_engine(), {before.id.to_string()}, folder(a, "Gone").id));
    EXPECT_EQ(folder(a, "INBOX").unread_count, 0u);
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    const Email after = stored(a, "INBOX", "stays");
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.imap_uid, before.imap_uid);
    EXPECT_EQ(folder(a, "INBOX").unread_count, 1u);
    EXPECT_EQ(folder(a, "Gone").unread_count, 0u);
    auto conn = db();
    auto failed =
        storage::query_row(conn, "SELECT last_error FROM operations_queue WHERE status = 'failed'",
                           {}, [](const storage::Row& r) { return r.text(0); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->rfind("UID MOVE failed: ", 0), 0u) << *failed;
}

// A change whose server side cannot be queued is reported, not answered as done.
TEST_F(MailChanges, AChangeThatCannotBeQueuedIsReported) {
    Account a = add_account("alice");
    save("alice", "INBOX", "m");
    sync(a);
    {
        auto conn = db();
        ASSERT_TRUE(
            storage::execute_batch(conn,
                                   "CREATE TRIGGER refuse BEFORE INSERT ON operations_queue BEGIN "
                                   "SELECT RAISE(ABORT, 'queue refused'); END;"));
    }
    auto r = mark_emails_read(before_engine(), {stored(a, "INBOX", "m").id.to_string()}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("Changed locally, but not queued for the server: ", 0), 0u)
        << r.error().display();
}

// A message moved and then moved on or deleted before any sync gave it its new UID: the later
// change finds it on the server by its Message-ID instead of being dropped.
TEST_F(MailChanges, AChangeToAMessageMovedMomentsAgoReachesTheServer) {
    Account a = add_account("alice");
    for (const char* id : {"on", "deleted", "gone"}) save("alice", "INBOX", id);
    for (const char* box : {"Work", "Later"})
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", box}).status, 0);
    sync(a);
    const ChangeContext c = before_engine();
    std::vector<std::string> ids;
    for (const char* id : {"on", "deleted", "gone"})
        ids.push_back(stored(a, "INBOX", id).id.to_string());
    ASSERT_TRUE(move_emails(c, ids, folder(a, "Work").id));
    ASSERT_TRUE(move_emails(c, {ids[0]}, folder(a, "Later").id));
    ASSERT_TRUE(delete_emails(c, {ids[1]}));
    ASSERT_TRUE(delete_emails(c, {ids[2]}));  // into Trash, then out of it for good
    ASSERT_TRUE(delete_emails(c, {ids[2]}));
    ASSERT_EQ(testing::carry_queue(database(), a), 0);
    EXPECT_EQ(server("alice", "INBOX").size(), 0u);
    EXPECT_EQ(server("alice", "Work").size(), 0u);
    EXPECT_EQ(server("alice", "Later").count("on"), 1u);
    EXPECT_EQ(server("alice", "Trash").count("deleted"), 1u);
    EXPECT_EQ(server("alice", "Trash").count("gone"), 0u);
}

// After every kind of change each folder's unread count is what its rows give: the local
// changes move it with the rows they change, a pass recounts it, and the server's UNSEEN stands
// only until then. Marking a folder unread counts its rows, not the server's total, which still
// holds a message moved away here and not yet carried.
TEST_F(MailChanges, EveryKindOfChangeLeavesTheUnreadCountsTheRowsGive) {
    Account a = add_account("alice");
    for (const char* id : {"one", "two", "three", "four", "five", "six", "invoice"})
        save("alice", "INBOX", id);
    save("alice", "Trash", "binned");
    // Archiving files a message of 2026 into the server's "Archive.2026" (its own separator).
    for (const std::string& box :
         {std::string("Work"), std::string("Bills"), dovecot_->path({"Archive", "2026"})})
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", box}).status, 0);
    sync(a);
    ASSERT_EQ(counts_off_the_rows(a), std::vector<std::string>{});
    const ChangeContext c = before_engine();
    auto id = [&](const char* m) { return stored(a, "INBOX", m).id.to_string(); };
    {
        auto conn = db();
        Rule bills;
        bills.id = Uuid::random_v4();
        bills.account_id = a.id;
        bills.name = "Bills";
        bills.conditions = {{Condition::Kind::Subject, {StringMatch::Kind::Contains, "invoice"}}};
        bills.actions = {{RuleAction::MoveTo{folder(a, "Bills").id}}};
        ASSERT_TRUE(storage::insert_rule(conn, bills));
    }
    const NamedChange cases[] = {
        {"mark read",
         [&] {
             return mark_emails_read(c, {id("one"), id("two")}, true);
         }},
        {"mark unread", [&] { return mark_emails_read(c, {id("two")}, false); }},
        {"flags",
         [&] {
             Email e = stored(a, "INBOX", "three");
             e.flags.seen = true;
             return update_email_flags(c, e.id, e.flags);
         }},
        {"move", [&] { return move_emails(c, {id("four")}, folder(a, "Work").id); }},
        {"mark all unread",
         [&]() -> Result<void, CoreError> {
             WF_TRY_VOID(mark_all_seen(c, folder(a, "INBOX").id, false));
             return {};
         }},
        {"delete", [&] { return delete_emails(c, {id("five")}); }},
        {"delete for good",
         [&] { return delete_emails(c, {stored(a, "Trash", "binned").id.to_string()}); }},
        {"archive", [&] { return archive_emails(c, {id("six")}); }},
        {"a rule",
         [&]() -> Result<void, CoreError> {
             WF_TRY(const std::uint32_t acted, sync::run_rules_on_account(database(), a.id));
             EXPECT_EQ(acted, 1u);
             return {};
         }},
        {"mark all read",
         [&]() -> Result<void, CoreError> {
             WF_TRY_VOID(mark_all_seen(c, folder(a, "Work").id, true));
             return {};
         }},
        // The server still holds every message unseen but the ones read here wait in the queue:
        // its UNSEEN counts them, the rows do not.
        {"a pass whose UNSEEN disagrees",
         [&]() -> Result<void, CoreError> {
             sync(a);
             return {};
         }},
        {"a pass's recount after the changes were carried",
         [&]() -> Result<void, CoreError> {
             EXPECT_EQ(testing::carry_queue(database(), a), 0);
             sync(a);
             return {};
         }},
        {"empty folder", [&] { return empty_folder(c, folder(a, "Trash").id); }},
    };
    for (const auto& k : cases) {
        auto r = k.change();
        ASSERT_TRUE(r) << k.what << ": " << r.error().display();
        EXPECT_EQ(counts_off_the_rows(a), std::vector<std::string>{}) << k.what;
    }
    EXPECT_EQ(folder(a, "Trash").total_count, 0u);
}

// A change whose count cannot be written is not kept either: the rows and their folder's count
// are one change, so a count is never left behind by the rows it counts.
TEST_F(MailChanges, AChangeWhoseCountCannotBeWrittenLeavesTheStoreAsItWas) {
    Account a = add_account("alice");
    save("alice", "INBOX", "m");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    sync(a);
    {
        auto conn = db();
        ASSERT_TRUE(storage::execute_batch(
            conn,
            "CREATE TRIGGER refuse BEFORE UPDATE OF unread_count ON folders BEGIN "
            "SELECT RAISE(ABORT, 'count refused'); END;"));
    }
    const Email before = stored(a, "INBOX", "m");
    const std::string id = before.id.to_string();
    const ChangeContext c = before_engine();
    const NamedChange cases[] = {
        {"mark read", [&] { return mark_emails_read(c, {id}, true); }},
        {"move", [&] { return move_emails(c, {id}, folder(a, "Work").id); }},
        {"delete", [&] { return delete_emails(c, {id}); }},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(k.change()) << k.what;
        const Email after = stored(a, "INBOX", "m");
        EXPECT_EQ(after.flags, before.flags) << k.what;
        EXPECT_EQ(after.folder_id, before.folder_id) << k.what;
        auto conn = db();
        EXPECT_EQ(storage::list_open_operation_refs(conn).value().size(), 0u) << k.what;
    }
}

// A change whose server side cannot be queued leaves the store as it was: a change and its queue
// entry are kept together or not at all, so a process that dies between the two cannot leave a
// change the server never hears of.
TEST_F(MailChanges, AChangeThatCannotBeQueuedLeavesTheStoreAsItWas) {
    Account a = add_account("alice");
    save("alice", "INBOX", "m");
    save("alice", "Trash", "t");
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    sync(a);
    {
        auto conn = db();
        ASSERT_TRUE(
            storage::execute_batch(conn,
                                   "CREATE TRIGGER refuse BEFORE INSERT ON operations_queue BEGIN "
                                   "SELECT RAISE(ABORT, 'queue refused'); END;"));
    }
    const Email before = stored(a, "INBOX", "m");
    const Email trashed = stored(a, "Trash", "t");
    const std::string id = before.id.to_string();
    const ChangeContext c = before_engine();
    const NamedChange cases[] = {
        {"mark read", [&] { return mark_emails_read(c, {id}, true); }},
        {"star", [&] { return star_emails(c, {id}, true); }},
        {"flags",
         [&] {
             EmailFlags f = before.flags;
             f.seen = f.starred = true;
             return update_email_flags(c, before.id, f);
         }},
        {"mark all seen",
         [&]() -> Result<void, CoreError> {
             WF_TRY_VOID(mark_all_seen(c, folder(a, "INBOX").id, true));
             return {};
         }},
        {"move", [&] { return move_emails(c, {id}, folder(a, "Work").id); }},
        {"delete", [&] { return delete_emails(c, {id}); }},
        {"delete for good", [&] { return delete_emails(c, {trashed.id.to_string()}); }},
        {"empty folder", [&] { return empty_folder(c, folder(a, "Trash").id); }},
    };
    for (const auto& k : cases) {
        auto r = k.change();
        EXPECT_FALSE(r) << k.what;
        const Email after = stored(a, "INBOX", "m");
        EXPECT_EQ(after.flags, before.flags) << k.what;
        EXPECT_EQ(after.imap_uid, before.imap_uid) << k.what;
        EXPECT_EQ(folder(a, "INBOX").unread_count, 1u) << k.what;
        EXPECT_EQ(stored(a, "Trash", "t").id, trashed.id) << k.what;
    }
}

}  // namespace
}  // namespace wf::core::mail
