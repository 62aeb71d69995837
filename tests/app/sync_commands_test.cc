// The sync commands through the dispatcher, in a private data directory, against a private
// Dovecot: the accounts go default first with one "completed" for the run, and nothing is said
// without accounts; the one-folder sync sorts new mail with the settings' word lists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_harness.h"
#include "app/settings_file.h"
#include "core/key_store.h"
#include "core/paths.h"
#include "storage/repo_account.h"
#include "support/dovecot.h"

namespace wf::app {
namespace {

using nlohmann::json;

class SyncCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::Dovecot::available()) GTEST_SKIP() << "needs dovecot and root";
        testing::Dovecot::Options o;
        o.users = {
            {"alice", "alice-password"}, {"bob", "bob-password"}, {"carol", "carol-password"}};
        dovecot_ = std::make_unique<testing::Dovecot>(o);
        ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    }

    Account add_account(const std::string& user, const std::string& name, bool is_default = false) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = name;
        a.email = user + "@example.org";
        a.incoming = ImapConfig{"127.0.0.1", dovecot_->imaps_port(), Security::Tls, user, false};
        a.outgoing = SmtpConfig{"127.0.0.1", 1, Security::Tls, user, false};
        a.is_default = is_default;
        auto db = storage::open_database(core::app_database_path()).value();
        EXPECT_TRUE(storage::insert_account(db, a));
        EXPECT_TRUE(core::store_account_password(a.id, user + "-password"));
        return a;
    }

    void deliver(const std::string& user, const std::string& headers) {
        const std::string m = headers + "To: " + user +
                              "@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n"
                              "Hello.\r\n";
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", user, "-m", "INBOX"}, m).status, 0);
    }

    // The stored category of the message with this subject; none without a row.
    std::optional<std::string> category(const std::string& subject) {
        auto db = storage::open_database(core::app_database_path()).value();
        auto word = storage::query_row(
            db,
            "SELECT c.category FROM email_categories c JOIN emails e ON e.id = c.email_id "
            "WHERE e.subject = ?1",
            {subject}, [](const storage::Row& r) { return r.text(0); });
        if (!word) return std::nullopt;
        return *word;
    }

    static std::string folder_args(const Account& a) {
        return json{{"accountId", a.id.to_string()}, {"folderPath", "INBOX"}}.dump();
    }

    testing::CommandHarness h_;  // first: it points the data directory at a private folder
    std::unique_ptr<testing::Dovecot> dovecot_;
    std::unique_ptr<testing::ScopedEnv> ca_;
};

TEST_F(SyncCommands, TriggerSyncGoesDefaultFirstAndEndsWithOneCompleted) {
    EXPECT_EQ(h_.ok("trigger_sync"), R"({"folders_synced":0,"emails_fetched":0,"junk_emails":0})");
    EXPECT_TRUE(h_.events.events().empty());  // no account: nothing to say

    add_account("alice", "Alice");
    add_account("bob", "Bob", /*is_default=*/true);
    add_account("carol", "Carol");
    for (const std::string user : {"alice", "bob", "carol"})
        deliver(user, "From: Pat <pat@example.com>\r\nSubject: for " + user + "\r\nMessage-ID: <" +
                          user + "@example.com>\r\n");
    // Each account: INBOX, the five mailboxes Dovecot makes and the three the pass creates.
    EXPECT_EQ(h_.ok("trigger_sync"), R"({"folders_synced":27,"emails_fetched":3,"junk_emails":0})");
    const auto events = h_.events.events();
    ASSERT_EQ(events.size(), 4u);
    std::vector<std::string> syncing;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].first, "sync-status");
        syncing.push_back(json::parse(events[i].second).value("account", ""));
    }
    EXPECT_EQ(syncing, (std::vector<std::string>{"bob@example.org", "alice@example.org",
                                                 "carol@example.org"}));
    const json done = json::parse(events[3].second);
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["folders"], 27);
    EXPECT_EQ(done["emails"], 3);
    EXPECT_EQ(done["new_unseen"], 3);
    std::vector<std::string> summaries;
    for (const auto& s : done["new_email_summaries"]) summaries.push_back(s["subject"]);
    EXPECT_EQ(summaries, (std::vector<std::string>{"for bob", "for alice", "for carol"}));
}

TEST_F(SyncCommands, SyncFolderSortsNewMailWithTheSettingsWords) {
    AppSettings settings;
    settings.shield_marketing_keywords = {"Seed swap"};
    ASSERT_TRUE(save_settings_json(core::data_dir_path(), settings));
    const Account a = add_account("alice", "Alice");
    deliver("alice",
            "From: News <hello@list.example>\r\nSubject: Weekly\r\nList-Unsubscribe: "
            "<mailto:u@list.example>\r\nMessage-ID: <weekly@list.example>\r\n");
    deliver("alice",
            "From: Ben <ben@example.com>\r\nSubject: Seed swap on Sunday\r\n"
            "Message-ID: <seeds@example.com>\r\n");
    deliver("alice", "From: Anna <anna@example.com>\r\nSubject: Lunch\r\nMessage-ID: <l@x>\r\n");
    EXPECT_EQ(h_.ok("sync_folder", folder_args(a)),
              R"({"folders_synced":1,"emails_fetched":3,"junk_emails":0})");
    EXPECT_EQ(category("Weekly"), "newsletter");
    EXPECT_EQ(category("Seed swap on Sunday"), "marketing");
    EXPECT_EQ(category("Lunch"), std::nullopt);
}

}  // namespace
}  // namespace wf::app
