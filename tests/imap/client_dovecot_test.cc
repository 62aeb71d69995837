// The client against a real Dovecot (one private server per test) with a test CA.
#include <gtest/gtest.h>

#include <thread>

#include "imap/client.h"
#include "support/dovecot.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace wf::imap {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;

std::string message(std::string_view id, std::string_view subject,
                    std::string_view body = "Hello.") {
    return wf::fmt(
        "From: Anna <anna@example.com>\r\nTo: bob@example.com\r\nSubject: {}\r\n"
        "Message-ID: <{}@example.com>\r\nDate: Tue, 5 Mar 2024 14:07:09 +0000\r\n\r\n{}\r\n",
        subject, id, body);
}

class DovecotImap : public ::testing::Test {
  protected:
    void SetUp() override { WF_NEEDS(Dovecot::missing()); }

    Dovecot& start(Dovecot::Options options = {}) {
        server_ = std::make_unique<Dovecot>(std::move(options));
        ca_env_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", server_->ca_file().c_str());
        return *server_;
    }

    ImapConfig config(std::string user = "alice", Security security = Security::Tls) const {
        ImapConfig c;
        c.host = "localhost";
        c.port = security == Security::Tls ? server_->imaps_port() : server_->imap_port();
        c.security = security;
        c.username = std::move(user);
        return c;
    }

    static ImapTimeouts fast() {
        ImapTimeouts t;
        t.connect = t.handshake = t.greeting = t.login = 10s;
        t.command = 20s;
        return t;
    }

    ImapClient login(std::string user = "alice", std::string password = "alice-password") {
        auto c = imap_connect_login(config(std::move(user)),
                                    Credentials::password(std::move(password)), fast());
        if (!c.ok()) throw std::runtime_error(c.error().display());
        return std::move(c).value();
    }

    void save(const std::string& mailbox, const std::string& msg,
              const std::string& user = "alice") {
        auto r = server_->doveadm({"save", "-u", user, "-m", mailbox}, msg);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::unique_ptr<Dovecot> server_;
    std::unique_ptr<testing::ScopedEnv> ca_env_;
};

TEST_F(DovecotImap, PasswordWithQuoteAndBackslashLogsIn) {
    start({.users = {{"bob", "p\"w\\d"}}});
    auto client = imap_connect_login(config("bob"), Credentials::password("p\"w\\d"), fast());
    ASSERT_TRUE(client.ok()) << client.error().display();
    auto caps = imap_capabilities(*client);
    ASSERT_TRUE(caps.ok()) << caps.error().display();
    EXPECT_TRUE(caps->idle && caps->move && caps->condstore && caps->namespace_ &&
                caps->special_use && caps->id);
    imap_send_id(*client);
    auto ns = imap_namespace(*client);
    ASSERT_TRUE(ns.ok());
    EXPECT_EQ(ns->personal, (std::vector<NamespaceEntry>{{"", server_->separator()}}));
    EXPECT_TRUE(ns->other_users.empty());
    EXPECT_TRUE(imap_logout(*client).ok());
    EXPECT_FALSE(client->has_session());
}

TEST_F(DovecotImap, WrongPasswordIsAnAuthenticationError) {
    start();
    auto client = imap_connect_login(config(), Credentials::password("wrong"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Authentication);
    EXPECT_EQ(client.error().display().rfind("authentication error: no response: ", 0), 0u)
        << client.error().display();
}

TEST_F(DovecotImap, CertificateForAnotherNameNeedsTheOptIn) {
    start({.cert = "other"});
    auto refused = imap_connect_login(config(), Credentials::password("alice-password"), fast());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ImapError::Kind::Tls) << refused.error().display();
    ImapConfig cfg = config();
    cfg.accept_invalid_certs = true;
    auto accepted = imap_connect_login(cfg, Credentials::password("alice-password"), fast());
    EXPECT_TRUE(accepted.ok()) << accepted.error().display();
}

TEST_F(DovecotImap, StartTlsOnThePlainListener) {
    start();
    auto client = imap_connect_login(config("alice", Security::StartTls),
                                     Credentials::password("alice-password"), fast());
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_TRUE(select_folder(*client, "INBOX").ok());
    // The same listener with implicit TLS: a handshake against plain text fails; no fallback.
    ImapConfig tls_on_plain = config("alice", Security::StartTls);
    tls_on_plain.security = Security::Tls;
    auto refused =
        imap_connect_login(tls_on_plain, Credentials::password("alice-password"), fast());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ImapError::Kind::Tls);
}

TEST_F(DovecotImap, IdleReportsADeliveryWithinASecond) {
    start();
    ImapClient client = login();
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    std::chrono::steady_clock::time_point saved;
    std::thread deliverer([&] {
        std::this_thread::sleep_for(500ms);
        save("INBOX", message("idle1", "Pushed"));
        saved = std::chrono::steady_clock::now();
    });
    auto event = imap_idle(client, 20s);
    auto reported = std::chrono::steady_clock::now();
    deliverer.join();
    ASSERT_TRUE(event.ok()) << event.error().display();
    EXPECT_EQ(*event, IdleEvent::NewMail);
    EXPECT_LT(reported - saved, 1s);
    EXPECT_TRUE(client.has_session());
    EXPECT_EQ(select_folder(client, "INBOX")->exists, 1u);  // the session is back and usable
}

