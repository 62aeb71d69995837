// wrenfold-cli against real servers and the real credential store: runs inside a private D-Bus
// session with its own gnome-keyring (tests/servers/keyring_session.sh wraps this binary).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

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

    // The arguments go on standard input: they hold passwords, which a command line shows to
    // every user of the computer.
    wf::testing::ProcessResult invoke(const std::string& command, const std::string& args) {
        return wf::testing::run_process({WF_CLI_PATH, "invoke", command, "-"}, args);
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

// wrenfold-cli started with its standard input on a pipe of the test's, running until the test
// closes it and then waited for.
class RunningCli {
  public:
    explicit RunningCli(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(WF_CLI_PATH)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(WF_CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~RunningCli() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // What every user of the computer can read of the running process: its arguments.
    std::string command_line() const {
        return wf::testing::read_file("/proc/" + std::to_string(pid_) + "/cmdline");
    }
    // Writes the arguments, ends standard input and waits (at most a minute) for the answer.
    wf::testing::ProcessResult finish(const std::string& input) {
        wf::testing::ProcessResult r;
        const bool written =
            ::write(stdin_, input.data(), input.size()) == static_cast<ssize_t>(input.size());
        EXPECT_TRUE(written);
        ::close(stdin_);
        stdin_ = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
            if (got <= 0) break;
            r.out.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        waited_ = true;
        return r;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool waited_ = false;
};

// A password given on standard input or in a file never stands on the command line of the
// running program, where every user of the computer reads it in /proc; and it is the one used.
TEST_F(CliAccounts, ThePasswordComesFromStandardInputOrAFileNeverTheCommandLine) {
    MailServers servers;
    Cli cli;
    const std::string secret = "alice-password";
    RunningCli adding({"invoke", "add_account", "-"});
    // Still waiting for its arguments: the process is there to be looked at, once it runs the
    // program.
    std::string seen;
    for (int i = 0; i < 250 && !seen.starts_with(WF_CLI_PATH); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = adding.command_line();
    }
    EXPECT_EQ(seen, std::string(WF_CLI_PATH) + '\0' + "invoke" + '\0' + "add_account" + '\0' + "-" +
                        '\0');
    EXPECT_EQ(seen.find(secret), std::string::npos);
    auto added =
        adding.finish(R"({"account":)" +
                      account_json(servers.dovecot.imaps_port(), servers.smtp.smtps_port(), "Tls") +
                      R"(,"password":")" + secret + "\"}");
    ASSERT_EQ(added.status, 0);
    EXPECT_EQ(added.out, "null\n");
    const std::string verify_args = std::string(R"({"accountId":")") + kId + R"("})";
    EXPECT_NE(
        cli.invoke("verify_account", verify_args).out.find(R"({"imap_ok":true,"smtp_ok":true)"),
        std::string::npos);

    // From a file only its name is on the command line.
    const auto file = cli.home.path() / "password.json";
    wf::testing::write_file(
        file, std::string(R"({"accountId":")") + kId + R"(","password":"wrong-one"})");
    auto changed =
        wf::testing::run_process({WF_CLI_PATH, "invoke", "update_password", "@" + file.string()});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(cli.invoke("verify_account", verify_args)
                  .out.find(R"({"imap_ok":false,"smtp_ok":false,"imap_error":"authentication)"),
              std::string::npos)
        << "the file's password is the account's now";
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
