// The connection test against a real Dovecot and a real SMTP server sharing one test CA.
#include "core/accounts/connection_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "smtp_server.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::core {
namespace {

using testing::Dovecot;
using testing::ScopedEnv;
using testing::SmtpServer;

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(Dovecot::missing());
        WF_NEEDS(SmtpServer::missing());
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

// A failed half names its cause and says in a sentence what to change; a port that expects TLS
// at once is named within a second or two, not after the greeting's 30 s.
TEST_F(ConnectionTest, EachFailureSaysWhatToChange) {
    testing::SilentPort silent;
    struct Case {
        const char* what;
        std::function<void(Account&)> change;
        const char* password = "alice-password";
        const char* imap_problem = nullptr;  // null: the half passes
        std::string imap_advice;
        const char* smtp_problem = nullptr;
        std::string smtp_advice;
    };
    const std::string imaps = std::to_string(dovecot_->imaps_port());
    const std::string smtps = std::to_string(smtp_->smtps_port());
    Case cases[] = {
        {"STARTTLS on the IMAP port that expects TLS",
         [&](Account& a) { std::get<ImapConfig>(a.incoming).security = Security::StartTls; },
         "alice-password", "expects_tls",
         "This port expects TLS from the start: choose TLS, not STARTTLS"},
        {"no encryption on the IMAP port that expects TLS",
         [&](Account& a) { std::get<ImapConfig>(a.incoming).security = Security::None; },
         "alice-password", "expects_tls",
         "This port expects TLS from the start: choose TLS, not None"},
        {"TLS on the IMAP port that starts in plain text",
         [&](Account& a) { std::get<ImapConfig>(a.incoming).port = dovecot_->imap_port(); },
         "alice-password", "expects_plain_text",
         "This port does not start with TLS: choose STARTTLS, not TLS (or the TLS port, usually "
         "993)"},
        {"STARTTLS on the SMTP port that expects TLS",
         [&](Account& a) { a.outgoing.port = smtp_->smtps_port(); }, "alice-password", nullptr, "",
         "expects_tls", "This port expects TLS from the start: choose TLS, not STARTTLS"},
        {"a wrong password", [](Account&) {}, "wrong", "wrong_password",
         "The server refused the user name or password: check both (some providers want an "
         "app password here) and type the password again",
         "wrong_password",
         "The server refused the user name or password: check both (some providers want an "
         "app password here) and type the password again"},
        {"nothing listening on either port",
         [](Account& a) {
             std::get<ImapConfig>(a.incoming).port = 1;
             a.outgoing.port = 1;
         },
         "alice-password", "port_closed",
         "Nothing answers on port 1 of 127.0.0.1: check the port number (usually 993 with TLS, "
         "143 with STARTTLS)",
         "port_closed",
         "Nothing answers on port 1 of 127.0.0.1: check the port number (usually 465 with TLS, "
         "587 with STARTTLS)"},
        {"an IMAP server that never answers",
         [&](Account& a) { std::get<ImapConfig>(a.incoming).port = silent.port(); },
         "alice-password", "timed_out",
         "The server did not answer in time: check the server name and port, and that no "
         "firewall blocks the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Account a = account();
        c.change(a);
        ConnectionTestOptions o;
        o.imap_timeouts.handshake = std::chrono::milliseconds(1500);
        const auto begun = std::chrono::steady_clock::now();
        auto check = test_account_connection(a, imap::Credentials::password(c.password),
                                             smtp::SmtpCredential::password(c.password), o);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
        EXPECT_EQ(check.imap_ok, c.imap_problem == nullptr) << check.imap_error.value_or("");
        EXPECT_EQ(check.imap_problem.value_or(""), c.imap_problem ? c.imap_problem : "");
        EXPECT_EQ(check.imap_advice.value_or(""), c.imap_advice);
        EXPECT_EQ(check.smtp_ok, c.smtp_problem == nullptr) << check.smtp_error.value_or("");
        EXPECT_EQ(check.smtp_problem.value_or(""), c.smtp_problem ? c.smtp_problem : "");
        EXPECT_EQ(check.smtp_advice.value_or(""), c.smtp_advice);
        // The error texts keep their own form beside the advice.
        if (c.imap_problem) EXPECT_TRUE(check.imap_error && !check.imap_error->empty());
    }

    Account unknown = account();
    std::get<ImapConfig>(unknown.incoming).host = "nonexistent.invalid";
    ConnectionTestOptions incoming_only;
    incoming_only.servers = CheckedServers::Incoming;
    auto check =
        test_account_connection(unknown, imap::Credentials::password("alice-password"),
                                smtp::SmtpCredential::password("alice-password"), incoming_only);
    EXPECT_EQ(check.imap_problem, "unknown_host") << check.imap_error.value_or("");
    EXPECT_EQ(check.imap_advice,
              "No server named nonexistent.invalid was found: check the server name for typing "
              "errors, and that this computer is online");
}

// A certificate for another name, and one no authority vouches for: each half says which, and
// what to change.
TEST_F(ConnectionTest, CertificateFaultsSayWhatToChange) {
    testing::TempDir dir;
    const testing::TestCa ca = testing::make_test_ca(dir.path());
    ScopedEnv trusted("SSL_CERT_FILE", ca.ca_file().c_str());
    const std::string name_advice =
        "The server's certificate is not made out to 127.0.0.1: enter the server name your "
        "provider gives, the one its certificate names";
    const std::string trust_advice =
        "The server's certificate is not trusted on this computer: check the server name, and ask "
        "your provider whether its certificate has expired";
    struct Case {
        const char* cert;
        const char* problem;
        const std::string& advice;
    } cases[] = {{"other", "certificate_name", name_advice},
                 {"selfsigned", "certificate_untrusted", trust_advice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        // One TLS port for both halves: the handshake fails before either protocol begins.
        testing::ScriptServer server(
            testing::ScriptServer::Mode::Tls,
            [](testing::Peer& p) { p.wait_closed(std::chrono::seconds(5)); },
            ca.cert(c.cert).string(), ca.key(c.cert).string());
        Account a = account();
        a.incoming = ImapConfig{"127.0.0.1", server.port(), Security::Tls, "alice", false};
        a.outgoing = SmtpConfig{"127.0.0.1", server.port(), Security::Tls, "alice", false};
        auto check = test_account_connection(a, imap::Credentials::password("alice-password"),
                                             smtp::SmtpCredential::password("alice-password"));
        EXPECT_FALSE(check.imap_ok);
        EXPECT_EQ(check.imap_problem.value_or(""), c.problem) << check.imap_error.value_or("");
        EXPECT_EQ(check.imap_advice.value_or(""), c.advice);
        EXPECT_FALSE(check.smtp_ok);
        EXPECT_EQ(check.smtp_problem.value_or(""), c.problem) << check.smtp_error.value_or("");
        EXPECT_EQ(check.smtp_advice.value_or(""), c.advice);
    }
}

// Each half can be asked for alone, so the caller shows each as soon as it is known: the other
// is neither tried nor reported.
TEST_F(ConnectionTest, EachHalfCanBeAskedForAlone) {
    testing::SilentPort silent;
    Account a = account();
    std::get<ImapConfig>(a.incoming).port = silent.port();  // would hold the check 30 s
    ConnectionTestOptions outgoing;
    outgoing.servers = CheckedServers::Outgoing;
    const auto begun = std::chrono::steady_clock::now();
    auto smtp_alone =
        test_account_connection(a, imap::Credentials::password("alice-password"),
                                smtp::SmtpCredential::password("alice-password"), outgoing);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_EQ(smtp_alone, (ConnectionCheck{false, true, std::nullopt, std::nullopt}));

    ConnectionTestOptions incoming;
    incoming.servers = CheckedServers::Incoming;
    auto imap_alone =
        test_account_connection(account(), imap::Credentials::password("alice-password"),
                                smtp::SmtpCredential::password("alice-password"), incoming);
    EXPECT_EQ(imap_alone, (ConnectionCheck{true, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(smtp_->auth_attempts().size(), 1u);  // the outgoing check's alone
}

}  // namespace
}  // namespace wf::core
