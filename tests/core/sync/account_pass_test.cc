// The account pass and the cycle against a private Dovecot: what is stored, what the server is
// asked for, the status messages, the host limit and a silent server among good ones.
#include "core/sync/account_pass.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/sync/cycle.h"
#include "core/sync/folder_pass.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "support/log_capture.h"
#include "sync_fixture.h"
#include "wire/encode/events.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;
using testing::SyncFixture;

// The first column of the first row, as text ("" when there is none).
std::string scalar(storage::Connection& db, const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    auto r = stmt.query_row({}, [](const storage::Row& row) { return row.text(0); });
    return r ? *r : std::string();
}

class AccountPass : public SyncFixture {
  protected:
    AccountPassInputs inputs(const Account& a, std::uint32_t cycle = 0) {
        AccountPassInputs in;
        in.account = a;
        in.credentials = imap::Credentials::password(a.name + "-password");
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        in.config.max_connections_per_account = 3;
        in.host_limiter = HostLimiter(10);
        in.cycle = cycle;
        return in;
    }
};

TEST_F(AccountPass, StoresCapabilitiesFoldersCountsAndMakesTheSpecialMailboxesOnce) {
    Account a = add_account("alice");
    save_message("alice", "INBOX", "one");
    save_message("alice", "INBOX", "two", /*seen=*/true);
    save_message("alice", "INBOX", "three");
    testing::LogCapture logs;

    auto outcome = sync_account(inputs(a));
    ASSERT_TRUE(outcome) << outcome.error().display();
    // INBOX, the five Dovecot makes and the three the pass made.
    EXPECT_EQ(outcome->folders, 9u);
    EXPECT_EQ(logs.count("ensure_special_folders: creating "), 3u);
    auto mailboxes = server_mailboxes("alice");
    for (const char* name : {"Starred", "Important", "Snoozed"})
        EXPECT_NE(std::find(mailboxes.begin(), mailboxes.end(), name), mailboxes.end()) << name;

    auto conn = db();
    const std::string caps = scalar(conn, "SELECT capabilities_json FROM account_capabilities");
    EXPECT_NE(caps.find(R"("idle":true)"), std::string::npos) << caps;
    EXPECT_NE(caps.find(R"("special_use":true)"), std::string::npos) << caps;
    auto folders = storage::list_account_folders(conn, a.id).value();
    std::map<std::string, std::optional<SpecialFolder>> roles;
    for (const Folder& f : folders) roles[f.path] = f.special;
    EXPECT_EQ(roles["INBOX"], SpecialFolder::Inbox);
    EXPECT_EQ(roles["Sent"], SpecialFolder::Sent);
    EXPECT_EQ(roles["Starred"], SpecialFolder::Starred);
    EXPECT_EQ(roles["Snoozed"], SpecialFolder::Snoozed);
    auto inbox = storage::get_folder_by_path(conn, a.id, "INBOX").value().value();
    EXPECT_EQ(inbox.total_count, 3u);
    EXPECT_EQ(inbox.unread_count, 2u);

    // The second pass finds every role and creates nothing.
    auto again = sync_account(inputs(a, 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(logs.count("ensure_special_folders: creating "), 3u);
    EXPECT_EQ(logs.count("Created mailbox '"), 3u);
    // Cycle 1 with the default frequencies: Inbox, Sent, Drafts, Starred, Important.
    EXPECT_EQ(again->folders, 5u);
    EXPECT_EQ(logs.count("Sync cycle 1: syncing 5/9 folders for alice@example.org"), 1u);
}

TEST_F(AccountPass, AWrongPasswordFailsAsAnAuthenticationErrorAndStoresNothing) {
    Account a = add_account("alice");
    auto in = inputs(a);
    in.credentials = imap::Credentials::password("wrong");
    auto outcome = sync_account(in);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), CoreError::Kind::Imap);
    EXPECT_TRUE(outcome.error().is_authentication());
    EXPECT_TRUE(outcome.error().display().starts_with("IMAP: authentication error: "));
    auto conn = db();
    EXPECT_EQ(scalar(conn, "SELECT CAST(count(*) AS TEXT) FROM account_capabilities"), "0");
    EXPECT_TRUE(storage::list_account_folders(conn, a.id).value().empty());
}

TEST_F(AccountPass, TwoPassesOverOneFolderNeverOverlap) {
    Account a = add_account("alice");
    ASSERT_TRUE(sync_account(inputs(a)));
    auto held = FolderLock::try_take(a.id, "INBOX");
    ASSERT_TRUE(held);
    EXPECT_FALSE(FolderLock::try_take(a.id, "INBOX"));
    EXPECT_TRUE(FolderLock::try_take(a.id, "Sent"));
    testing::LogCapture logs;
    ASSERT_TRUE(sync_account(inputs(a)));
    EXPECT_EQ(logs.count("Folder INBOX is being synced already; skipped"), 1u);
    held.reset();
    EXPECT_TRUE(FolderLock::try_take(a.id, "INBOX"));
}

