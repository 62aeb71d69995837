// The mail change commands through the dispatcher, in a private data directory, against a
// private Dovecot, with the sync manager and its operation workers running as in the window:
// the folder commands wait for the worker and answer the stored folder list, the flag and
// archive commands reach the server through it, and the one-folder sync and resync answer their
// counts; before the engine runs the folder commands say so.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "account_harness.h"
#include "app/program/app_state.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/queue/operation_worker.h"
#include "core/search_writer.h"
#include "core/sync/sync_manager.h"
#include "dovecot_account.h"
#include "queue_carrier.h"
#include "search/index.h"
#include "search/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/dovecot.h"
#include "support/eventually.h"
#include "support/peers.h"

namespace wf::app {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

class MailChangeCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(testing::Dovecot::missing());
        ASSERT_NO_FATAL_FAILURE(testing::start_dovecot_with_alice(dovecot_, ca_, account_));
    }
    void TearDown() override {
        app_state().set_sync_manager_coming(false);
        app_state().set_sync_manager(nullptr);
        if (manager_) manager_->stop();
    }

    // The engine as the window starts it: an operation worker per account, no push watchers.
    void start_engine() {
        core::sync::SyncManagerOptions o;
        o.database = core::app_database_path();
        o.config = sync_config_from(AppSettings{});
        o.config.sync_at_start = false;  // no sync cycle: only the queue carries changes here
        o.minute = 1h;
        o.operation_worker = std::make_shared<core::queue::OperationWorker>(o.database);
        manager_ = std::make_shared<core::sync::SyncManager>(o);
        ASSERT_TRUE(manager_->start());
        ASSERT_TRUE(eventually([&] {
            return core::queue::operation_workers(manager_)->bucket(account_.id) != nullptr;
        }));
        app_state().set_sync_manager(manager_);
    }
    // The same registered the moment it starts, as the readiness task does: its workers begin a
    // moment later, on its own thread.
    void start_engine_as_the_window_does() {
        core::sync::SyncManagerOptions o;
        o.database = core::app_database_path();
        o.config = sync_config_from(AppSettings{});
        o.config.sync_at_start = false;
        o.minute = 1h;
        o.operation_worker = std::make_shared<core::queue::OperationWorker>(o.database);
        manager_ = std::make_shared<core::sync::SyncManager>(o);
        ASSERT_TRUE(manager_->start());
        app_state().set_sync_manager(manager_);
    }

    void save(const std::string& mailbox, const std::string& id,
              const std::string& date = "Tue, 15 Dec 2026 10:00:00 +0000") {
        const std::string m = "From: s@example.net\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                              "@example.net>\r\nDate: " + date + "\r\n\r\nHello.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, m).status, 0);
    }
    std::string account_arg() const { return "\"accountId\":\"" + account_.id.to_string() + "\""; }
    std::string email_id(const std::string& message) {
        auto db = storage::open_database(core::app_database_path()).value();
        auto e = storage::get_email_by_message_id(db, "<" + message + "@example.net>");
        EXPECT_TRUE(e && *e) << message;
        return (e && *e) ? (*e)->id.to_string() : "";
    }
    std::map<std::string, testing::ServerMessage> server(const std::string& mailbox) {
        return testing::server_messages(*dovecot_, "alice", mailbox);
    }
    bool server_has_mailbox(const std::string& name) {
        auto r = dovecot_->doveadm({"mailbox", "list", "-u", "alice"});
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line == name) return true;
        return false;
    }

    testing::CommandHarness h_;
    std::unique_ptr<testing::Dovecot> dovecot_;
    std::unique_ptr<testing::ScopedEnv> ca_;
    Account account_;
    std::shared_ptr<core::sync::SyncManager> manager_;
};