TEST_F(DovecotImap, ShortIdleTimesOutAndTheClientStaysUsable) {
    start();
    ImapClient client = login();
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    auto event = imap_idle(client, 300ms);
    ASSERT_TRUE(event.ok()) << event.error().display();
    EXPECT_EQ(*event, IdleEvent::Timeout);
    EXPECT_TRUE(search_unseen_count(client).ok());
}

// Each timed-out wait cancels a pending TLS read and ends IDLE with DONE; the session must stay
// in step through many of them and still report a delivery afterwards.
TEST_F(DovecotImap, RepeatedShortIdlesKeepTheSessionInStep) {
    start();
    ImapClient client = login();
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    for (int i = 0; i < 5; ++i) {
        auto event = imap_idle(client, 200ms);
        ASSERT_TRUE(event.ok()) << i << ": " << event.error().display();
        EXPECT_EQ(*event, IdleEvent::Timeout) << i;
        ASSERT_TRUE(client.has_session()) << i;
    }
    std::thread deliverer([&] {
        std::this_thread::sleep_for(300ms);
        save("INBOX", message("idle2", "After timeouts"));
    });
    auto event = imap_idle(client, 20s);
    deliverer.join();
    ASSERT_TRUE(event.ok()) << event.error().display();
    EXPECT_EQ(*event, IdleEvent::NewMail);
    auto uids = uid_search_all(client);
    ASSERT_TRUE(uids.ok()) << uids.error().display();
    EXPECT_EQ(uids->size(), 1u);
}

TEST_F(DovecotImap, KilledServerEndsIdleAndTheSessionIsNotReused) {
    Dovecot& server = start();
    ImapClient client = login();
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    std::thread killer([&] {
        std::this_thread::sleep_for(500ms);
        server.stop();
    });
    auto event = imap_idle(client, 20s);
    killer.join();
    ASSERT_FALSE(event.ok());
    EXPECT_EQ(event.error().display(), "idle error: failed to exit IDLE: connection lost");
    EXPECT_FALSE(client.has_session());
    auto after = select_folder(client, "INBOX");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().display(), "protocol error: session unavailable (idle in progress?)");
}

TEST_F(DovecotImap, CreatedNonAsciiFolderListsBackInWireForm) {
    start();
    ImapClient client = login();
    ASSERT_TRUE(imap_create_folder(client, "Entw\xc3\xbcrfe").ok());
    auto again = imap_create_folder(client, "Entw\xc3\xbcrfe");
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().text().find("[ALREADYEXISTS]"), std::string::npos)
        << again.error().text();
    auto folders = imap_list_folders(client);
    ASSERT_TRUE(folders.ok()) << folders.error().display();
    const ListedFolder* created = nullptr;
    for (const auto& f : *folders) {
        if (f.path == "Entw&APw-rfe") created = &f;
        if (f.path == "Sent") {
            EXPECT_EQ(f.special, SpecialFolder::Sent);
        }
        if (f.path == "INBOX") {
            EXPECT_EQ(f.special, std::nullopt);
        }
    }
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name, "Entw\xc3\xbcrfe");
    // The stored path goes back unchanged, never encoded twice.
    auto appended = append_message(client, created->path, "(\\Seen)", message("draft1", "Entwurf"));
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    EXPECT_TRUE(appended->has_value());
    EXPECT_EQ(select_folder(client, created->path)->exists, 1u);
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    EXPECT_TRUE(imap_delete_folder(client, created->path).ok());
    auto gone = imap_delete_folder(client, created->path);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().text().rfind("DELETE failed: no response: [NONEXISTENT]", 0), 0u)
        << gone.error().text();
}