class Cycle : public SyncFixture {
  protected:
    std::vector<std::string> run(CycleInputs in) {
        std::vector<std::string> events;
        account_sync_trigger(in, [&](SyncStatusEvent e) { events.push_back(wire::encode(e)); });
        return events;
    }
    CycleInputs inputs() {
        CycleInputs in;
        in.database = database();
        in.config = sync_config_from(AppSettings{});
        in.host_limiter = HostLimiter(10);
        in.pause = 50ms;
        return in;
    }
};

TEST_F(Cycle, DefaultAccountFirstThenByNameEndingInOneCompletion) {
    add_account("bob");
    add_account("carol", /*is_default=*/true);
    save_message("bob", "INBOX", "hi");
    auto events = run(inputs());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], R"({"status":"syncing","account":"carol@example.org"})");
    EXPECT_EQ(events[1], R"({"status":"syncing","account":"bob@example.org"})");
    EXPECT_TRUE(events[2].starts_with(
        R"({"status":"completed","folders":18,"emails":1,"junk_emails":0,"new_unseen":1,"new_email_summaries":[{"id":")"))
        << events[2];
    EXPECT_TRUE(events[2].ends_with(R"(","sender":"Sender 1","subject":"hi"}]})")) << events[2];
}

TEST_F(Cycle, FailuresAreReportedPerAccountAndTheCycleGoesOn) {
    testing::LogCapture logs;
    Account nopass = add_account("alice");
    ASSERT_TRUE(core::delete_account_password(nopass.id));
    Account wrong = add_account("bob");
    ASSERT_TRUE(core::store_account_password(wrong.id, "nope"));
    add_account("carol");
    auto events = run(inputs());
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[1], R"({"status":"error","message":"No credentials for alice@example.org"})");
    EXPECT_TRUE(events[3].starts_with(
        R"({"status":"error","message":"Sync failed for bob@example.org: IMAP: authentication error: )"))
        << events[3];
    EXPECT_TRUE(events[5].starts_with(R"({"status":"completed","folders":9,)")) << events[5];
    EXPECT_EQ(logs.count("Credential resolution failed for alice@example.org: Failed to get "
                         "password: password not found for account "),
              1u);
    EXPECT_EQ(logs.count("Sync failed for bob@example.org: IMAP: authentication error: "), 1u);
}

TEST_F(Cycle, NoAccountIsIdleAndAnUnreadableDatabaseAnError) {
    EXPECT_EQ(run(inputs()), (std::vector<std::string>{R"({"status":"idle"})"}));
    auto in = inputs();
    in.database = dir_.path() / "no" / "such" / "dir" / "wrenfold.db";
    auto events = run(in);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(R"({"status":"error","message":"Failed to open database: )"));
}

TEST_F(Cycle, ASilentServerNeverStallsTheOtherAccounts) {
    testing::SilentPort silent;
    add_account("alice", false, silent.port());
    add_account("bob");
    auto in = inputs();
    in.timeouts.handshake = 500ms;
    const auto begun = std::chrono::steady_clock::now();
    auto events = run(in);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[1].starts_with(
        R"({"status":"error","message":"Sync failed for alice@example.org: IMAP: TLS error: TLS handshake with 127.0.0.1 timed out after )"))
        << events[1];
    EXPECT_TRUE(events[3].starts_with(R"({"status":"completed","folders":9,)")) << events[3];
}

TEST_F(Cycle, EightAccountsOnOneHostNeverHoldMoreThanItsLimit) {
    testing::CountingRelay relay(dovecot_->imaps_port());
    for (int i = 0; i < 8; ++i) {
        add_account(users_[i], false, relay.port());
        for (const char* box : {"Work", "Home", "Lists"})
            ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", users_[i], box}).status, 0);
    }
    auto in = inputs();
    in.config.max_host_connections = 2;
    in.host_limiter = HostLimiter(2);
    in.config.max_connections_per_account = 5;
    in.pause = 10ms;
    auto events = run(in);
    ASSERT_EQ(events.size(), 9u);
    EXPECT_TRUE(events.back().starts_with(R"({"status":"completed","folders":96,)"))
        << events.back();
    EXPECT_LE(relay.most_at_once(), 2);
    EXPECT_GE(relay.accepted(), 16);  // two own sessions per account at least
}

}  // namespace
}  // namespace wf::core::sync
