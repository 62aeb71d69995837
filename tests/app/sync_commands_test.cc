// trigger_sync and sync_folder through the dispatcher, in a private data directory, against a
// private Dovecot: the accounts go default first with one "completed" for the run, and nothing
// is said without accounts; every sync a command starts sorts new mail with the settings' word
// lists, and the one-folder sync does not fail for a LOGOUT the server refuses once the folder is
// synced.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "account_harness.h"
#include "app/program/settings_file.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "queue_carrier.h"
#include "storage/repo_account.h"
#include "support/dovecot.h"
#include "support/peers.h"
#include "util/strings.h"

namespace wf::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Relays IMAP in plain text to 127.0.0.1:target and answers the client's LOGOUT itself with a
// NO, as a server might that fails while closing the session. Every wait is bounded.
class LogoutRefusingRelay {
  public:
    explicit LogoutRefusingRelay(std::uint16_t target) : target_(target) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int client = ::accept(listen_fd_, nullptr, nullptr);
                if (client < 0) continue;
                relays_.emplace_back([this, client](std::stop_token s) { relay(client, s); });
            }
        });
    }
    ~LogoutRefusingRelay() {
        acceptor_.request_stop();
        acceptor_.join();
        relays_.clear();  // each stops and joins
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }
    int refused() const { return refused_; }

  private:
    void relay(int client, std::stop_token stop) {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        std::string from_client;
        char buf[16384];
        const auto until = std::chrono::steady_clock::now() + 60s;
        bool open = true;
        while (open && !stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[1].revents) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                open = n > 0 && ::write(client, buf, static_cast<std::size_t>(n)) == n;
            }
            if (open && p[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                from_client.append(buf, static_cast<std::size_t>(n));
                for (std::size_t end;
                     open && (end = from_client.find("\r\n")) != std::string::npos;) {
                    const std::string line = from_client.substr(0, end + 2);
                    from_client.erase(0, end + 2);
                    const auto space = line.find(' ');
                    if (space != std::string::npos && line.substr(space + 1) == "LOGOUT\r\n") {
                        const std::string no = line.substr(0, space) + " NO logout failed\r\n";
                        (void)::write(client, no.data(), no.size());
                        ++refused_;
                        open = false;
                    } else {
                        open = ::write(server, line.data(), line.size()) ==
                               static_cast<ssize_t>(line.size());
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    std::uint16_t target_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> refused_{0};
    std::vector<std::jthread> relays_;  // touched by the acceptor only, until it has ended
    std::jthread acceptor_;
};

class SyncCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(testing::Dovecot::missing());
        testing::Dovecot::Options o;
        o.users = {
            {"alice", "alice-password"}, {"bob", "bob-password"}, {"carol", "carol-password"}};
        o.plaintext = true;  // for the relay, which reads what the client sends
        dovecot_ = std::make_unique<testing::Dovecot>(o);
        ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    }

    Account add_account(const std::string& user, const std::string& name, bool is_default = false,
                        std::optional<std::uint16_t> plain_port = std::nullopt) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = name;
        a.email = user + "@example.org";
        a.incoming = plain_port ? ImapConfig{"127.0.0.1", *plain_port, Security::None, user, false}
                                : ImapConfig{"127.0.0.1", dovecot_->imaps_port(), Security::Tls,
                                             user, false};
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
    EXPECT_EQ(h_.ok("trigger_sync"),
              R"({"folders_synced":0,"emails_fetched":0,"junk_emails":0,"failed_accounts":[]})");
    EXPECT_TRUE(h_.events.events().empty());  // no account: nothing to say

    add_account("alice", "Alice");
    add_account("bob", "Bob", /*is_default=*/true);
    add_account("carol", "Carol");
    for (const std::string user : {"alice", "bob", "carol"})
        deliver(user, "From: Pat <pat@example.com>\r\nSubject: for " + user + "\r\nMessage-ID: <" +
                          user + "@example.com>\r\n");
    // Each account: INBOX, the five mailboxes Dovecot makes and the three the pass creates.
    EXPECT_EQ(h_.ok("trigger_sync"),
              R"({"folders_synced":27,"emails_fetched":3,"junk_emails":0,"failed_accounts":[]})");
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
              R"({"folders_synced":1,"emails_fetched":3,"junk_emails":0,"failed_accounts":[]})");
    EXPECT_EQ(category("Weekly"), "newsletter");
    EXPECT_EQ(category("Seed swap on Sunday"), "marketing");
    EXPECT_EQ(category("Lunch"), std::nullopt);
}

