// The connection test against a real Dovecot and a real SMTP server sharing one test CA.
#include "core/connection_test.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "smtp_server.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace wf::core {
namespace {

using testing::Dovecot;
using testing::ScopedEnv;
using testing::SmtpServer;

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Dovecot::available()) GTEST_SKIP() << "needs dovecot and root";
        if (!SmtpServer::available()) GTEST_SKIP() << "needs aiosmtpd";
        dovecot_ = std::make_unique<Dovecot>();
        SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.ca_dir = dovecot_->dir() / "ca";
        smtp_ = std::make_unique<SmtpServer>(o);
        ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    }

    Account account() const {
        Account a;
        a.id = Uuid::random_v4();
        a.name = "Alice";
        a.email = "alice@example.org";
        a.incoming = ImapConfig{"127.0.0.1", dovecot_->imaps_port(), Security::Tls, "alice", false};
        a.outgoing =
            SmtpConfig{"127.0.0.1", smtp_->starttls_port(), Security::StartTls, "alice", false};
        return a;
    }

    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::unique_ptr<ScopedEnv> ca_;
};

TEST_F(ConnectionTest, BothHalvesPass) {
    testing::LogCapture logs;
    auto check = test_account_connection(account(), imap::Credentials::password("alice-password"),
                                         smtp::SmtpCredential::password("alice-password"));
    EXPECT_EQ(check, (ConnectionCheck{true, true, std::nullopt, std::nullopt}));
    const std::string text = logs.text();
    EXPECT_NE(text.find("Verifying connection for account: Alice (alice@example.org)"),
              std::string::npos);
    EXPECT_NE(text.find("Verify result for alice@example.org: IMAP=OK, SMTP=OK"),
              std::string::npos);
    EXPECT_EQ(text.find("alice-password"), std::string::npos);
}

TEST_F(ConnectionTest, EachHalfReportsItsOwnFailure) {
    Account a = account();
    a.outgoing.port = smtp_->smtps_port();
    a.outgoing.security = Security::Tls;
    auto wrong = test_account_connection(a, imap::Credentials::password("wrong"),
                                         smtp::SmtpCredential::password("wrong"));
    EXPECT_FALSE(wrong.imap_ok);
    EXPECT_FALSE(wrong.smtp_ok);
    ASSERT_TRUE(wrong.imap_error && wrong.smtp_error);
    EXPECT_TRUE(wrong.imap_error->starts_with("authentication error: ")) << *wrong.imap_error;
    EXPECT_TRUE(wrong.smtp_error->starts_with("connection failed: permanent error (535)"))
        << *wrong.smtp_error;

    // Nothing listening on the IMAP port: a connection error, and the SMTP half still runs.
    Account b = account();
    std::get<ImapConfig>(b.incoming).port = 1;
    auto refused = test_account_connection(b, imap::Credentials::password("alice-password"),
                                           smtp::SmtpCredential::password("alice-password"));
    ASSERT_TRUE(refused.imap_error);
    EXPECT_TRUE(
        refused.imap_error->starts_with("connection error: TCP connect to 127.0.0.1:1 failed: "))
        << *refused.imap_error;
    EXPECT_TRUE(refused.smtp_ok);
    EXPECT_FALSE(refused.smtp_error);
}

TEST_F(ConnectionTest, JmapIsNotTriedAndSmtpStillRuns) {
    Account a = account();
    a.incoming = JmapConfig{"https://jmap.example.org/session", "alice"};
    auto check = test_account_connection(a, imap::Credentials::password("alice-password"),
                                         smtp::SmtpCredential::password("alice-password"));
    EXPECT_EQ(check,
              (ConnectionCheck{false, true, "JMAP verification not yet supported", std::nullopt}));
}

TEST_F(ConnectionTest, SkippingTheSmtpHalfWhenTheCallerGaveUp) {
    ConnectionTestOptions o;
    o.start_smtp = [] { return false; };
    auto check = test_account_connection(account(), imap::Credentials::password("alice-password"),
                                         smtp::SmtpCredential::password("alice-password"), o);
    EXPECT_TRUE(check.imap_ok);
    EXPECT_FALSE(check.smtp_ok);
    EXPECT_TRUE(smtp_->auth_attempts().empty());
}

}  // namespace
}  // namespace wf::core
