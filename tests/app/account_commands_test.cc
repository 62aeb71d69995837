// The account command rows through the dispatcher: a real SQLite file, an in-memory credential
// store.
#include <gtest/gtest.h>

#include <thread>

#include "account_harness.h"
#include "app/picked_paths.h"
#include "app/program/app_state.h"
#include "core/paths.h"
#include "core/queue/operation_worker.h"
#include "core/runtime/runtime.h"
#include "core/sync/sync_manager.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/eventually.h"

namespace wf::app {
namespace {

using testing::CommandHarness;

// A fixed id, so that expected JSON and the keys in the credential store can be written out in the
// tests.
const char* kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Task commands run on the command runtime; its threads end (and free what TLS and HTTP kept per
// thread) before the program does, as in wrenfold-cli.
class StopRuntimeAtEnd : public ::testing::Environment {
  public:
    // Runs once, after the last test of the program, so the tests share one command runtime and
    // none of them may shut it down.
    void TearDown() override { core::runtime::shutdown(); }
};
// The pointer exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kStopRuntime =
    ::testing::AddGlobalTestEnvironment(new StopRuntimeAtEnd);

std::string account_json(const std::string& id, const std::string& name,
                         const std::string& auth = R"("Password")") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","email":")" + name +
           R"(@example.org","incoming":{"Imap":{"host":"imap.example.org","port":993,"security":"Tls","username":")" +
           name +
           R"(","accept_invalid_certs":false}},"outgoing":{"host":"smtp.example.org","port":587,"security":"StartTls","username":")" +
           name +
           R"(","accept_invalid_certs":false},"signature":null,"is_default":false,"auth_method":)" +
           auth + R"(,"calendar_config":null,"calendar_enabled":false})";
}

