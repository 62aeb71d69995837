// wrenfold-cli against real servers and the real credential store: runs inside a private D-Bus
// session with its own gnome-keyring (tests/servers/keyring_session.sh wraps this binary).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "smtp_server.h"
#include "storage/database.h"
#include "support/dovecot.h"
#include "support/mailbox_state.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace {

using wf::testing::Dovecot;
using wf::testing::ScopedEnv;
using wf::testing::SmtpServer;
using wf::testing::TempDir;

const char* kId = "3b0a6c52-7d8e-4f11-9a2b-5c6d7e8f9a01";

struct Cli {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv no_filter{"WRENFOLD_LOG", nullptr};

    wf::testing::ProcessResult invoke(const std::string& command, const std::string& args) {
        return wf::testing::run_process({WF_CLI_PATH, "invoke", command, args});
    }
    std::string log_text() {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(home.path() / "wrenfold" / "logs"))
            all += wf::testing::read_file(e.path());
        return all;
    }
};

std::string account_json(std::uint16_t imap_port, std::uint16_t smtp_port,
                         const char* smtp_security) {
    return std::string(R"({"id":")") + kId +
           R"(","name":"Alice","email":"alice@example.org","incoming":{"Imap":{"host":"127.0.0.1","port":)" +
           std::to_string(imap_port) +
           R"(,"security":"Tls","username":"alice","accept_invalid_certs":false}},"outgoing":{"host":"127.0.0.1","port":)" +
           std::to_string(smtp_port) + R"(,"security":")" + smtp_security +
           R"(","username":"alice","accept_invalid_certs":false},"signature":null,"is_default":true,"auth_method":"Password","calendar_config":null,"calendar_enabled":false})";
}

// Dovecot and an SMTP server for alice under one test CA, trusted through SSL_CERT_FILE.
struct MailServers {
    static SmtpServer::Options alice_on(const Dovecot& dovecot) {
        SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.ca_dir = dovecot.dir() / "ca";
        return o;
    }
    Dovecot dovecot;
    SmtpServer smtp{alice_on(dovecot)};
    ScopedEnv ca{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

// Adds alice's account on both servers, with her password.
wf::testing::ProcessResult add_alice(Cli& cli, const MailServers& servers) {
    return cli.invoke("add_account", R"({"account":)" +
                                         account_json(servers.dovecot.imaps_port(),
                                                      servers.smtp.smtps_port(), "Tls") +
                                         R"(,"password":"alice-password"})");
}

class CliAccounts : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(Dovecot::missing());
        WF_NEEDS(SmtpServer::missing());
    }
};