TEST_F(MailChangeCommands, FolderCommandsWaitForTheWorkerAndAnswerTheStoredFolders) {
    const std::string other = Uuid::random_v4().to_string();
    // No engine yet: nothing reaches the server.
    EXPECT_EQ(h_.rejected("refresh_folders", "{" + account_arg() + "}"),
              "Sync not yet initialized");
    EXPECT_EQ(h_.rejected("create_folder", "{" + account_arg() + R"(,"folderPath":"Projects"})"),
              "Sync not yet initialized");
    EXPECT_FALSE(server_has_mailbox("Projects"));

    start_engine();
    const std::string refreshed = h_.ok("refresh_folders", "{" + account_arg() + "}");
    EXPECT_NE(refreshed.find(R"("path":"Trash")"), std::string::npos) << refreshed;
    EXPECT_EQ(h_.rejected("refresh_folders", R"({"accountId":")" + other + "\"}"),
              "No bucket for account " + other);

    const std::string created =
        h_.ok("create_folder", "{" + account_arg() + R"(,"folderPath":"Projects"})");
    EXPECT_NE(created.find(R"("path":"Projects")"), std::string::npos) << created;
    EXPECT_TRUE(server_has_mailbox("Projects"));
    // Asked again, the server says the folder is there already: what was asked is so, and the
    // stored folders hold it once.
    const std::string again =
        h_.ok("create_folder", "{" + account_arg() + R"(,"folderPath":"Projects"})");
    const std::string projects = R"("path":"Projects")";
    const std::size_t first = again.find(projects);
    ASSERT_NE(first, std::string::npos) << again;
    EXPECT_EQ(again.find(projects, first + 1), std::string::npos) << again;

    const std::string renamed =
        h_.ok("rename_folder", "{" + account_arg() + R"(,"oldPath":"Projects","newPath":"Done"})");
    EXPECT_EQ(renamed.find(R"("path":"Projects")"), std::string::npos) << renamed;
    EXPECT_NE(renamed.find(R"("path":"Done")"), std::string::npos) << renamed;

    const std::string deleted =
        h_.ok("delete_folder", "{" + account_arg() + R"(,"folderPath":"Done"})");
    EXPECT_EQ(deleted.find(R"("path":"Done")"), std::string::npos) << deleted;
    EXPECT_FALSE(server_has_mailbox("Done"));
}

// The window's first moments: a folder command that comes while the engine is on its way (the
// readiness task starts it once the page has settled) waits for it, and for the account's worker,
// which the engine begins a moment after it is registered; it is carried instead of answering
// "Sync not yet initialized" or "No bucket for account …".
TEST_F(MailChangeCommands, AFolderCommandRightAfterTheStartWaitsForTheEngineAndIsCarried) {
    for (const char* folder : {"Early", "Earlier"}) {
        SCOPED_TRACE(folder);
        app_state().set_sync_manager_coming(true);
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto answered = answer->get_future();
        invoke_handler("create_folder", "{" + account_arg() + R"(,"folderPath":")" + folder + "\"}",
                       h_.events, [answer](CommandAnswer a) { answer->set_value(std::move(a)); });
        // The first: the engine comes a while later; the second: the moment the command is sent.
        if (std::string(folder) == "Early" &&
            answered.wait_for(300ms) == std::future_status::ready) {
            ADD_FAILURE() << "it answered before the engine came: " << answered.get().body;
            app_state().set_sync_manager_coming(false);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(start_engine_as_the_window_does());
        app_state().set_sync_manager_coming(false);
        ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
        const CommandAnswer a = answered.get();
        EXPECT_TRUE(a.ok) << a.body;
        EXPECT_NE(a.body.find(std::string(R"("path":")") + folder + "\""), std::string::npos)
            << a.body;
        EXPECT_TRUE(server_has_mailbox(folder));
        app_state().set_sync_manager(nullptr);
        manager_->stop();
        manager_.reset();
    }
    // No engine on its way (wrenfold-cli's harness, a window whose engine did not start): the
    // answer comes at once.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(h_.rejected("refresh_folders", "{" + account_arg() + "}"),
              "Sync not yet initialized");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