// The syncs the user asks for sort new mail with the settings' word lists too: the account's
// sync and the sync of every account, as the one-folder sync above.
TEST_F(SyncCommands, TheSyncsTheUserAsksForSortNewMailWithTheSettingsWords) {
    AppSettings settings;
    settings.shield_marketing_keywords = {"Seed swap"};
    ASSERT_TRUE(save_settings_json(core::data_dir_path(), settings));
    const Account alice = add_account("alice", "Alice");
    add_account("bob", "Bob");
    const struct {
        const char* command;
        std::string args;
        std::string user;  // whose new mail the command brings
    } cases[] = {
        {"trigger_sync_account", json{{"accountId", alice.id.to_string()}}.dump(), "alice"},
        {"trigger_sync", "{}", "bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string swap = "Seed swap for " + c.user;
        const std::string lunch = "Lunch with " + c.user;
        deliver(c.user, "From: Ben <ben@example.com>\r\nSubject: " + swap +
                            "\r\nMessage-ID: <swap-" + c.user + "@example.com>\r\n");
        deliver(c.user, "From: Anna <anna@example.com>\r\nSubject: " + lunch +
                            "\r\nMessage-ID: <lunch-" + c.user + "@example.com>\r\n");
        h_.ok(c.command, c.args);
        EXPECT_EQ(category(swap), "marketing");
        EXPECT_EQ(category(lunch), std::nullopt);
    }
}

TEST_F(SyncCommands, ARefusedLogoutAfterASyncedFolderIsNoFailure) {
    LogoutRefusingRelay relay(dovecot_->imap_port());
    const Account a = add_account("alice", "Alice", false, relay.port());
    deliver("alice", "From: Anna <anna@example.com>\r\nSubject: Lunch\r\nMessage-ID: <l@x>\r\n");
    EXPECT_EQ(h_.ok("sync_folder", folder_args(a)),
              R"({"folders_synced":1,"emails_fetched":1,"junk_emails":0,"failed_accounts":[]})");
    EXPECT_EQ(relay.refused(), 1);
}

// Mailing-list mail as it comes: the list's copy beside the one sent directly, under the same
// Message-ID, and a bug tracker's mails all under the id of their bug, each with a subject and a
// text of its own. Each server message is a row: listed, read with its own text, deleted on its
// own, and the folder's count is the server's.
// A sync that has said it is done has its mail in the search: the window asks its search again
// on "completed" and at no later moment, so mail the index took after that would stay unfound.
TEST_F(SyncCommands, MailASyncBroughtIsFoundTheMomentTheSyncSaysItIsDone) {
    const Account a = add_account("alice", "Alice");
    constexpr int kMessages = 300;
    for (int i = 0; i < kMessages; ++i)
        deliver("alice", fmt("From: Pat <pat@example.com>\r\nSubject: zebrafish report {}\r\n"
                             "Message-ID: <report-{}@example.com>\r\n",
                             i, i));
    const std::string account = json{{"accountId", a.id.to_string()}}.dump();
    const json synced = json::parse(h_.ok("trigger_sync_account", account));
    ASSERT_EQ(synced["emails_fetched"], kMessages);
    const json found = json::parse(h_.ok("search_emails", R"({"query":"zebrafish","limit":1000})"));
    EXPECT_EQ(found["emails"].size(), static_cast<std::size_t>(kMessages));
}

TEST_F(SyncCommands, EveryServerMessageIsARowThoughMessageIdsRepeat) {
    const Account a = add_account("alice", "Alice");
    const struct {
        const char* message_id;
        const char* subject;
        const char* extra;  // more header lines
    } mail[] = {
        {"<plan@example.com>", "Re: release plan", ""},
        {"<plan@example.com>", "[dev] Re: release plan",
         "List-Id: <dev.lists.example.org>\r\nList-Unsubscribe: <mailto:leave@lists.example.org>"
         "\r\n"},
        {"<bug-77@tracker.example>", "[Bug 77] New: crash on start", ""},
        {"<bug-77@tracker.example>", "[Bug 77] Comment #1", ""},
        {"<bug-77@tracker.example>", "[Bug 77] Fixed", ""},
        {"<lunch@example.com>", "Lunch", ""},
    };
    std::set<std::string> subjects;
    for (const auto& m : mail) {
        const std::string text = std::string("Hello from ") + m.subject + ".\r\n";
        const std::string message = std::string(
                                        "From: Pat <pat@example.com>\r\nTo: "
                                        "alice@example.org\r\nSubject: ") +
                                    m.subject + "\r\nMessage-ID: " + m.message_id + "\r\n" +
                                    m.extra + "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n" +
                                    text;
        ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, message).status, 0);
        subjects.insert(m.subject);
    }
    const std::string account = json{{"accountId", a.id.to_string()}}.dump();
    const json synced = json::parse(h_.ok("trigger_sync_account", account));
    EXPECT_EQ(synced["emails_fetched"], 6);

    auto server_count = [&](const char* mailbox) {
        auto r = dovecot_->doveadm(
            {"-f", "flow", "mailbox", "status", "-u", "alice", "messages", mailbox});
        const auto at = r.out.find("messages=");
        return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 9));
    };
    auto inbox_id = [&] {
        for (const auto& f : json::parse(h_.ok("list_folders", account)))
            if (f["path"] == "INBOX") return f["id"].get<std::string>();
        return std::string();
    };
    const std::string inbox = json{{"folderId", inbox_id()}}.dump();
    EXPECT_EQ(json::parse(h_.ok("count_emails", inbox)).get<int>(), server_count("INBOX"));
    const json listed = json::parse(h_.ok(
        "list_emails", json{{"folderId", inbox_id()}, {"pageSize", 50}, {"offset", 0}}.dump()));
    ASSERT_EQ(listed.size(), 6u);
    std::set<std::string> listed_subjects;
    std::string comment_id;
    for (const auto& e : listed) {
        const std::string subject = e["subject"];
        listed_subjects.insert(subject);
        if (subject == "[Bug 77] Comment #1") comment_id = e["id"];
        // Each opens as itself, with its own text from the server.
        const std::string id = json{{"emailId", e["id"]}}.dump();
        EXPECT_EQ(json::parse(h_.ok("get_email", id))["subject"], subject);
        const json body = json::parse(h_.ok("fetch_email_body", id));
        EXPECT_NE(body["body_text"].get<std::string>().find("Hello from " + subject),
                  std::string::npos)
            << subject << ": " << body["body_text"];
    }
    EXPECT_EQ(listed_subjects, subjects);

    // One of the tracker's mails goes to Trash alone, here and on the server.
    ASSERT_FALSE(comment_id.empty());
    h_.ok("delete_emails", json{{"emailIds", {comment_id}}}.dump());
    ASSERT_EQ(testing::carry_queue(core::app_database_path(), a), 0);
    h_.ok("trigger_sync_account", account);
    EXPECT_EQ(server_count("INBOX"), 5);
    EXPECT_EQ(server_count("Trash"), 1);
    EXPECT_EQ(json::parse(h_.ok("count_emails", inbox)).get<int>(), 5);
    auto trash = dovecot_->doveadm(
        {"-f", "tab", "fetch", "-u", "alice", "hdr.subject", "mailbox", "Trash", "all"});
    EXPECT_NE(trash.out.find("[Bug 77] Comment #1"), std::string::npos) << trash.out;
}

}  // namespace
}  // namespace wf::app
