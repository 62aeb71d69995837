// wrenfold-cli against real servers and the real credential store: runs inside a private D-Bus
// session with its own gnome-keyring (tests/servers/keyring_session.sh wraps this binary).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "smtp_server.h"
#include "storage/database.h"
#include "support/dovecot.h"
#include "support/eventually.h"
#include "support/mailbox_state.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/base64.h"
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
    // Writes the arguments, ends standard input and waits (at most a minute) for the answer,
    // following meanwhile the peak of the program's resident size.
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
            follow_peak();
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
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
    // The largest resident size the program was seen to reach (its VmHWM, read as it ran).
    long peak_kib = 0;

  private:
    // Read once the child runs the program: before, its memory is a copy of the test's.
    void follow_peak() {
        if (!command_line().starts_with(WF_CLI_PATH)) return;
        const std::string status =
            wf::testing::read_file("/proc/" + std::to_string(pid_) + "/status");
        const auto at = status.find("VmHWM:");
        if (at == std::string::npos) return;
        peak_kib = std::max(peak_kib, std::strtol(status.c_str() + at + 6, nullptr, 10));
    }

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
    wf::testing::eventually(
        [&] {
            seen = adding.command_line();
            return seen.starts_with(WF_CLI_PATH);
        },
        std::chrono::seconds(5));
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

// Opening a large attachment: the back end fetches the message in pieces into a private file,
// writes the attachment out of it and has the desktop open it. The answer is a path, nothing of
// the file; and the program's peak memory is about that of opening a small one.
TEST_F(CliAccounts, ALargeAttachmentOpensWithoutHoldingItInMemory) {
    MailServers servers;
    Cli cli;
    ASSERT_EQ(add_alice(cli, servers).status, 0);
    // The desktop's handler of the type, in private XDG folders: it writes down what it was given.
    TempDir desktop;
    const auto opened = desktop.path() / "opened";
    const auto script = desktop.path() / "record-open.sh";
    wf::testing::write_file(script,
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    wf::testing::write_file(cli.home.path() / "applications" / "wf-test-open.desktop",
                            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                script.string() + " %f\nMimeType=application/octet-stream;\n");
    wf::testing::write_file(desktop.path() / "config" / "mimeapps.list",
                            "[Default Applications]\n"
                            "application/octet-stream=wf-test-open.desktop\n");
    ScopedEnv config("XDG_CONFIG_HOME", (desktop.path() / "config").c_str());
    ScopedEnv config_dirs("XDG_CONFIG_DIRS", (desktop.path() / "none").c_str());
    ScopedEnv data_dirs("XDG_DATA_DIRS", (desktop.path() / "none").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", desktop.path().c_str());
    ScopedEnv vfs("GIO_USE_VFS", "local");
    // What the program holds, not what the sanitizer keeps back of what it freed.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ScopedEnv no_quarantine(
        "ASAN_OPTIONS",
        (std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
            .c_str());

    // Bytes that do not compress, in base64 lines of 76 as mail carries them.
    auto file_of = [](std::size_t size) {
        std::string bytes(size, '\0');
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (char& c : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x >> 56);
        }
        return bytes;
    };
    auto message_with = [](const std::string& name, const std::string& bytes) {
        const std::string b64 = wf::base64_encode(bytes);
        std::string lines;
        lines.reserve(b64.size() + b64.size() / 38);
        for (std::size_t at = 0; at < b64.size(); at += 76) lines += b64.substr(at, 76) + "\r\n";
        return "From: s@example.net\r\nTo: alice@example.org\r\nSubject: " + name +
               "\r\nMessage-ID: <" + name +
               "@example.net>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nthe file\r\n"
               "--b\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename=\"" +
               name +
               ".dat\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               lines + "--b--\r\n";
    };
    const std::string small = file_of(10 * 1024);
    const std::string large = file_of(50 * 1024 * 1024);
    for (const auto& [name, bytes] : {std::pair{"small", &small}, std::pair{"large", &large}})
        ASSERT_EQ(servers.dovecot
                      .doveadm({"save", "-u", "alice", "-m", "INBOX"}, message_with(name, *bytes))
                      .status,
                  0);
    ASSERT_EQ(
        cli.invoke("trigger_sync_account", std::string(R"({"accountId":")") + kId + "\"}").status,
        0);
    auto id_of = [&](const std::string& subject) {
        auto db =
            wf::storage::Connection::open(cli.home.path() / "wrenfold" / "wrenfold.db").value();
        auto id = wf::storage::query_row(db, "SELECT id FROM emails WHERE subject = ?1", {subject},
                                         [](const wf::storage::Row& r) { return r.text(0); });
        EXPECT_TRUE(id) << subject;
        return id ? *id : std::string();
    };
    struct Opened {
        std::string answer;
        long peak_kib = 0;
    };
    auto open = [&](const std::string& subject) {
        RunningCli running({"invoke", "open_attachment", "-"});
        auto r = running.finish(R"({"emailId":")" + id_of(subject) + R"(","attachmentIndex":0})");
        EXPECT_EQ(r.status, 0) << subject;
        return Opened{r.out, running.peak_kib};
    };
    const Opened a_small = open("small");
    const Opened a_large = open("large");
    std::printf("peak resident size: opening 10 KiB %ld KiB, opening 50 MiB %ld KiB\n",
                a_small.peak_kib, a_large.peak_kib);

    EXPECT_LT(a_large.answer.size(), 512u) << "the answer holds no part of the file";
    const auto answer = nlohmann::json::parse(a_large.answer);
    EXPECT_EQ(answer["opened"], true);
    const std::string path = answer["path"];
    EXPECT_EQ(std::filesystem::path(path).filename(), "large.dat");
    EXPECT_TRUE(wf::testing::read_file(path) == large) << "the file is the attachment";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The desktop was asked to open that file.
    std::string recorded;
    wf::testing::eventually(
        [&] {
            if (std::filesystem::exists(opened)) recorded = wf::testing::read_file(opened);
            return recorded.find(path) != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    EXPECT_NE(recorded.find(path + "\n"), std::string::npos) << recorded;
    // Nothing of the message is left beside it in the run's private folder.
    std::vector<std::string> files;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"large.dat"});
    EXPECT_LT(a_large.peak_kib - a_small.peak_kib, 25 * 1024)
        << "50 MiB opened at " << a_large.peak_kib << " KiB, 10 KiB at " << a_small.peak_kib;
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