TEST(AccountCommands, AddListUpdateDelete) {
    CommandHarness h;
    EXPECT_EQ(
        h.ok("add_account", R"({"account":)" + account_json(kId, "ann") + R"(,"password":"pw"})"),
        "null");
    EXPECT_EQ(h.secrets->get(kId), "pw");
    const std::string listed = h.ok("list_accounts");
    // The listing equals what was added, character for character, so the password is not part of
    // it.
    EXPECT_EQ(listed, "[" + account_json(kId, "ann") + "]");

    // update_account keeps the stored address.
    std::string changed = account_json(kId, "ann");
    changed.replace(changed.find("ann@example.org"), 15, "new@example.org");
    changed.replace(changed.find(R"("name":"ann")"), 12, R"("name":"Ann B")");
    EXPECT_EQ(h.ok("update_account", R"({"account":)" + changed + "}"), "null");
    const std::string after = h.ok("list_accounts");
    // Finds the new name right beside the old address: the update was applied, and the address it
    // carried was ignored without an error.
    EXPECT_NE(after.find(R"("name":"Ann B","email":"ann@example.org")"), std::string::npos)
        << after;

    EXPECT_EQ(
        h.ok("update_password", std::string(R"({"accountId":")") + kId + R"(","password":"pw2"})"),
        "null");
    EXPECT_EQ(h.secrets->get(kId), "pw2");
    EXPECT_EQ(h.ok("delete_account", std::string(R"({"accountId":")") + kId + R"("})"), "null");
    EXPECT_EQ(h.ok("list_accounts"), "[]");
    EXPECT_EQ(h.secrets->size(), 0u);  // the password went with the account
}

// The engine already runs when the user adds an account (the window's form): the account's
// operation worker starts at once, so what the user changes reaches the server from the start;
// deleting the account ends it.
TEST(AccountCommands, AnAccountAddedWhileTheEngineRunsGetsItsWorkerAtOnce) {
    using namespace std::chrono_literals;
    CommandHarness h;
    EXPECT_EQ(h.ok("list_accounts"), "[]");  // the store exists
    core::sync::SyncManagerOptions o;
    o.database = core::app_database_path();
    o.config = sync_config_from(AppSettings{});
    o.config.sync_at_start = false;
    o.minute = 1h;  // no timed cycle during the test
    // Held by the test as well as by the manager's options, so the test can ask it for an
    // account's bucket.
    auto workers = std::make_shared<core::queue::OperationWorker>(o.database);
    o.operation_worker = workers;
    auto manager = std::make_shared<core::sync::SyncManager>(o);
    ASSERT_TRUE(manager->start());
    // The account commands find the running engine through the program's state, so this has to
    // come before add_account.
    app_state().set_sync_manager(manager);
    const Uuid id = *Uuid::parse(kId);
    // A bucket stands for a running worker. Start and end may come a little after the command's
    // answer, so the state is polled for up to 10 s and not read once.
    auto worker_runs = [&](bool runs) {
        return wf::testing::eventually([&] { return (workers->bucket(id) != nullptr) == runs; },
                                       10s);
    };

    // A server on this machine that is not there: the worker starts without reaching it.
    std::string account = account_json(kId, "ann");
    for (const char* host : {"imap.example.org", "smtp.example.org"})
        account.replace(account.find(host), std::string(host).size(), "127.0.0.1");
    EXPECT_EQ(h.ok("add_account", R"({"account":)" + account + R"(,"password":"pw"})"), "null");
    EXPECT_TRUE(worker_runs(true)) << "no operation worker for the account just added";
    EXPECT_EQ(h.ok("delete_account", std::string(R"({"accountId":")") + kId + R"("})"), "null");
    EXPECT_TRUE(worker_runs(false)) << "the deleted account's worker still runs";

    // The program's state outlives this test, so the manager is taken out of it before it is
    // stopped; a later test's commands would otherwise reach a stopped engine.
    app_state().set_sync_manager(nullptr);
    manager->stop();
}

// Each command has its own texts, and the front end gets them as they are. The cases build on one
// another: one account is added, then the credential store is made to fail, so their order
// matters.
TEST(AccountCommands, FailureTexts) {
    CommandHarness h;
    EXPECT_EQ(h.rejected("add_account", R"({"account":)" + account_json(kId, "ann") + "}"),
              "invalid args `password` for command `add_account`: command add_account missing "
              "required key password");
    // Succeeds with the id of the rejected call above, which shows that a call without its
    // password left no row behind.
    ASSERT_EQ(
        h.ok("add_account", R"({"account":)" + account_json(kId, "ann") + R"(,"password":"pw"})"),
        "null");
    EXPECT_TRUE(h.rejected("add_account",
                           R"({"account":)" + account_json(kId, "ann") + R"(,"password":"pw"})")
                    .starts_with("storage: database error: UNIQUE constraint failed"));
    const std::string other = "0f9619ff-8b86-4011-b42d-00c04fc964ff";
    // The same unknown id gives "not found" here and "storage: not found" from delete_account; the
    // difference is part of what is pinned.
    EXPECT_EQ(h.rejected("update_account", R"({"account":)" + account_json(other, "x") + "}"),
              "not found");
    EXPECT_EQ(h.rejected("delete_account", R"({"accountId":")" + other + R"("})"),
              "storage: not found");
    // From here on writes to the credential store fail, which the calls for "bob" and
    // update_password depend on.
    h.secrets->fail_writes(core::SecretBackend::Failure{
        core::SecretBackend::Failure::Kind::NoAccess, core::no_access_text("locked")});
    EXPECT_EQ(h.rejected("add_account",
                         R"({"account":)" + account_json(other, "bob") + R"(,"password":"pw"})"),
              "keyring: keyring error: Couldn't access platform secure storage: locked");
    EXPECT_EQ(h.ok("list_accounts"), "[" + account_json(kId, "ann") + "]");  // no row for bob
    // This id has no row, yet the answer is the credential store's error: the write is tried and
    // its failure is what the user sees.
    EXPECT_EQ(h.rejected("update_password", R"({"accountId":")" + other + R"(","password":"x"})"),
              "keyring: keyring error: Couldn't access platform secure storage: locked");
    EXPECT_TRUE(h.rejected("resume_account_connection", R"({"accountId":"abc"})")
                    .find("UUID parsing failed: ") != std::string::npos);
    // A well-formed id without an account is accepted; just text that is no UUID is rejected.
    EXPECT_EQ(h.ok("resume_account_connection", R"({"accountId":")" + other + R"("})"), "null");
}

// An OAuth account keeps its secret under the id with ":oauth" added, so deleting the bare id
// alone would leave the tokens behind. The row is inserted directly, and the expiry of 1 does not
// matter as nothing signs in.
TEST(AccountCommands, DeletingAnOAuthAccountRemovesItsTokenSet) {
    CommandHarness h;
    {
        auto db = storage::open_database(h.data_dir() / "wrenfold.db").value();
        Account a;
        a.id = Uuid::parse(kId).value();
        a.name = a.email = "o@example.org";
        a.incoming = ImapConfig{"imap.gmail.com", 993, Security::Tls, "o@example.org", false};
        a.outgoing = SmtpConfig{"smtp.gmail.com", 465, Security::Tls, "o@example.org", false};
        a.auth_method = AuthMethod::oauth2(OAuthProvider::Google);
        ASSERT_TRUE(storage::insert_account(db, a));
    }
    ASSERT_TRUE(core::store_oauth_tokens_current_scope(Uuid::parse(kId).value(), "a", "r", 1));
    EXPECT_EQ(h.ok("delete_account", std::string(R"({"accountId":")") + kId + R"("})"), "null");
    EXPECT_FALSE(h.secrets->get(std::string(kId) + ":oauth").has_value());
}

TEST(AccountCommands, ProviderGuessAndHealth) {
    CommandHarness h;
    // Upper case in the address must not change the guess, and a domain that is not known gives
    // "unknown" and no error.
    EXPECT_EQ(h.ok("detect_email_provider", R"({"email":"X@GMAIL.com"})"), R"("google")");
    EXPECT_EQ(h.ok("detect_email_provider", R"({"email":"x@hotmail.com"})"), R"("microsoft")");
    EXPECT_EQ(h.ok("detect_email_provider", R"({"email":"x@me.com"})"), R"("apple")");
    EXPECT_EQ(h.ok("detect_email_provider", R"({"email":"x@example.org"})"), R"("unknown")");
    EXPECT_EQ(h.ok("get_account_health"), "[]");
}

// A store of the other client, built where detection looks for it.
void make_store(const CommandHarness& h, const std::string& rows) {
    // Must be the very path import_detect searches under the data home; a store anywhere else
    // would not be found.
    auto dir = h.data_home() / "Mailbird" / "Store";
    std::filesystem::create_directories(dir);
    auto db = storage::Connection::open(dir / "Store.db").value();
    // rows is appended to the same batch, so it has to be complete SQL statements that fit the two
    // tables created before it.
    auto r = storage::execute_batch(
        db,
        "CREATE TABLE Accounts (Id INTEGER PRIMARY KEY, Server_Host TEXT, Server_Port INTEGER, "
        "Server_Protocol INTEGER, Username TEXT, Identity INTEGER, PrimarySenderIdentityId "
        "INTEGER);"
        "CREATE TABLE SenderIdentities (Id INTEGER PRIMARY KEY, Name TEXT, Email TEXT, Server_Host "
        "TEXT, Server_Port INTEGER, Server_Protocol INTEGER, Username TEXT, Signature TEXT);" +
            rows);
    ASSERT_TRUE(r) << r.error().message;
}

TEST(AccountCommands, ImportDetectReadAndSave) {
    CommandHarness h;
    EXPECT_EQ(h.ok("import_detect"), "[]");
    // The sender identity has no server of its own, which is why the result below has an empty
    // smtp_host along with port 465 and TLS. Port 993 and the user name come from the Accounts
    // row.
    make_store(
        h,
        "INSERT INTO SenderIdentities VALUES (1,'Ann','ann@example.org',NULL,NULL,NULL,NULL,NULL);"
        "INSERT INTO Accounts VALUES (1,'imap.example.org',993,1,'ann',1,1);");
    const std::string path = (h.data_home() / "Mailbird" / "Store" / "Store.db").string();
    EXPECT_EQ(h.ok("import_detect"),
              R"([{"name":"External email client","db_path":")" + path + R"("}])");
    const std::string discovered = h.ok("import_accounts", R"({"dbPath":")" + path + R"("})");
    EXPECT_EQ(
        discovered,
        R"([{"display_name":"Ann","email":"ann@example.org","imap_host":"imap.example.org","imap_port":993,"smtp_host":"","smtp_port":465,"imap_security":"Tls","smtp_security":"Tls","username":"ann","signature":null,"is_oauth":true}])");
    // Cuts off the outer brackets: the answer is a list with one entry, and import_save_account
    // takes that entry alone.
    const std::string one = discovered.substr(1, discovered.size() - 2);
    EXPECT_EQ(h.ok("import_save_account", R"({"discovered":)" + one + R"(,"password":"typed"})"),
              "null");
    // Saving the same entry again is not refused: each save makes an account with its own id,
    // hence the two secrets counted below.
    EXPECT_EQ(h.ok("import_save_account", R"({"discovered":)" + one + R"(,"password":"typed"})"),
              "null");
    const std::string listed = h.ok("list_accounts");
    // The entry says is_oauth, but it was saved with a typed password, so the account signs in
    // with that password.
    EXPECT_NE(listed.find(R"("auth_method":"Password")"), std::string::npos) << listed;
    EXPECT_EQ(h.secrets->size(), 2u);  // two saves, two accounts

    // Another file than the detected store is opened only when the user chose it in a dialog.
    testing::TempDir elsewhere;
    const auto copy = elsewhere.path() / "copy.db";
    std::filesystem::copy_file(path, copy);
    const std::string copy_args = R"({"dbPath":")" + copy.string() + R"("})";
    // Turns the path check on and forgets earlier choices, since both are kept for the whole
    // program and an earlier test could have left the file allowed.
    set_trust_all_paths(false);
    clear_picked_paths();
    EXPECT_EQ(h.rejected("import_accounts", copy_args),
              "Refused to use " + copy.string() +
                  ": only a file chosen in a file dialog can be read or written");
    // Stands in for the user's choice in the dialog. The same arguments are now accepted and give
    // the same entries, so the choice was all that was lacking.
    record_picked_file(copy);
    EXPECT_EQ(h.ok("import_accounts", copy_args), discovered);
    clear_picked_paths();
}

// The file lies where detection looks, so the path rule lets it through and the failure comes from
// reading it.
TEST(AccountCommands, ImportOfADamagedStore) {
    CommandHarness h;
    auto dir = h.data_home() / "Mailbird" / "Store";
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "Store.db", "not a database");
    const std::string path = (dir / "Store.db").string();
    EXPECT_EQ(h.rejected("import_accounts", R"({"dbPath":")" + path + R"("})"),
              "No provider could read this database");
}

}  // namespace
}  // namespace wf::app