TEST_F(CliAccounts, AddThenVerifyAgainstDovecot) {
    MailServers servers;
    Cli cli;
    auto added = add_alice(cli, servers);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "null\n");
    auto verified = cli.invoke("verify_account", std::string(R"({"accountId":")") + kId + R"("})");
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(
        verified.out,
        "{\"imap_ok\":true,\"smtp_ok\":true,\"imap_error\":null,\"smtp_error\":null,"
        "\"imap_problem\":null,\"imap_advice\":null,\"smtp_problem\":null,\"smtp_advice\":null}\n");

    ASSERT_EQ(cli.invoke("update_password",
                         std::string(R"({"accountId":")") + kId + R"(","password":"wrong-one"})")
                  .status,
              0);
    auto wrong = cli.invoke("verify_account", std::string(R"({"accountId":")") + kId + R"("})");
    ASSERT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_NE(
        wrong.out.find(R"({"imap_ok":false,"smtp_ok":false,"imap_error":"authentication error: )"),
        std::string::npos)
        << wrong.out;
    EXPECT_NE(wrong.out.find(R"("smtp_error":"connection failed: permanent error (535): 5.7.8 )"),
              std::string::npos)
        << wrong.out;

    const std::string log = cli.log_text();
    EXPECT_NE(log.find("Added account: Alice (alice@example.org)"), std::string::npos);
    EXPECT_EQ(log.find("alice-password"), std::string::npos);
    EXPECT_EQ(log.find("wrong-one"), std::string::npos);

    // Deleting the account takes its password out of the keyring too.
    ASSERT_EQ(cli.invoke("delete_account", std::string(R"({"accountId":")") + kId + R"("})").status,
              0);
    auto gone = wf::testing::run_process(
        {"secret-tool", "lookup", "service", "wrenfold-email", "username", kId});
    EXPECT_NE(gone.status, 0);
    EXPECT_EQ(gone.out, "");
}

TEST_F(CliAccounts, TestConnectionWithTlsAndStartTls) {
    Dovecot dovecot;
    SmtpServer::Options plain_and_login;
    plain_and_login.users = {{"alice", "alice-password"}};
    plain_and_login.ca_dir = dovecot.dir() / "ca";
    SmtpServer smtp(plain_and_login);
    SmtpServer::Options login_only = plain_and_login;
    login_only.exclude = {"PLAIN"};
    SmtpServer smtp_login(login_only);
    ScopedEnv ca("SSL_CERT_FILE", dovecot.ca_file().c_str());
    Cli cli;
    const std::string ok =
        "{\"imap_ok\":true,\"smtp_ok\":true,\"imap_error\":null,\"smtp_error\":null,"
        "\"imap_problem\":null,\"imap_advice\":null,\"smtp_problem\":null,\"smtp_advice\":null}\n";
    auto tls =
        cli.invoke("test_connection",
                   R"({"account":)" + account_json(dovecot.imaps_port(), smtp.smtps_port(), "Tls") +
                       R"(,"password":"alice-password"})");
    EXPECT_EQ(tls.out, ok) << tls.err;
    auto starttls =
        cli.invoke("test_connection",
                   R"({"account":)" +
                       account_json(dovecot.imaps_port(), smtp_login.starttls_port(), "StartTls") +
                       R"(,"password":"alice-password"})");
    EXPECT_EQ(starttls.out, ok) << starttls.err;
    EXPECT_EQ(smtp.auth_attempts(), (std::vector<std::string>{"PLAIN alice OK TLS"}));
    EXPECT_EQ(smtp_login.auth_attempts(), (std::vector<std::string>{"LOGIN alice OK TLS"}));
    const std::string log = cli.log_text();
    EXPECT_NE(log.find("test_connection completed: imap=true, smtp=true"), std::string::npos);
    EXPECT_EQ(log.find("alice-password"), std::string::npos);
}

// A send with undo from the command line: the pending id is the answer, and the program ends
// only once the message went out when its delay ran out, its copy filed in Sent on the server.
TEST_F(CliAccounts, ADelayedSendGoesOutBeforeTheProgramEnds) {
    MailServers servers;
    Dovecot& dovecot = servers.dovecot;
    SmtpServer& smtp = servers.smtp;
    Cli cli;
    auto added = add_alice(cli, servers);
    ASSERT_EQ(added.status, 0) << added.err;
    // The pass learns the Sent folder the copy is filed in.
    auto synced =
        cli.invoke("trigger_sync_account", std::string(R"({"accountId":")") + kId + "\"}");
    ASSERT_EQ(synced.status, 0) << synced.err;
    auto settings = nlohmann::json::parse(cli.invoke("load_settings", "{}").out);
    settings["undo_send_delay_seconds"] = 2;
    ASSERT_EQ(cli.invoke("save_settings", nlohmann::json{{"settings", settings}}.dump()).status, 0);

    const auto started = std::chrono::steady_clock::now();
    auto sent = cli.invoke(
        "send_email_with_delay",
        std::string(R"({"args":{"accountId":")") + kId +
            R"(","to":[{"email":"bob@example.com"}],"cc":[],"bcc":[],"subject":"Held a moment",)"
            R"("bodyText":"Sent after the delay."}})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(sent.status, 0) << sent.err;
    const auto id = nlohmann::json::parse(sent.out);
    ASSERT_TRUE(id.is_string()) << sent.out;
    EXPECT_EQ(id.get<std::string>().size(), 36u);
    EXPECT_GE(took, std::chrono::seconds(2)) << "ended before the delay ran out";
    const auto received = smtp.messages();
    ASSERT_EQ(received.size(), 1u) << sent.err;
    EXPECT_NE(received[0].data.find("Subject: Held a moment\r\n"), std::string::npos);
    EXPECT_NE(sent.err.find("event email-sent {"), std::string::npos) << sent.err;
    std::size_t filed = 0;
    for (const auto& [message_id, m] : wf::testing::server_messages(dovecot, "alice", "Sent"))
        filed += m.subject == "Held a moment" ? 1 : 0;
    EXPECT_EQ(filed, 1u) << "the Sent copy on the server";
}

TEST(CliImport, FixtureStoreAndADamagedOne) {
    Cli cli;
    auto dir = cli.home.path() / "Mailbird" / "Store";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Store.db").string();
    {
        auto db = wf::storage::Connection::open(path).value();
        auto r = wf::storage::execute_batch(
            db,
            "CREATE TABLE Accounts (Id INTEGER PRIMARY KEY, Server_Host TEXT, Server_Port INTEGER, "
            "Server_Protocol INTEGER, Username TEXT, Identity INTEGER, PrimarySenderIdentityId "
            "INTEGER);"
            "CREATE TABLE SenderIdentities (Id INTEGER PRIMARY KEY, Name TEXT, Email TEXT, "
            "Server_Host "
            "TEXT, Server_Port INTEGER, Server_Protocol INTEGER, Username TEXT, Signature TEXT);"
            "INSERT INTO SenderIdentities VALUES "
            "(1,'Ann','ann@example.org',NULL,NULL,NULL,NULL,NULL);"
            "INSERT INTO Accounts VALUES (1,'imap.example.org',993,7,'ann',0,1);");
        ASSERT_TRUE(r);
    }
    auto detected = cli.invoke("import_detect", "{}");
    EXPECT_EQ(detected.out, R"([{"name":"External email client","db_path":")" + path + "\"}]\n");
    auto read = cli.invoke("import_accounts", R"({"dbPath":")" + path + R"("})");
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(
        read.out,
        R"([{"display_name":"Ann","email":"ann@example.org","imap_host":"imap.example.org","imap_port":993,"smtp_host":"","smtp_port":465,"imap_security":"Tls","smtp_security":"Tls","username":"ann","signature":null,"is_oauth":false}])"
        "\n");
    wf::testing::write_file(path, "PK\x03\x04 not sqlite at all");
    auto damaged = cli.invoke("import_accounts", R"({"dbPath":")" + path + R"("})");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("No provider could read this database\n"), std::string::npos)
        << damaged.err;
}

}  // namespace
