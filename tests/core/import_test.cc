// Reading another client's account store: a fixture database built here, opened read-only.
#include "core/accounts/import.h"

#include <gtest/gtest.h>

#include "json/record_reader.h"
#include "storage/database.h"
#include "support/temp_dir.h"

namespace wf::core {
namespace {

using testing::TempDir;

// Builds a small SQLite account store for each case and reads it back as an import would. The
// schema holds the two tables the reader needs, make_store adds a test's rows, and
// read_external_accounts turns accounts paired with a sender identity into DiscoveredAccount
// values. import_accounts_from takes the same path but reports one general text on failure, while
// detect_import_sources only finds stores and account_from_discovered makes the final Account. The
// schema declares no foreign key, so a row may name a sender that does not exist.
const char* kSchema =
    "CREATE TABLE Accounts (Id INTEGER PRIMARY KEY, Server_Host TEXT, Server_Port INTEGER, "
    "Server_Protocol INTEGER, Username TEXT, Identity INTEGER, PrimarySenderIdentityId INTEGER);"
    "CREATE TABLE SenderIdentities (Id INTEGER PRIMARY KEY, Name TEXT, Email TEXT, Server_Host "
    "TEXT, Server_Port INTEGER, Server_Protocol INTEGER, Username TEXT, Signature TEXT);";

// Creates Store.db in the given folder and returns its path; the local connection is gone by then,
// so the reader meets a finished file. Schema and rows run as one batch. The check is EXPECT, not
// ASSERT, because fatal assertions need a function returning void. Call it once per folder: a
// second CREATE TABLE on the same file would fail.
std::filesystem::path make_store(const TempDir& dir, const std::string& rows) {
    auto path = dir.path() / "Store.db";
    auto db = storage::Connection::open(path).value();
    auto r = storage::execute_batch(db, std::string(kSchema) + rows);
    EXPECT_TRUE(r) << r.error().message;
    return path;
}

TEST(Import, RowsBecomeDiscoveredAccounts) {
    TempDir dir;
    auto path = make_store(
        dir,
        "INSERT INTO SenderIdentities VALUES (1,'Ann','ann@example.org',NULL,NULL,NULL,NULL,NULL);"
        "INSERT INTO SenderIdentities VALUES "
        "(2,'Bob','bob@example.org','smtp.b',587,2,'bob-smtp','-- Bob');"
        "INSERT INTO SenderIdentities VALUES (3,'Cy','cy@example.org','smtp.c',25,0,NULL,NULL);"
        "INSERT INTO Accounts VALUES (10,'imap.a',993,1,'ann',0,1);"
        "INSERT INTO Accounts VALUES (11,'imap.b',143,2,'bob-imap',1,2);"
        "INSERT INTO Accounts VALUES (12,'imap.c',143,0,'cy',0,3);"
        "INSERT INTO Accounts VALUES (13,'imap.orphan',993,1,'x',0,99);");
    auto accounts = read_external_accounts(path);
    ASSERT_TRUE(accounts) << accounts.error();
    ASSERT_EQ(accounts->size(), 3u);  // the account without its sender identity is not listed
    // Ann's sender row has no server columns, so the outgoing side takes defaults: an empty host,
    // port 465 and TLS. The user name then comes from the Accounts row.
    const DiscoveredAccount& ann = (*accounts)[0];
    EXPECT_EQ(ann, (DiscoveredAccount{"Ann", "ann@example.org", "imap.a", 993, "", 465,
                                      Security::Tls, Security::Tls, "ann", std::nullopt, false}));
    // Bob's sender row is filled in, so its values win: the user name is bob-smtp, not bob-imap.
    // Protocol code 2 gives StartTls on both sides, and Identity 1 gives the final true where
    // Ann's 0 gave false.
    const DiscoveredAccount& bob = (*accounts)[1];
    EXPECT_EQ(bob, (DiscoveredAccount{"Bob", "bob@example.org", "imap.b", 143, "smtp.b", 587,
                                      Security::StartTls, Security::StartTls, "bob-smtp", "-- Bob",
                                      true}));
    // Protocol code 0 (and any other unknown code) imports as TLS, never as no encryption.
    EXPECT_EQ((*accounts)[2].imap_security, Security::Tls);
    EXPECT_EQ((*accounts)[2].smtp_security, Security::Tls);
}

// Tables without rows are a success with an empty list, unlike a database without the tables,
// which fails.
TEST(Import, EmptyStoreGivesNoAccounts) {
    TempDir dir;
    auto accounts = read_external_accounts(make_store(dir, ""));
    ASSERT_TRUE(accounts);
    EXPECT_TRUE(accounts->empty());
}

// One bad row fails the whole read instead of being skipped, and import_accounts_from hides the
// detailed reason behind its general text.
TEST(Import, BadRowsAndBadFilesFailWhole) {
    struct Case {
        const char* rows;
        const char* prefix;
    };
    // In order: a missing host, a port above 65535, a port that stays text because SQLite cannot
    // convert it to an integer, a protocol code one past 255, and an Identity of 2 to the power
    // 32.
    const Case cases[] = {
        {"INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,NULL,NULL,NULL,NULL);"
         "INSERT INTO Accounts VALUES (1,NULL,993,1,'a',0,1);",
         "Row error: "},
        {"INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,70000,NULL,NULL,NULL);"
         "INSERT INTO Accounts VALUES (1,'h',993,1,'a',0,1);",
         "Row error: Integer 70000 out of range at index 8"},
        {"INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,NULL,NULL,NULL,NULL);"
         "INSERT INTO Accounts VALUES (1,'h','imaps',1,'a',0,1);",
         "Row error: "},
        {"INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,NULL,256,NULL,NULL);"
         "INSERT INTO Accounts VALUES (1,'h',993,1,'a',0,1);",
         "Row error: Integer 256 out of range"},
        {"INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,NULL,NULL,NULL,NULL);"
         "INSERT INTO Accounts VALUES (1,'h',993,1,'a',4294967296,1);",
         "Row error: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = read_external_accounts(make_store(dir, c.rows));
        ASSERT_FALSE(r) << c.rows;
        EXPECT_TRUE(r.error().display().starts_with(c.prefix)) << r.error();
        EXPECT_EQ(import_accounts_from(dir.path() / "Store.db").error().display(),
                  "No provider could read this database");
    }
    // SQLite checks the file header at the first read, not on opening, so a plain text file fails
    // as a query error and a missing file as an open error.
    TempDir dir;
    testing::write_file(dir.path() / "notes.txt", "this is not a database, just text\n");
    EXPECT_TRUE(read_external_accounts(dir.path() / "notes.txt")
                    .error()
                    .display()
                    .starts_with("Query error: "));
    EXPECT_EQ(import_accounts_from(dir.path() / "notes.txt").error().display(),
              "No provider could read this database");
    auto missing = dir.path() / "missing.db";
    EXPECT_TRUE(
        read_external_accounts(missing).error().display().starts_with("Cannot open database: "));
    EXPECT_FALSE(std::filesystem::exists(missing));  // never created
    auto other = dir.path() / "other.db";
    {
        // The inner block ends the writing connection before the reader opens the file. This is a
        // sound database that merely lacks the expected tables.
        auto db = storage::Connection::open(other).value();
        ASSERT_TRUE(storage::execute_batch(db, "CREATE TABLE t (x);"));
    }
    EXPECT_TRUE(
        read_external_accounts(other).error().display().starts_with("Query error: no such table"));
}

TEST(Import, TheStoreIsNeverModified) {
    TempDir dir;
    auto path =
        make_store(dir,
                   "INSERT INTO SenderIdentities VALUES (1,'A','a@x',NULL,NULL,NULL,NULL,NULL);"
                   "INSERT INTO Accounts VALUES (1,'h',993,1,'a',0,1);");
    const std::string before = testing::read_file(path);
    // Counts folder entries as well, since a journal or other side file would leave the store's
    // own bytes unchanged.
    const auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    };
    const std::size_t files = entries();
    ASSERT_TRUE(read_external_accounts(path));
    ASSERT_TRUE(import_accounts_from(path));
    EXPECT_EQ(testing::read_file(path), before);
    EXPECT_EQ(entries(), files);
}

TEST(Import, DetectionLooksInTheLocalDataFolder) {
    TempDir dir;
    // Points the lookup at the empty temporary folder; otherwise a store in the real data folder
    // of whoever runs the test could be found.
    testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    EXPECT_TRUE(detect_import_sources().empty());
    std::filesystem::create_directories(dir.path() / "Mailbird" / "Store");
    testing::write_file(dir.path() / "Mailbird" / "Store" / "Store.db",
                        "");  // damaged: still found
    auto found = detect_import_sources();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "External email client");
    EXPECT_EQ(found[0].db_path, (dir.path() / "Mailbird" / "Store" / "Store.db").string());
    EXPECT_EQ(json::to_json(found[0]),
              R"({"name":"External email client","db_path":")" + found[0].db_path + R"("})");
    // SQLite opens a zero-length file as a database without tables, so detection lists it but
    // reading it still fails.
    EXPECT_EQ(import_accounts_from(found[0].db_path).error().display(),
              "No provider could read this database");
}

TEST(Import, DiscoveredAccountBecomesAPasswordAccount) {
    // The two security values differ on purpose, so swapping the incoming and outgoing sides would
    // show.
    DiscoveredAccount d{"Bob", "bob@example.org",  "imap.b",      143,        "smtp.b",
                        587,   Security::StartTls, Security::Tls, "bob-smtp", "sig",
                        true};
    // Converting the same input twice must give two ids, as each conversion draws a random version
    // 4 UUID.
    Account a = account_from_discovered(d);
    Account b = account_from_discovered(d);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.version(), 4);
    EXPECT_EQ(a.name, "Bob");
    EXPECT_EQ(a.email, "bob@example.org");
    EXPECT_EQ(std::get<ImapConfig>(a.incoming),
              (ImapConfig{"imap.b", 143, Security::StartTls, "bob-smtp", false}));
    EXPECT_EQ(a.outgoing, (SmtpConfig{"smtp.b", 587, Security::Tls, "bob-smtp", false}));
    EXPECT_EQ(a.signature, "sig");
    EXPECT_TRUE(a.auth_method.is_password());
    // The discovered account's last member is true here, yet is_default must stay false.
    EXPECT_FALSE(a.is_default || a.calendar_enabled || a.calendar_config.has_value());
}

}  // namespace
}  // namespace wf::core