TEST_F(DovecotImap, FetchStoreSearchMoveAndDelete) {
    start();
    for (int i = 1; i <= 3; ++i)
        save("INBOX", message(wf::fmt("m{}", i), wf::fmt("Subject {}", i)));
    ImapClient client = login();
    auto box = select_folder(client, "INBOX");
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(box->exists, 3u);
    EXPECT_NE(box->uid_validity, 0u);

    auto headers = uid_fetch_headers(client, "1:*");
    ASSERT_TRUE(headers.ok()) << headers.error().display();
    ASSERT_EQ(headers->size(), 3u);
    EXPECT_NE((*headers)[0].raw_header.find("Subject: Subject 1"), std::string::npos);
    EXPECT_EQ((*headers)[0].raw_header.find("Hello."), std::string::npos);  // headers only
    EXPECT_TRUE((*headers)[0].size.has_value());
    EXPECT_TRUE((*headers)[0].internal_date.has_value());
    EXPECT_EQ((*headers)[0].flags, (std::vector<std::string>{"Recent"}));  // peeked: still unseen
    auto by_sequence = fetch_headers(client, "2:3");
    ASSERT_TRUE(by_sequence.ok());
    EXPECT_EQ(by_sequence->size(), 2u);
    EXPECT_EQ(*search_unseen_count(client), 3u);

    std::uint32_t first = (*headers)[0].uid, second = (*headers)[1].uid, third = (*headers)[2].uid;
    auto body = uid_fetch_message(client, second);
    ASSERT_TRUE(body.ok()) << body.error().display();
    EXPECT_NE(body->find("Hello."), std::string::npos);
    auto batch = uid_fetch_bodies_batch(client, wf::fmt("{},{}", first, third));
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(batch->size(), 2u);
    EXPECT_EQ(*search_unseen_count(client), 3u);  // BODY.PEEK never sets \Seen

    ASSERT_TRUE(uid_store_flags(client, first, "+FLAGS (\\Seen)").ok());
    ASSERT_TRUE(uid_store_flags(client, second, "+FLAGS (\\Flagged)").ok());
    auto flags = uid_fetch_flags_all(client);
    ASSERT_TRUE(flags.ok());
    ASSERT_EQ(flags->size(), 3u);
    EXPECT_EQ((*flags)[0].flags, (std::vector<std::string>{"Seen", "Recent"}));
    EXPECT_EQ((*flags)[1].flags, (std::vector<std::string>{"Flagged", "Recent"}));
    EXPECT_EQ(*search_unseen_count(client), 2u);
    auto changed = uid_fetch_changed_flags(client, 1);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_GE(changed->size(), 2u);

    EXPECT_EQ(*uid_search_message_id(client, "<m3@example.com>"),
              std::optional<std::uint32_t>(third));
    EXPECT_EQ(*uid_search_message_id(client, "<nope@example.com>"), std::nullopt);

    ASSERT_TRUE(uid_move_with_fallback(client, std::to_string(first), "Archive", true).ok());
    ASSERT_TRUE(delete_message_by_uid(client, second).ok());
    auto left = uid_search_all(client);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, (std::vector<std::uint32_t>{third}));
    EXPECT_EQ(select_folder(client, "Archive")->exists, 1u);
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    ASSERT_TRUE(store_flags_all(client, "+FLAGS (\\Seen)").ok());
    EXPECT_EQ(*search_unseen_count(client), 0u);
    ASSERT_TRUE(delete_all_messages(client).ok());
    EXPECT_EQ(select_folder(client, "INBOX")->exists, 0u);
    auto empty = uid_fetch_flags_all(client);
    ASSERT_TRUE(empty.ok()) << empty.error().display();
    EXPECT_TRUE(empty->empty());
}

TEST_F(DovecotImap, DeleteWithUidplusLeavesOtherClientsDeletedMail) {
    start();
    save("INBOX", message("keep", "Marked by another client"));
    save("INBOX", message("drop", "Ours to delete"));
    ImapClient client = login();
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    auto uids = uid_search_all(client);
    ASSERT_EQ(uids->size(), 2u);
    std::uint32_t other = std::min((*uids)[0], (*uids)[1]), ours = std::max((*uids)[0], (*uids)[1]);
    ASSERT_EQ(server_
                  ->doveadm({"flags", "add", "-u", "alice", "\\Deleted", "mailbox", "INBOX", "uid",
                             std::to_string(other)})
                  .status,
              0);
    ASSERT_TRUE(delete_message_by_uid(client, ours).ok());
    EXPECT_EQ(*uid_search_all(client), (std::vector<std::uint32_t>{other}));
}

TEST_F(DovecotImap, WithoutMoveAndUidplusTheFallbacksRun) {
    start({.capability = "IMAP4rev1 IDLE NAMESPACE SPECIAL-USE"});
    save("INBOX", message("a", "First"));
    ImapClient client = login();
    auto caps = imap_capabilities(client);
    ASSERT_TRUE(caps.ok());
    EXPECT_FALSE(caps->move);
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    ASSERT_TRUE(uid_move_with_fallback(client, "1:*", "Archive", false).ok());
    EXPECT_EQ(select_folder(client, "INBOX")->exists, 0u);
    EXPECT_EQ(select_folder(client, "Archive")->exists, 1u);

    // APPEND: with no APPENDUID announced the UID comes from the Message-ID, even when another
    // message arrives right after ours.
    const std::string ours = message("ours", "Draft");
    std::optional<std::uint32_t> uid;
    {
        auto appended = append_message(client, "Drafts", "(\\Draft \\Seen)", ours);
        ASSERT_TRUE(appended.ok()) << appended.error().display();
        uid = *appended;
    }
    ASSERT_TRUE(uid.has_value());
    save("Drafts", message("later", "Someone else's"));
    ASSERT_TRUE(select_folder(client, "Drafts").ok());
    auto fetched = uid_fetch_message(client, *uid);
    ASSERT_TRUE(fetched.ok()) << fetched.error().display();
    EXPECT_NE(fetched->find("<ours@example.com>"), std::string::npos);
}

}  // namespace
}  // namespace wf::imap
