// What the send tests against the private Dovecot and the SMTP test server share: an account
// "alice" that sends through the server over TLS, its Sent folder on both sides, a send
// environment whose events are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/send/send.h"
#include "smtp_server.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/peers.h"
#include "sync_fixture.h"

namespace wf::core::send {

struct RecordingEvents : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::string> named(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [n, p] : seen)
            if (n == name) out.push_back(p);
        return out;
    }
    std::mutex mutex;  // guards seen
    std::vector<std::pair<std::string, std::string>> seen;
};

// The text with CR removed and the trailing line ends dropped: a message as the server keeps it
// and as it was delivered compare equal whatever line ends each side stored.
inline std::string lf_lines(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class SendServerFixture : public testing::SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        if (IsSkipped()) return;
        WF_NEEDS(testing::SmtpServer::missing());
        testing::SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.ca_dir = dovecot_->dir() / "ca";
        smtp_ = std::make_unique<testing::SmtpServer>(o);
        account_ = add_account("alice");
        account_.outgoing =
            SmtpConfig{"127.0.0.1", smtp_->smtps_port(), Security::Tls, "alice", false};
        auto conn = db();
        ASSERT_TRUE(storage::update_account_record(conn, account_));
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Sent"}).status, 0);
        sent_.id = Uuid::random_v4();
        sent_.account_id = account_.id;
        sent_.name = sent_.path = "Sent";
        sent_.special = SpecialFolder::Sent;
        ASSERT_TRUE(storage::upsert_folder(conn, sent_));
        env_.database = database();
        env_.host_limiter = sync::HostLimiter(2);
        env_.events = &events_;
    }

    // A message in the account's INBOX that a send will answer (its Message-ID as the parser
    // stores it, without brackets).
    Email store_message_to_answer(const std::string& message_id) {
        Folder inbox;
        inbox.id = Uuid::random_v4();
        inbox.account_id = account_.id;
        inbox.name = inbox.path = "INBOX";
        inbox.special = SpecialFolder::Inbox;
        Email original;
        original.id = Uuid::random_v4();
        original.account_id = account_.id;
        original.folder_id = inbox.id;
        original.message_id = message_id;
        auto conn = db();
        EXPECT_TRUE(storage::upsert_folder(conn, inbox));
        EXPECT_TRUE(storage::insert_synced_email(conn, original));
        return original;
    }

    std::unique_ptr<testing::SmtpServer> smtp_;
    Account account_;
    Folder sent_;
    RecordingEvents events_;
    SendEnvironment env_;
};

}  // namespace wf::core::send
