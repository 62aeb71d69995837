// A user's day of mail through wrenfold-cli against a private Dovecot and the real credential
// store (inside keyring_session.sh). Reading: the inbox listed, a body the sync did not prefetch
// fetched on opening, a draft saved twice, an attachment saved, a remote image on a private
// address refused. Changes: each is on the server when its command has ended, since the
// command line carries what it queued before it exits; what a bound leaves queued is counted and
// carried by the next sync.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "core/queue/operation_worker.h"
#include "crypto/gpg_peer.h"
#include "search/index.h"
#include "search/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "support/dovecot.h"
#include "support/dovecot_log.h"
#include "support/eventually.h"
#include "support/mailbox_state.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using wf::testing::Dovecot;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;

const char* kId = "5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

std::string account_json(std::uint16_t imap_port) {
    return std::string(R"({"id":")") + kId +
           R"(","name":"Alice","email":"alice@example.org","incoming":{"Imap":{"host":"127.0.0.1","port":)" +
           std::to_string(imap_port) +
           R"(,"security":"Tls","username":"alice","accept_invalid_certs":false}},"outgoing":{"host":"127.0.0.1","port":1,"security":"Tls","username":"alice","accept_invalid_certs":false},"signature":null,"is_default":true,"auth_method":"Password","calendar_config":null,"calendar_enabled":false})";
}

class CliMailDay : public ::testing::Test {
  protected:
    // The server the day meets: the suite's own unless a case asks for another.
    virtual Dovecot::Options server_options() const { return {}; }

    void SetUp() override {
        WF_NEEDS(Dovecot::missing());
        dovecot_ = std::make_unique<Dovecot>(server_options());
        ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    }

    // On standard input: the arguments may hold a secret, which a command line shows to every
    // user of the computer.
    wf::testing::ProcessResult invoke(const std::string& command, const std::string& args) {
        return wf::testing::run_process({WF_CLI_PATH, "invoke", command, "-"}, args);
    }
    wf::testing::ProcessResult invoke_carrying(const std::string& seconds,
                                               const std::string& command,
                                               const std::string& args) {
        return wf::testing::run_process(
            {WF_CLI_PATH, "invoke", "--carry-seconds", seconds, command, args});
    }
    void add_and_sync() {
        auto added = invoke("add_account", R"({"account":)" + account_json(dovecot_->imaps_port()) +
                                               R"(,"password":"alice-password"})");
        ASSERT_EQ(added.status, 0) << added.err;
        auto synced =
            invoke("trigger_sync_account", std::string(R"({"accountId":")") + kId + "\"}");
        ASSERT_EQ(synced.status, 0) << synced.err;
    }
    std::size_t open_operations() {
        auto db = wf::storage::open_database(database()).value();
        return wf::storage::count_open_operations(db, wf::Uuid::parse(kId).value()).value();
    }
    // The changes the server refused that the queue still keeps.
    std::size_t failed_operations() {
        auto db = wf::storage::open_database(database()).value();
        return wf::storage::list_failed_operations(db, wf::Uuid::parse(kId).value(), 100)
            .value()
            .size();
    }
    // The stored folder id of the message with this Message-ID.
    std::string stored_folder(const std::string& message) {
        auto db = wf::storage::open_database(database()).value();
        auto found = wf::storage::get_email_by_message_id(db, "<" + message + "@example.net>");
        if (!found || !*found) return "(not stored)";
        return (*found)->folder_id.to_string();
    }
    void set_imap_port(std::uint16_t port) {
        auto db = wf::storage::open_database(database()).value();
        auto account = wf::storage::get_account(db, wf::Uuid::parse(kId).value()).value();
        std::get<wf::ImapConfig>(account.incoming).port = port;
        ASSERT_TRUE(wf::storage::update_account_record(db, account));
    }
    std::filesystem::path database() const { return home_.path() / "wrenfold" / "wrenfold.db"; }

    void save(const std::string& mailbox, const std::string& id, const std::string& date) {
        const std::string m = "From: s@example.net\r\nTo: alice@example.org\r\nSubject: " + id +
                              "\r\nMessage-ID: <" + id + "@example.net>\r\nDate: " + date +
                              "\r\n\r\nHello.\r\n";
        auto r = dovecot_->doveadm({"save", "-u", "alice", "-m", mailbox}, m);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The stored id of the message with this Message-ID, as JSON text.
    std::string id_of(const std::string& message) {
        auto db = wf::storage::open_database(database()).value();
        auto id = wf::storage::get_email_by_message_id(db, "<" + message + "@example.net>");
        EXPECT_TRUE(id && *id) << message;
        return "\"" + (*id)->id.to_string() + "\"";
    }
    std::string folder_id(const std::string& path) {
        auto db = wf::storage::open_database(database()).value();
        auto f = wf::storage::get_folder_by_path(db, wf::Uuid::parse(kId).value(), path);
        EXPECT_TRUE(f && *f) << path;
        return (*f)->id.to_string();
    }
    std::map<std::string, wf::testing::ServerMessage> server(const std::string& mailbox) {
        return wf::testing::server_messages(*dovecot_, "alice", mailbox);
    }
    // The folders the server has, in its own form.
    std::set<std::string> mailboxes() {
        auto r = dovecot_->doveadm({"mailbox", "list", "-u", "alice"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> names;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) names.insert(line);
        return names;
    }

    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<ScopedEnv> ca_;
    TempDir home_;
    ScopedEnv xdg_{"XDG_DATA_HOME", home_.path().c_str()};
    ScopedEnv no_filter_{"WRENFOLD_LOG", nullptr};
};

TEST_F(CliMailDay, ReadStarMoveDeleteArchiveReachTheServer) {
    const std::string day = "Tue, 15 Dec 2026 10:00:00 +0000";
    for (const char* m : {"read", "star", "move1", "move2", "gone"}) save("INBOX", m, day);
    save("INBOX", "old", "Mon, 3 Mar 2025 08:00:00 +0000");
    const std::string year = dovecot_->path({"Archive", "2025"});
    for (const std::string& box : {std::string("Work"), year})
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", box}).status, 0);
    add_and_sync();

    const struct {
        const char* command;
        std::string args;
        std::function<bool()> on_server;
    } day_of_changes[] = {
        {"mark_emails_read", R"({"emailIds":[)" + id_of("read") + R"(],"read":true})",
         [&] { return server("INBOX")["read"].seen; }},
        {"star_emails", R"({"emailIds":[)" + id_of("star") + R"(],"starred":true})",
         [&] {
             const auto star = server("INBOX")["star"];
             return star.flagged && !star.seen;
         }},
        {"move_emails",
         R"({"emailIds":[)" + id_of("move1") + "," + id_of("move2") + R"(],"targetFolderId":")" +
             folder_id("Work") + "\"}",
         [&] {
             auto work = server("Work");
             return work.count("move1") + work.count("move2") == 2 &&
                    server("INBOX").count("move1") == 0;
         }},
        {"delete_emails", R"({"emailIds":[)" + id_of("gone") + "]}",
         [&] { return server("Trash").count("gone") == 1 && server("INBOX").count("gone") == 0; }},
        {"archive_emails", R"({"emailIds":[)" + id_of("old") + "]}",
         [&] { return server(year).count("old") == 1; }},
    };
    for (const auto& c : day_of_changes) {
        auto r = invoke(c.command, c.args);
        EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
        EXPECT_EQ(r.out, "null\n") << c.command;
        // The process has ended: the server has the change now, not at some later run.
        EXPECT_TRUE(c.on_server()) << c.command << " is not on the server:\n" << r.err;
        EXPECT_EQ(r.err.find("wrenfold-cli: "), std::string::npos) << r.err;  // nothing left
    }
    EXPECT_EQ(server("INBOX").size(), 2u);
    EXPECT_EQ(open_operations(), 0u);
}

// The folder commands need the server's answer: the command line carries the account's queue for
// them, in its order, and answers with the folders the server then has. An archive into a yearly
// folder the server does not have yet makes it first. With a bound of 0 nothing is carried, and
// the command answers that no engine runs.
TEST_F(CliMailDay, FolderCommandsAndANewYearlyArchiveReachTheServer) {
    save("INBOX", "older", "Mon, 3 Mar 2025 08:00:00 +0000");
    add_and_sync();
    const std::string account = std::string(R"("accountId":")") + kId + "\"";
    const struct {
        const char* command;
        std::string args;
        const char* present;  // on the server afterwards
        const char* absent;
    } steps[] = {
        {"create_folder", "{" + account + R"(,"folderPath":"Projects"})", "Projects", nullptr},
        {"rename_folder", "{" + account + R"(,"oldPath":"Projects","newPath":"Plans"})", "Plans",
         "Projects"},
        {"delete_folder", "{" + account + R"(,"folderPath":"Plans"})", nullptr, "Plans"},
    };
    for (const auto& step : steps) {
        auto r = invoke(step.command, step.args);
        ASSERT_EQ(r.status, 0) << step.command << ": " << r.err;
        const auto folders = nlohmann::json::parse(r.out);
        ASSERT_TRUE(folders.is_array()) << r.out;
        auto answered = [&](const char* path) {
            for (const auto& f : folders)
                if (f.value("path", "") == path) return true;
            return false;
        };
        const auto on_server = mailboxes();
        if (step.present) {
            EXPECT_TRUE(on_server.contains(step.present)) << step.command;
            EXPECT_TRUE(answered(step.present)) << step.command << " answered " << r.out;
        }
        if (step.absent) {
            EXPECT_FALSE(on_server.contains(step.absent)) << step.command;
            EXPECT_FALSE(answered(step.absent)) << step.command << " answered " << r.out;
        }
    }

    auto archived = invoke("archive_emails", R"({"emailIds":[)" + id_of("older") + "]}");
    EXPECT_EQ(archived.status, 0) << archived.err;
    EXPECT_EQ(server(dovecot_->path({"Archive", "2025"})).count("older"), 1u) << archived.err;
    EXPECT_EQ(open_operations(), 0u);

    auto left = invoke_carrying("0", "create_folder", "{" + account + R"(,"folderPath":"Later"})");
    EXPECT_EQ(left.status, 1);
    EXPECT_NE(left.err.find("Sync not yet initialized"), std::string::npos) << left.err;
    EXPECT_FALSE(mailboxes().contains("Later"));
}

// Every path the program makes is joined as the server joins it, whatever its separator: the
// archive of a year that has no folder yet, a folder made inside another, one renamed and one
// moved under another. A name holding the separator is refused before anything is queued, and no
// refused change is left in the queue.
class CliFolderPaths : public CliMailDay, public ::testing::WithParamInterface<const char*> {
  protected:
    Dovecot::Options server_options() const override {
        Dovecot::Options options;
        options.separator = GetParam();
        return options;
    }
};

TEST_P(CliFolderPaths, ArchiveAndNewFoldersAreJoinedWithTheServersSeparator) {
    save("INBOX", "older", "Mon, 3 Mar 2025 08:00:00 +0000");
    add_and_sync();
    auto archived = invoke("archive_emails", R"({"emailIds":[)" + id_of("older") + "]}");
    EXPECT_EQ(archived.status, 0) << archived.err;
    EXPECT_EQ(server(dovecot_->path({"Archive", "2025"})).count("older"), 1u) << archived.err;
    EXPECT_EQ(server("INBOX").count("older"), 0u);

    const std::string account = std::string(R"("accountId":")") + kId + "\"";
    const std::string q3 = dovecot_->path({"Projects", "Q3"}),
                      q4 = dovecot_->path({"Projects", "Q4"});
    const struct {
        const char* command;
        std::string args;
        std::string present;  // on the server afterwards
        std::string absent;
    } steps[] = {
        {"create_folder", "{" + account + R"(,"name":"Projects"})", "Projects", ""},
        {"create_folder", "{" + account + R"(,"name":"Q3","parentPath":"Projects"})", q3, ""},
        {"rename_folder", "{" + account + R"(,"oldPath":")" + q3 + R"(","newName":"Q4"})", q4, q3},
        {"create_folder", "{" + account + R"(,"name":"Plans"})", "Plans", ""},
        {"rename_folder", "{" + account + R"(,"oldPath":")" + q4 + R"(","newParentPath":"Plans"})",
         dovecot_->path({"Plans", "Q4"}), q4},
    };
    for (const auto& step : steps) {
        auto r = invoke(step.command, step.args);
        ASSERT_EQ(r.status, 0) << step.command << " " << step.args << ": " << r.err;
        const auto on_server = mailboxes();
        EXPECT_TRUE(on_server.contains(step.present)) << step.args;
        if (!step.absent.empty()) EXPECT_FALSE(on_server.contains(step.absent)) << step.args;
    }

    const std::string held = std::string("Q5") + dovecot_->separator() + "2026";
    auto refused = invoke("create_folder",
                          "{" + account + R"(,"name":")" + held + R"(","parentPath":"Projects"})");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("A folder name cannot hold '" + dovecot_->separator() + "'"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(mailboxes().contains(dovecot_->path({"Projects", "Q5"})));
    EXPECT_EQ(open_operations(), 0u);
    EXPECT_EQ(failed_operations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Separators, CliFolderPaths, ::testing::Values(".", "/"),
                         [](const auto& info) {
                             return std::string(info.param) == "." ? "Dot" : "Slash";
                         });

// On a server without MOVE and UIDPLUS a move or a delete is a copy, a \Deleted mark and an
// EXPUNGE. Messages another client only marked \Deleted (its deletions, still pending there) are
// still there and still marked after our move, our delete into Trash and our delete from Trash.
class CliBareServer : public CliMailDay {
  protected:
    Dovecot::Options server_options() const override {
        Dovecot::Options options;
        options.bare = true;
        return options;
    }
    void mark_deleted(const std::string& mailbox, const std::string& message) {
        auto r = dovecot_->doveadm({"flags", "add", "-u", "alice", "\\Deleted", "mailbox", mailbox,
                                    "header", "message-id", message});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(CliBareServer, AnotherClientsPendingDeletionsSurviveOurMoveAndDeletes) {
    const std::string day = "Tue, 15 Dec 2026 10:00:00 +0000";
    for (const char* m : {"moved", "trashed", "theirs"}) save("INBOX", m, day);
    for (const char* m : {"binned", "theirs-binned"}) save("Trash", m, day);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    add_and_sync();
    ASSERT_NO_FATAL_FAILURE(mark_deleted("INBOX", "theirs"));
    ASSERT_NO_FATAL_FAILURE(mark_deleted("Trash", "theirs-binned"));

    const struct {
        const char* command;
        std::string args;
    } ours[] = {
        {"move_emails", R"({"emailIds":[)" + id_of("moved") + R"(],"targetFolderId":")" +
                            folder_id("Work") + "\"}"},
        {"delete_emails", R"({"emailIds":[)" + id_of("trashed") + "]}"},
        {"delete_emails", R"({"emailIds":[)" + id_of("binned") + "]}"},
    };
    for (const auto& c : ours) {
        auto r = invoke(c.command, c.args);
        EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    }
    auto inbox = server("INBOX"), trash = server("Trash");
    EXPECT_EQ(server("Work").count("moved"), 1u);
    EXPECT_EQ(inbox.count("moved") + inbox.count("trashed"), 0u);
    EXPECT_EQ(trash.count("trashed"), 1u);
    EXPECT_EQ(trash.count("binned"), 0u);
    ASSERT_EQ(inbox.count("theirs"), 1u) << "another client's pending deletion was expunged";
    EXPECT_TRUE(inbox["theirs"].deleted);
    ASSERT_EQ(trash.count("theirs-binned"), 1u) << "another client's pending deletion was expunged";
    EXPECT_TRUE(trash["theirs-binned"].deleted);
    EXPECT_EQ(open_operations(), 0u);
}

// Every session wrenfold-cli opens ends with LOGOUT: the sync's (its pool's idle ones as the
// pass ends) and a folder command's, which the command line carries before it exits.
TEST_F(CliMailDay, EverySessionOfASyncAndOfAFolderCommandEndsWithLogout) {
    save("INBOX", "one", "Tue, 15 Dec 2026 10:00:00 +0000");
    add_and_sync();
    auto made = invoke("create_folder",
                       std::string(R"({"accountId":")") + kId + R"(","folderPath":"Projects"})");
    ASSERT_EQ(made.status, 0) << made.err;
    std::string left;
    EXPECT_TRUE(wf::testing::eventually(
        [&] {
            left = wf::testing::sessions_not_logged_out(*dovecot_);
            return left.empty();
        },
        std::chrono::seconds(5)))
        << left;
    // The account level's two sessions, a folder task's and the folder command's at least.
    EXPECT_GE(wf::testing::dovecot_session_ends(*dovecot_).size(), 4u);
}

// crypto_decrypt_email from the command line, which runs no engine: a message whose body no sync
// fetched (the prefetch is off) has its payload fetched under the commands' own host limit, and
// opens with the key made here, which GnuPG encrypted to.
TEST_F(CliMailDay, AStoredEncryptedMessageDecryptsFromTheCommandLine) {
    auto settings = invoke("load_settings", "{}");
    ASSERT_EQ(settings.status, 0) << settings.err;
    auto s = nlohmann::json::parse(settings.out);
    s["prefetch_body_count"] = 0;
    ASSERT_EQ(invoke("save_settings", nlohmann::json{{"settings", s}}.dump()).status, 0);
    auto key = invoke("crypto_generate_pgp_key", R"({"name":"Alice","email":"alice@example.org"})");
    ASSERT_EQ(key.status, 0) << key.err;
    const std::string fp = nlohmann::json::parse(key.out).at("fingerprint");
    auto exported =
        invoke("crypto_export_pgp_public_key", nlohmann::json{{"fingerprint", fp}}.dump());
    ASSERT_EQ(exported.status, 0) << exported.err;
    wf::testing::GpgPeer gpg;
    gpg.import(nlohmann::json::parse(exported.out).get<std::string>());
    auto sealed = gpg.run({"--armor", "--trust-model", "always", "--recipient", fp, "--encrypt"},
                          "Content-Type: text/plain; charset=utf-8\r\n\r\nMeet at nine.\r\n");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const std::string message =
        "From: s@example.net\r\nTo: alice@example.org\r\nSubject: sealed\r\n"
        "Message-ID: <sealed@example.net>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/encrypted; "
        "protocol=\"application/pgp-encrypted\"; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n"
        "--b1\r\nContent-Type: application/octet-stream\r\n\r\n" +
        wf::testing::crlf_lines(sealed.out) + "\r\n--b1--\r\n";
    ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, message).status, 0);
    add_and_sync();

    auto opened = invoke("crypto_decrypt_email", "{\"emailId\":" + id_of("sealed") + "}");
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(
        nlohmann::json::parse(opened.out).at("body_text").get<std::string>().find("Meet at nine."),
        std::string::npos)
        << opened.out;
}

// The bound: 0 leaves a change queued and says so; a server that cannot be reached holds the
// program no longer than the bound, and the change waits in the queue. trigger_sync and
// trigger_sync_account carry the queue before their pass, so the pass keeps the change.
TEST_F(CliMailDay, WhatTheBoundLeavesIsCountedAndTheNextSyncCarriesItFirst) {
    const std::string day = "Tue, 15 Dec 2026 10:00:00 +0000";
    for (const char* m : {"m1", "m2"}) save("INBOX", m, day);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Work"}).status, 0);
    add_and_sync();
    const std::string work = folder_id("Work");

    const struct {
        const char* message;
        const char* sync;
    } cases[] = {{"m1", "trigger_sync_account"}, {"m2", "trigger_sync"}};
    for (const auto& c : cases) {
        auto moved = invoke_carrying(
            "0", "move_emails",
            R"({"emailIds":[)" + id_of(c.message) + R"(],"targetFolderId":")" + work + "\"}");
        EXPECT_EQ(moved.status, 0) << moved.err;
        EXPECT_NE(
            moved.err.find("wrenfold-cli: 1 server operation left queued (--carry-seconds 0)"),
            std::string::npos)
            << moved.err;
        EXPECT_EQ(server("INBOX").count(c.message), 1u) << "carried despite the bound of 0";
        EXPECT_EQ(open_operations(), 1u);

        auto synced = invoke(c.sync, std::string(c.sync) == "trigger_sync"
                                         ? "{}"
                                         : std::string(R"({"accountId":")") + kId + "\"}");
        EXPECT_EQ(synced.status, 0) << synced.err;
        EXPECT_EQ(server("Work").count(c.message), 1u) << c.sync << ": the move never left";
        EXPECT_EQ(server("INBOX").count(c.message), 0u) << c.sync;
        EXPECT_EQ(stored_folder(c.message), work) << c.sync << " brought the message back";
        EXPECT_EQ(open_operations(), 0u) << c.sync;
    }

    // Nothing listens where the account's server was: the program ends at the bound.
    set_imap_port(1);
    const auto started = std::chrono::steady_clock::now();
    auto starred = invoke_carrying("2", "star_emails",
                                   R"({"emailIds":[)" + id_of("m1") + R"(],"starred":true})");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(starred.status, 0) << starred.err;
    EXPECT_EQ(starred.out, "null\n");
    EXPECT_NE(starred.err.find("wrenfold-cli: 1 server operation still queued after 2 s"),
              std::string::npos)
        << starred.err;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(open_operations(), 1u);
    // The server is back: the next command's sync carries the star before its pass.
    set_imap_port(dovecot_->imaps_port());
    auto synced = invoke("trigger_sync_account", std::string(R"({"accountId":")") + kId + "\"}");
    EXPECT_EQ(synced.status, 0) << synced.err;
    EXPECT_TRUE(server("Work")["m1"].flagged);
    EXPECT_EQ(open_operations(), 0u);
}

// Beside a window whose index writer is in use (here this process's writer on the same index,
// holding it as the window's does), a flag command ends with its own work: the index change it
// cannot write at once is recorded, and the window's writer takes it in.
TEST_F(CliMailDay, AFlagCommandBesideAWindowUsingTheIndexEndsWithItsOwnWork) {
    using namespace std::chrono_literals;
    const std::string day = "Tue, 15 Dec 2026 10:00:00 +0000";
    for (const char* m : {"alone", "beside"}) save("INBOX", m, day);
    add_and_sync();
    auto star = [&](const char* message) {
        const auto started = std::chrono::steady_clock::now();
        auto r =
            invoke("star_emails", R"({"emailIds":[)" + id_of(message) + R"(],"starred":true})");
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(server("INBOX")[message].flagged) << message;
        return took;
    };
    const auto alone = star("alone");  // the command's own work: the server's and the index's

    const auto index_dir = home_.path() / "wrenfold" / "search_index";
    wf::search::WriterConfig held{.index_dir = index_dir, .database_path = database()};
    held.idle_close = 120s;
    held.pending_retry = 100ms;
    auto window = wf::search::IndexWriter::start(held);
    auto db = wf::storage::open_database(database()).value();
    auto row = wf::storage::get_email_by_message_id(db, "<alone@example.net>");
    ASSERT_TRUE(row && *row);
    window->index({**row});
    ASSERT_TRUE(window->flush(10s));
    ASSERT_FALSE(wf::search::open_index_writable(index_dir))
        << "the window does not hold the index";

    const auto beside = star("beside");
    EXPECT_LT(beside, alone + 1s) << "alone " << alone / 1ms << " ms, beside the window "
                                  << beside / 1ms << " ms";

    auto starred = [&] {
        std::set<std::string> ids;
        auto index = wf::search::open_index_read_only(index_dir);
        if (!index) return ids;
        auto hits = wf::search::search_advanced(*index, {.is_starred = true}, 10);
        if (hits)
            for (const auto& h : *hits) ids.insert("\"" + h.email_id.to_string() + "\"");
        return ids;
    };
    const std::set<std::string> both{id_of("alone"), id_of("beside")};
    EXPECT_TRUE(wf::testing::eventually([&] { return starred() == both; }, 10s));
    EXPECT_EQ(starred(), both) << "the star never reached the index";
    window->stop();
}

// Two command lines at once, both carrying the account's queue before their syncs: Sent copies
// (queued as a delivered send queues them) and moves (left queued by move_emails), each to a
// folder of its own so that each one's log line is its own. Each entry is carried by one of them
// only: one copy of each message in Sent, each message moved once, and no entry carried a second
// time by the other program (whose log would say it found the work done).
TEST_F(CliMailDay, TwoCommandLinesCarryingOneQueueCarryEachEntryOnce) {
    constexpr int kEach = 4;
    const std::string day = "Tue, 15 Dec 2026 10:00:00 +0000";
    for (int i = 1; i <= kEach; ++i) {
        save("INBOX", "mv" + std::to_string(i), day);
        const std::string box = "Box" + std::to_string(i);
        ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", box}).status, 0);
    }
    add_and_sync();
    for (int i = 1; i <= kEach; ++i) {
        const std::string n = std::to_string(i), sent = "<sent" + n + "@example.net>";
        auto queued = wf::core::queue::persist_user_operation(
            database(), wf::Uuid::parse(kId).value(),
            {wf::core::queue::AppendMessage{
                "Sent", sent, "(\\Seen)",
                "From: alice@example.org\r\nTo: bob@example.com\r\nSubject: sent " + n +
                    "\r\nMessage-ID: " + sent + "\r\nDate: " + day + "\r\n\r\nHello.\r\n"}});
        ASSERT_TRUE(queued) << queued.error();
        auto moved = invoke_carrying("0", "move_emails",
                                     R"({"emailIds":[)" + id_of("mv" + n) +
                                         R"(],"targetFolderId":")" + folder_id("Box" + n) + "\"}");
        ASSERT_EQ(moved.status, 0) << moved.err;
    }
    ASSERT_EQ(open_operations(), 2u * kEach);

    std::vector<wf::testing::ProcessResult> runs(2);
    {
        std::vector<std::jthread> both;
        for (auto& r : runs)
            both.emplace_back([&r] {
                r = wf::testing::run_process({WF_CLI_PATH, "invoke", "trigger_sync_account",
                                              std::string(R"({"accountId":")") + kId + "\"}"});
            });
    }
    for (const auto& r : runs) EXPECT_EQ(r.status, 0) << r.err;

    auto occurrences = [](const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    auto copies = [&](const std::string& mailbox, const std::string& message_id) {
        auto r = dovecot_->doveadm(
            {"fetch", "-u", "alice", "hdr.message-id", "mailbox", mailbox, "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        return occurrences(r.out, message_id);
    };
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(home_.path() / "wrenfold" / "logs"))
        log += wf::testing::read_file(file.path());
    for (int i = 1; i <= kEach; ++i) {
        const std::string n = std::to_string(i), box = "Box" + n;
        const std::string sent = "<sent" + n + "@example.net>", mv = "<mv" + n + "@example.net>";
        EXPECT_EQ(copies("Sent", sent), 1u) << sent;
        EXPECT_EQ(copies(box, mv), 1u) << mv;
        EXPECT_EQ(copies("INBOX", mv), 0u) << mv;
        EXPECT_EQ(occurrences(log, "Bucket: " + sent + " appended in Sent"), 1u) << sent;
        EXPECT_EQ(occurrences(log, "Bucket: " + sent + " already in Sent"), 0u)
            << sent << " was carried twice";
        EXPECT_EQ(occurrences(log, "Bucket: moved 1 UIDs from INBOX to " + box), 1u)
            << mv << " was moved " << occurrences(log, "to " + box) << " times";
        EXPECT_EQ(occurrences(log, "are in " + box + " already"), 0u) << mv << " was carried twice";
    }
    EXPECT_EQ(open_operations(), 0u);
    auto db = wf::storage::open_database(database()).value();
    EXPECT_EQ(wf::storage::query_row(db, "SELECT COUNT(*) FROM operations_queue", {},
                                     [](const wf::storage::Row& row) { return row.u32(0); })
                  .value(),
              0u)
        << "an entry was closed failed";
}

TEST_F(CliMailDay, ListOpenDraftAndAttachmentThroughTheBinary) {
    save("INBOX", "plain", "Tue, 15 Dec 2026 10:00:00 +0000");
    const std::string attached =
        "From: s@example.net\r\nTo: alice@example.org\r\nSubject: minutes\r\n"
        "Message-ID: <minutes@example.net>\r\nDate: Wed, 16 Dec 2026 09:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nThe minutes mention a quokka.\r\n"
        "--b\r\nContent-Type: text/plain; name=\"../../notes.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"../../notes.txt\"\r\n\r\n"
        "Bring the slides.\r\n--b--\r\n";
    ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, attached).status, 0);
    ASSERT_EQ(dovecot_->doveadm({"mailbox", "create", "-u", "alice", "Drafts"}).status, 0);
    // Nothing prefetched: opening a message is what brings its body.
    auto settings = nlohmann::json::parse(invoke("load_settings", "{}").out);
    settings["prefetch_body_count"] = 0;
    auto saved = invoke("save_settings", nlohmann::json{{"settings", settings}}.dump());
    ASSERT_EQ(saved.status, 0) << saved.err;
    auto added = invoke("add_account", R"({"account":)" + account_json(dovecot_->imaps_port()) +
                                           R"(,"password":"alice-password"})");
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(invoke("trigger_sync_account", std::string(R"({"accountId":")") + kId + "\"}").status,
              0);

    auto listed = invoke(
        "list_emails", R"({"folderId":")" + folder_id("INBOX") + R"(","pageSize":50,"offset":0})");
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto page = nlohmann::json::parse(listed.out);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].at("subject"), "minutes");  // newest first
    EXPECT_EQ(page[0].at("body_fetched"), false);

    const std::string id = id_of("minutes");
    auto opened = invoke("fetch_email_body", R"({"emailId":)" + id + "}");
    ASSERT_EQ(opened.status, 0) << opened.err;
    auto body = nlohmann::json::parse(opened.out);
    EXPECT_EQ(body.at("body_fetched"), true);
    EXPECT_NE(body.at("body_text").get<std::string>().find("quokka"), std::string::npos);
    ASSERT_EQ(body.at("attachments").size(), 1u);

    // Saved twice, one copy on the server.
    const std::string draft = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    for (const char* subject : {"first", "second"}) {
        auto r = invoke("save_draft", std::string(R"({"args":{"draftId":")") + draft +
                                          R"(","accountId":")" + kId +
                                          R"(","to":[{"email":"bob@example.org","name":"Bob"}],)"
                                          R"("cc":[],"bcc":[],"subject":")" +
                                          subject + R"(","bodyText":"hi","uploadToImap":true}})");
        ASSERT_EQ(r.status, 0) << subject << ": " << r.err;
    }
    auto drafts = server("Drafts");
    ASSERT_EQ(drafts.size(), 1u);

    // The attachment lands inside the folder given, under its last name, and the folder is
    // shown by the desktop's handler (a stand-in that only records what it was given).
    wf::testing::TempDir target;
    const std::filesystem::path apps = home_.path() / "applications";
    std::filesystem::create_directories(apps);
    const std::filesystem::path shown = home_.path() / "shown.txt";
    std::ofstream(apps / "wf-record-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nMimeType=inode/directory;text/plain;\n"
        << "Exec=sh -c 'echo \"$1\" >> " << shown.string() << "' sh %f\n";
    std::ofstream(home_.path() / "mimeapps.list")
        << "[Default Applications]\ninode/directory=wf-record-open.desktop\n"
        << "text/plain=wf-record-open.desktop\n";
    wf::testing::ScopedEnv config("XDG_CONFIG_HOME", home_.path().c_str());
    auto downloaded = invoke("download_attachment", R"({"emailId":)" + id +
                                                        R"(,"attachmentIndex":0,"savePath":")" +
                                                        target.path().string() + "\"}");
    EXPECT_EQ(downloaded.status, 0) << downloaded.err;
    std::ifstream in(target.path() / "notes.txt");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "Bring the slides.");
    EXPECT_FALSE(std::filesystem::exists(target.path().parent_path().parent_path() / "notes.txt"));
    // A plain text file is opened itself (the handler runs on its own, so it is waited for).
    std::string opened_paths;
    wf::testing::eventually(
        [&] {
            std::ifstream record(shown);
            std::getline(record, opened_paths);
            return !opened_paths.empty();
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
    EXPECT_EQ(opened_paths, (target.path() / "notes.txt").string());

    // The command line fetches remote images under the same rule as the window: a private
    // address is refused before anything is asked of it.
    auto image = invoke("fetch_remote_image", R"({"url":"http://127.0.0.1:9/a.png"})");
    EXPECT_EQ(image.status, 1);
    EXPECT_NE(image.err.find("address not allowed: 127.0.0.1"), std::string::npos) << image.err;
    auto file = invoke("fetch_remote_image", R"({"url":"file:///etc/passwd"})");
    EXPECT_EQ(file.status, 1);
}

// Arguments are decoded before anything runs, with the dispatcher's texts.
TEST_F(CliMailDay, BadArgumentsAreRejectedWithTheDecodingTexts) {
    const struct {
        const char* command;
        const char* args;
        const char* starts;
    } cases[] = {
        {"move_emails", R"({"emailIds":[],"targetFolderId":"abc"})",
         "invalid args `targetFolderId` for command `move_emails`: "},
        {"mark_emails_read", R"({"emailIds":["x"]})",
         "invalid args `read` for command `mark_emails_read`: "},
        {"mark_all_seen", R"({"folderId":"abc","seen":true})",
         "invalid args `folderId` for command `mark_all_seen`: "},
        {"resync_emails", R"({"emailIds":["abc"],"full":false})",
         "invalid args `emailIds` for command `resync_emails`: "},
        {"empty_folder", R"({})", "invalid args `folderId` for command `empty_folder`: "},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.command, c.args);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.err.find(c.starts), std::string::npos) << c.command << ": " << r.err;
    }
}

}  // namespace