// With the engine running: marking read and archiving into a yearly folder the account does not
// have yet (created through the worker first) reach the server; emptying Trash empties it there.
TEST_F(MailChangeCommands, ChangesReachTheServerThroughTheRunningEngine) {
    save("INBOX", "read");
    save("INBOX", "old", "Mon, 3 Mar 2025 08:00:00 +0000");
    save("Trash", "binned");
    EXPECT_EQ(h_.ok("sync_folder", "{" + account_arg() + R"(,"folderPath":"INBOX"})"),
              R"({"folders_synced":1,"emails_fetched":2,"junk_emails":0,"failed_accounts":[]})");
    h_.ok("sync_folder", "{" + account_arg() + R"(,"folderPath":"Trash"})");
    start_engine();

    EXPECT_EQ(h_.ok("mark_emails_read",
                    R"({"emailIds":[")" + email_id("read") + R"(","not-a-uuid"],"read":true})"),
              "null");
    EXPECT_EQ(h_.ok("archive_emails", R"({"emailIds":[")" + email_id("old") + "\"]}"), "null");
    std::string trash_id;
    {
        auto db = storage::open_database(core::app_database_path()).value();
        trash_id =
            storage::get_folder_by_path(db, account_.id, "Trash").value().value().id.to_string();
    }
    EXPECT_EQ(h_.ok("empty_folder", R"({"folderId":")" + trash_id + "\"}"), "null");
    ASSERT_TRUE(eventually([&] {
        auto db = storage::open_database(core::app_database_path()).value();
        return storage::count_open_operations(db, account_.id).value() == 0;
    }));
    EXPECT_TRUE(server("INBOX")["read"].seen);
    EXPECT_EQ(server("INBOX").count("old"), 0u);
    EXPECT_EQ(server(dovecot_->path({"Archive", "2025"})).count("old"), 1u);
    EXPECT_TRUE(server("Trash").empty());
}

TEST_F(MailChangeCommands, SyncAndResyncAnswerTheirCounts) {
    save("INBOX", "one");
    save("INBOX", "two");
    EXPECT_EQ(h_.rejected("sync_folder", R"({"accountId":")" + Uuid::random_v4().to_string() +
                                             R"(","folderPath":"INBOX"})"),
              "not found");
    EXPECT_EQ(h_.ok("sync_folder", "{" + account_arg() + R"(,"folderPath":"INBOX"})"),
              R"({"folders_synced":1,"emails_fetched":2,"junk_emails":0,"failed_accounts":[]})");
    EXPECT_EQ(
        h_.rejected("resync_folder", "{" + account_arg() + R"(,"folderPath":"Nope","full":false})"),
        "Folder 'Nope' not found for account " + account_.id.to_string());
    EXPECT_EQ(h_.ok("resync_folder", "{" + account_arg() + R"(,"folderPath":"INBOX","full":true})"),
              "2");
    EXPECT_EQ(h_.ok("resync_emails", R"({"emailIds":[")" + email_id("one") + R"("],"full":false})"),
              "1");
    EXPECT_EQ(h_.rejected("archive_folder", R"({"folderId":"x","beforeDate":"2030"})"),
              "Invalid folder ID: x");
    EXPECT_EQ(h_.ok("archive_folder", R"({"folderId":")" + Uuid::random_v4().to_string() +
                                          R"(","beforeDate":"2030"})"),
              "0");
}

// The index follows flag changes: starred and unread searches find the new state.
TEST_F(MailChangeCommands, FlagChangesKeepTheSearchIndexInStep) {
    save("INBOX", "one");
    save("INBOX", "two");
    h_.ok("sync_folder", "{" + account_arg() + R"(,"folderPath":"INBOX"})");
    const std::string one = email_id("one");
    const std::string two = email_id("two");
    h_.ok("star_emails", R"({"emailIds":[")" + one + R"("],"starred":true})");
    h_.ok("mark_emails_read", R"({"emailIds":[")" + two + R"("],"read":true})");
    ASSERT_TRUE(core::search_writer()->flush(10s));
    auto index = search::open_index_read_only(core::search_index_dir());
    ASSERT_TRUE(index);
    auto found = [&](search::SearchFilters f) {
        std::vector<std::string> ids;
        auto hits = search::search_advanced(*index, f, 10);
        EXPECT_TRUE(hits);
        if (hits)
            for (const auto& hit : *hits) ids.push_back(hit.email_id.to_string());
        return ids;
    };
    search::SearchFilters starred;
    starred.is_starred = true;
    EXPECT_EQ(found(starred), std::vector<std::string>{one});
    search::SearchFilters unread;
    unread.is_unread = true;
    EXPECT_EQ(found(unread), std::vector<std::string>{one});
}

}  // namespace
}  // namespace wf::app
