// The migration runner and the 58 scripts, on fresh files and on databases built at old versions.
#include "storage/migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::all_columns;
using testing::count;
using testing::exec;
using testing::insert_account;
using testing::insert_folder;
using testing::open_at_version;
using testing::rows;
using testing::scalar;

constexpr const char* kTarget = "wrenfold_storage::migrations: ";

// The messages the runner logged, in order ("WARN Migration 43: ..." / "INFO Applied ...").
std::vector<std::string> migration_log(testing::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        auto at = line.find(kTarget);
        if (at == std::string::npos) continue;
        std::string level = line.find(" WARN ") != std::string::npos ? "WARN " : "INFO ";
        out.push_back(level + line.substr(at + std::string(kTarget).size()));
    }
    return out;
}

void insert_email(Connection& db, const std::string& id, const std::string& folder_id,
                  const char* message_id, const char* date = "2024-01-01T00:00:00+00:00") {
    auto r = execute(db,
                     "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, "
                     "date, message_id) VALUES (?1, 'acc', ?2, '{\"name\":null,\"email\":"
                     "\"a@x\"}', '[]', ?3, ?4)",
                     {id, folder_id, date, message_id ? Value(message_id) : Value(null)});
    ASSERT_TRUE(r) << r.error().message;
}

class MigrationsTest : public ::testing::Test {
  protected:
    std::filesystem::path db_path() const { return dir_.path() / "wrenfold.db"; }
    Result<Connection, StorageError> reopen() { return open_database(db_path()); }
    Connection reopen_ok() {
        auto db = reopen();
        EXPECT_TRUE(db) << (db ? "" : format_storage_error(db.error()));
        return std::move(db).value();
    }
    std::vector<std::string> fresh_columns() {
        wf::testing::TempDir other;
        auto db = open_database(other.path() / "fresh.db");
        return all_columns(*db);
    }
    wf::testing::TempDir dir_;
};

TEST_F(MigrationsTest, FreshSchemaEqualsTheGoldenFile) {
    Connection db = reopen_ok();
    std::string golden =
        wf::testing::read_file(std::filesystem::path(WF_STORAGE_GOLDEN_DIR) / "schema_v58.sql");
    EXPECT_EQ(testing::dump_schema(db), golden);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'"), 24);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM pragma_table_info('emails')"), 33);
}

TEST_F(MigrationsTest, FreshFileLogsFiftyEightAppliedAndTwoSkippedColumns) {
    testing::LogCapture capture;
    { Connection db = reopen_ok(); }
    std::vector<std::string> expected;
    for (int v = 1; v <= 58; ++v) {
        if (v == 43 || v == 48)
            expected.push_back("WARN Migration " + std::to_string(v) +
                               ": column already exists, skipping");
        expected.push_back("INFO Applied migration " + std::to_string(v));
    }
    EXPECT_EQ(migration_log(capture), expected);

    // A current database applies and logs nothing.
    { Connection db = reopen_ok(); }
    EXPECT_EQ(migration_log(capture), expected);
}

TEST_F(MigrationsTest, RepeatedScriptsAreTheSameStatements) {
    ASSERT_EQ(migration_steps(43).size(), 1u);
    EXPECT_EQ(migration_steps(43)[0].sql, migration_steps(41)[0].sql);
    ASSERT_EQ(migration_steps(48).size(), 1u);
    EXPECT_EQ(migration_steps(48)[0].sql, migration_steps(47).back().sql);
    EXPECT_TRUE(migration_steps(0).empty());
    EXPECT_TRUE(migration_steps(59).empty());
}

// Old databases: each built by running its first N scripts, some with the state that an
// earlier runner or build left behind, then opened.
TEST_F(MigrationsTest, OldDatabasesReachVersion58WithEveryColumn) {
    struct Case {
        const char* what;
        int version;
        std::function<void(Connection&)> quirk;
        bool same_schema_text;  // column order untouched by the quirk
    };
    std::vector<Case> cases = {
        {"version 9", 9, nullptr, true},
        {"version 10 with imap_uid added by an earlier build", 10,
         [](Connection& db) { exec(db, "ALTER TABLE emails ADD COLUMN imap_uid INTEGER"); }, true},
        {"version 11 recorded by the old runner without body_fetched", 10,
         [](Connection& db) {
             exec(db,
                  "ALTER TABLE emails ADD COLUMN imap_uid INTEGER;"
                  "INSERT INTO schema_version VALUES (11)");
         },
         false},
        {"version 12", 12, nullptr, true},
        {"version 37", 37, nullptr, true},
        {"version 46 recorded by the old runner with only precedence of 47", 46,
         [](Connection& db) {
             exec(db,
                  "ALTER TABLE emails ADD COLUMN precedence TEXT;"
                  "INSERT INTO schema_version VALUES (47)");
         },
         false},
        {"version 50", 50, nullptr, true},
        {"version 51", 51, nullptr, true},
        {"version 52", 52, nullptr, true},
        {"version 53", 53, nullptr, true},
        {"version 54", 54, nullptr, true},
        {"version 55", 55, nullptr, true},
        {"version 56", 56, nullptr, true},
        {"version 57", 57, nullptr, true},
    };
    const auto expected_columns = fresh_columns();
    const std::string golden =
        wf::testing::read_file(std::filesystem::path(WF_STORAGE_GOLDEN_DIR) / "schema_v58.sql");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(db_path());
        std::filesystem::remove(db_path().native() + "-wal");
        std::filesystem::remove(db_path().native() + "-shm");
        {
            Connection old = open_at_version(db_path(), c.version);
            if (c.quirk) c.quirk(old);
        }
        Connection db = reopen_ok();
        EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM schema_version"), "58");
        EXPECT_EQ(all_columns(db), expected_columns);
        if (c.same_schema_text) {
            EXPECT_EQ(testing::dump_schema(db), golden);
        }
    }
}

// The old runner dropped the whole rest of a script when its first ADD COLUMN met an existing
// column; now only that statement is passed over.
TEST_F(MigrationsTest, ExistingColumnSkipsOnlyItsOwnStatement) {
    struct Case {
        int script;
        std::string before;  // run on the database at script-1
        std::vector<std::string> must_exist;
    };
    std::vector<Case> cases = {
        {11, "ALTER TABLE emails ADD COLUMN imap_uid INTEGER", {"emails.body_fetched"}},
        {14,
         "ALTER TABLE sync_state ADD COLUMN uidvalidity INTEGER NOT NULL DEFAULT 0",
         {"sync_state.highest_modseq"}},
        {20, "ALTER TABLE emails ADD COLUMN thread_id TEXT", {}},
        {24, "ALTER TABLE emails ADD COLUMN raw_encrypted_body BLOB", {}},
        {32, "ALTER TABLE templates ADD COLUMN type TEXT NOT NULL DEFAULT 'email'", {}},
        {34,
         "ALTER TABLE contacts ADD COLUMN phone TEXT",
         {"contacts.company", "contacts.notes", "contacts.vcard_uid", "contacts.updated_at"}},
        {47,
         "ALTER TABLE emails ADD COLUMN precedence TEXT",
         {"emails.x_mailer", "emails.x_campaign", "email_categories.user_override"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("script " + std::to_string(c.script));
        wf::testing::TempDir dir;
        auto path = dir.path() / "db";
        Connection db = open_at_version(path, c.script - 1);
        if (c.script == 24) {
            insert_account(db, "acc");
            insert_folder(db, "f", "acc", "INBOX");
            exec(db,
                 "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date,"
                 " encryption) VALUES ('e', 'acc', 'f', '{}', '[]', 'd', '\"Pgp\"')");
        }
        exec(db, c.before);
        testing::LogCapture capture;
        ASSERT_TRUE(migrate_to(db, c.script));
        EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM schema_version"), std::to_string(c.script));
        auto cols = all_columns(db);
        for (const auto& col : c.must_exist)
            EXPECT_TRUE(std::count(cols.begin(), cols.end(), col)) << col;
        if (c.script == 20) {
            EXPECT_EQ(count(db,
                            "SELECT COUNT(*) FROM sqlite_schema WHERE name = "
                            "'idx_emails_thread_id'"),
                      1);
        }
        if (c.script == 24) {
            EXPECT_EQ(scalar(db, "SELECT encryption FROM emails"), "\"None\"");
        }
        if (c.script == 32) {
            EXPECT_EQ(count(db,
                            "SELECT COUNT(*) FROM sqlite_schema WHERE name = "
                            "'idx_sms_templates_name'"),
                      1);
        }
        auto log = migration_log(capture);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "WARN Migration " + std::to_string(c.script) +
                              ": column already exists, skipping");
        EXPECT_EQ(log[1], "INFO Applied migration " + std::to_string(c.script));
    }
}

// A database that an earlier runner left at version 11 without body_fetched gets it back
// before script 12, which needs it.
TEST_F(MigrationsTest, ColumnsLostByTheOldRunnerAreRestored) {
    {
        Connection old = open_at_version(db_path(), 10);
        exec(old,
             "ALTER TABLE emails ADD COLUMN imap_uid INTEGER;"
             "INSERT INTO schema_version VALUES (11)");
    }
    testing::LogCapture capture;
    Connection db = reopen_ok();
    auto log = migration_log(capture);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "WARN Migration 11: restored missing column emails.body_fetched");
    EXPECT_EQ(log[1], "INFO Applied migration 12");
    EXPECT_EQ(scalar(db,
                     "SELECT dflt_value FROM pragma_table_info('emails') WHERE name = "
                     "'body_fetched'"),
              "1");
}

TEST_F(MigrationsTest, VersionFortyTwoReceivesTheRest) {
    { Connection old = open_at_version(db_path(), 42); }
    testing::LogCapture capture;
    { Connection db = reopen_ok(); }
    std::vector<std::string> expected = {"WARN Migration 43: column already exists, skipping",
                                         "INFO Applied migration 43",
                                         "INFO Applied migration 44",
                                         "INFO Applied migration 45",
                                         "INFO Applied migration 46",
                                         "INFO Applied migration 47",
                                         "WARN Migration 48: column already exists, skipping",
                                         "INFO Applied migration 48",
                                         "INFO Applied migration 49",
                                         "INFO Applied migration 50",
                                         "INFO Applied migration 51",
                                         "INFO Applied migration 52",
                                         "INFO Applied migration 53",
                                         "INFO Applied migration 54",
                                         "INFO Applied migration 55",
                                         "INFO Applied migration 56",
                                         "INFO Applied migration 57",
                                         "INFO Applied migration 58"};
    EXPECT_EQ(migration_log(capture), expected);
}

TEST_F(MigrationsTest, NewerDatabaseIsRefusedAndLeftUntouched) {
    {
        Connection db = reopen_ok();
        exec(db, "INSERT INTO schema_version VALUES (59); CREATE TABLE from_the_future (x)");
    }
    auto db = reopen();
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().is_migration());
    EXPECT_EQ(format_storage_error(db.error()),
              "migration error: database schema version 59 is newer than this program supports "
              "(58); it was written by a later version of Wrenfold");
    Connection raw = testing::open_raw(db_path());
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM schema_version"), 59);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'from_the_future'"), 1);
}

// A version that cannot be read is not version 0: re-running script 10 would delete all mail.
TEST_F(MigrationsTest, UnreadableVersionIsAnErrorNotVersionZero) {
    {
        Connection db = reopen_ok();
        insert_account(db, "acc");
        insert_folder(db, "f", "acc", "INBOX");
        insert_email(db, "e1", "f", "m1");
        exec(db,
             "ALTER TABLE schema_version RENAME TO schema_version_old;"
             "CREATE VIEW schema_version AS SELECT version FROM vanished_table");
    }
    auto db = reopen();
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().is_database());
    EXPECT_NE(format_storage_error(db.error()).find("vanished_table"), std::string::npos)
        << format_storage_error(db.error());
    Connection raw = testing::open_raw(db_path());
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM emails"), 1);
}

TEST_F(MigrationsTest, FailingScriptRollsBackAndFailsEveryOpen) {
    {
        Connection old = open_at_version(db_path(), 39);
        // The index of script 40 cannot be built on a view; its earlier CREATE TABLE succeeds.
        exec(old, "CREATE VIEW tracking_events AS SELECT 1 AS tracking_id, 2 AS occurred_at");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::LogCapture capture;
        auto db = reopen();
        ASSERT_FALSE(db);
        EXPECT_EQ(format_storage_error(db.error()),
                  "migration error: Migration 40 failed: views may not be indexed");
        EXPECT_TRUE(migration_log(capture).empty());
    }
    Connection raw = testing::open_raw(db_path());
    EXPECT_EQ(scalar(raw, "SELECT MAX(version) FROM schema_version"), "39");
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'tracked_emails'"), 0);
    // Once the cause is removed the next open goes on.
    exec(raw, "DROP VIEW tracking_events");
    EXPECT_TRUE(reopen());
}

// Several connections opening one new file at once: every script is applied exactly once.
TEST_F(MigrationsTest, ConcurrentOpenersOfAFreshFileMigrateOnce) {
    testing::LogCapture capture;
    constexpr int kOpeners = 8;
    std::vector<std::string> errors(kOpeners);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kOpeners; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kOpeners) std::this_thread::yield();
            auto db = open_database(db_path());
            if (!db) errors[i] = format_storage_error(db.error());
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    Connection db = reopen_ok();
    EXPECT_EQ(
        rows(db, "SELECT count(*), count(DISTINCT version), max(version) FROM schema_version"),
        std::vector<std::string>{"58|58|58"});
    auto log = migration_log(capture);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("INFO Applied"); }),
              58);
}

TEST_F(MigrationsTest, ConcurrentOpenersInSeparateProcesses) {
    constexpr int kProcesses = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto db = open_database(db_path());
            if (!db) fprintf(stderr, "CHILD: %s\n", format_storage_error(db.error()).c_str());
            _exit(db ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Connection db = reopen_ok();
    EXPECT_EQ(
        rows(db, "SELECT count(*), count(DISTINCT version), max(version) FROM schema_version"),
        std::vector<std::string>{"58|58|58"});
}

// ---- the scripts that change data ----

TEST_F(MigrationsTest, Script9KeepsTheSmallestIdOfEachDuplicateGroup) {
    Connection db = open_at_version(db_path(), 8);
    insert_account(db, "acc");
    insert_folder(db, "f", "acc", "INBOX");
    insert_folder(db, "g", "acc", "Other");
    insert_email(db, "b", "f", "m1");
    insert_email(db, "a", "f", "m1");
    insert_email(db, "c", "g", "m1");
    insert_email(db, "d", "f", nullptr);
    insert_email(db, "e", "f", nullptr);
    ASSERT_TRUE(migrate_to(db, 9));
    EXPECT_EQ(rows(db, "SELECT id FROM emails ORDER BY id"),
              (std::vector<std::string>{"a", "c", "d", "e"}));
}

TEST_F(MigrationsTest, Script10EmptiesTheMailStoreOfAVersion9Database) {
    {
        Connection db = open_at_version(db_path(), 9);
        insert_account(db, "acc");
        insert_folder(db, "f", "acc", "INBOX");
        exec(db,
             "UPDATE folders SET unread_count = 3, total_count = 9;"
             "INSERT INTO sync_state (account_id, folder_path, last_uid) VALUES ('acc', "
             "'INBOX', 77)");
        insert_email(db, "e1", "f", "m1");
    }
    Connection db = reopen_ok();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM emails"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sync_state"), 0);
    EXPECT_EQ(rows(db, "SELECT id, unread_count, total_count FROM folders"),
              std::vector<std::string>{"f|0|0"});
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(MigrationsTest, Script12KeepsTheFetchedCopyOfAUid) {
    Connection db = open_at_version(db_path(), 11);
    insert_account(db, "acc");
    insert_folder(db, "f", "acc", "INBOX");
    exec(db,
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
         "imap_uid, body_fetched, body_html, created_at) VALUES "
         "('long', 'acc', 'f', '{}', '[]', 'd', 7, 0, '<p>a much longer body</p>', '2024-01-01'),"
         "('fetched', 'acc', 'f', '{}', '[]', 'd', 7, 1, '<p>x</p>', '2024-01-02'),"
         "('early', 'acc', 'f', '{}', '[]', 'd', 8, 1, 'same', '2024-01-01'),"
         "('late', 'acc', 'f', '{}', '[]', 'd', 8, 1, 'same', '2024-01-03'),"
         "('no-uid-1', 'acc', 'f', '{}', '[]', 'd', NULL, 0, NULL, '2024-01-01'),"
         "('no-uid-2', 'acc', 'f', '{}', '[]', 'd', NULL, 0, NULL, '2024-01-01')");
    ASSERT_TRUE(migrate_to(db, 12));
    EXPECT_EQ(rows(db, "SELECT id FROM emails ORDER BY id"),
              (std::vector<std::string>{"early", "fetched", "no-uid-1", "no-uid-2"}));
    auto dup = execute(db,
                       "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses,"
                       " date, imap_uid) VALUES ('dup', 'acc', 'f', '{}', '[]', 'd', 7)",
                       {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: emails.folder_id, emails.imap_uid");
}

TEST_F(MigrationsTest, Script26And37And39) {
    Connection db = open_at_version(db_path(), 25);
    exec(db, "INSERT INTO templates (id, name) VALUES ('seed-en-1', 'old'), ('mine', 'kept')");
    exec(db,
         "INSERT INTO contacts (id, name, email) VALUES "
         "('1', '\"Ann\"', 'ann@x'), ('2', ' ', 'space@x'), ('3', ' \"Bo\" ', 'bo@x'), "
         "('4', '', 'empty@x'), ('5', 'Plain Name', 'plain@x'), ('6', NULL, 'null@x'), "
         "('7', '\"\"', 'quotes@x')");
    insert_account(db, "with-sig");
    insert_account(db, "empty-sig");
    insert_account(db, "no-sig");
    exec(db,
         "UPDATE accounts SET signature = '<b>Sig</b>' WHERE id = 'with-sig';"
         "UPDATE accounts SET signature = '' WHERE id = 'empty-sig'");
    ASSERT_TRUE(migrate_to(db, 39));
    EXPECT_EQ(rows(db, "SELECT id FROM templates"), std::vector<std::string>{"mine"});
    EXPECT_EQ(rows(db, "SELECT id, name FROM contacts ORDER BY id"),
              (std::vector<std::string>{"1|Ann", "2|NULL", "3|\"Bo\"", "4|NULL", "5|Plain Name",
                                        "6|NULL", "7|NULL"}));
    auto sigs = rows(db,
                     "SELECT id, account_id, name, content_html, is_default, created_at FROM "
                     "signatures");
    ASSERT_EQ(sigs.size(), 1u);
    std::regex sig(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\|with-sig\\|"
        "Domyślny\\|<b>Sig</b>\\|1\\|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_match(sigs[0], sig)) << sigs[0];
    EXPECT_EQ(scalar(db, "SELECT signature FROM accounts WHERE id = 'with-sig'"), "<b>Sig</b>");
}

TEST_F(MigrationsTest, Script49DropsUidlessCopiesOfAServerMessage) {
    Connection db = open_at_version(db_path(), 48);
    insert_account(db, "acc");
    insert_folder(db, "f", "acc", "INBOX");
    insert_folder(db, "g", "acc", "Other");
    exec(db,
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
         "imap_uid, message_id) VALUES "
         "('server', 'acc', 'f', '{}', '[]', 'd', 1, 'm@x'),"
         "('local', 'acc', 'f', '{}', '[]', 'd', NULL, '<m@x>'),"
         "('other-folder', 'acc', 'g', '{}', '[]', 'd', NULL, '<m@x>'),"
         "('empty-id', 'acc', 'f', '{}', '[]', 'd', NULL, ''),"
         "('different', 'acc', 'f', '{}', '[]', 'd', NULL, '<n@x>')");
    ASSERT_TRUE(migrate_to(db, 49));
    EXPECT_EQ(rows(db, "SELECT id FROM emails ORDER BY id"),
              (std::vector<std::string>{"different", "empty-id", "other-folder", "server"}));
}

TEST_F(MigrationsTest, Script50DropsLocalSentCopiesWithinTenMinutes) {
    Connection db = open_at_version(db_path(), 49);
    insert_account(db, "acc");
    insert_folder(db, "sent", "acc", "Sent", "\"Sent\"");
    insert_folder(db, "inbox", "acc", "INBOX", "\"Inbox\"");
    const char* from = "'{\"name\":null,\"email\":\"me@x\"}'";
    auto row = [&](const char* id, const char* folder, const char* uid, const char* subject,
                   const char* date, int fetched = 1, const char* sender = nullptr) {
        exec(db, std::string("INSERT INTO emails (id, account_id, folder_id, from_address, "
                             "to_addresses, date, imap_uid, subject, body_fetched) VALUES ('") +
                     id + "', 'acc', '" + folder + "', " + (sender ? sender : from) + ", '[]', '" +
                     date + "', " + uid + ", '" + subject + "', " + std::to_string(fetched) + ")");
    };
    row("server", "sent", "5", "Hello", "2024-03-05T12:00:00+00:00");
    row("near", "sent", "NULL", "Hello", "2024-03-05T12:09:59+00:00");
    row("far", "sent", "NULL", "Hello", "2024-03-05T12:11:00+00:00");
    row("case", "sent", "NULL", "hello", "2024-03-05T12:01:00+00:00");
    row("unfetched", "sent", "NULL", "Hello", "2024-03-05T12:01:00+00:00", 0);
    row("sender", "sent", "NULL", "Hello", "2024-03-05T12:01:00+00:00", 1,
        "'{\"name\":\"Me\",\"email\":\"me@x\"}'");
    row("inbox-server", "inbox", "6", "Hi", "2024-03-05T12:00:00+00:00");
    row("inbox-local", "inbox", "NULL", "Hi", "2024-03-05T12:01:00+00:00");
    ASSERT_TRUE(migrate_to(db, 50));
    EXPECT_EQ(rows(db, "SELECT id FROM emails ORDER BY id"),
              (std::vector<std::string>{"case", "far", "inbox-local", "inbox-server", "sender",
                                        "server", "unfetched"}));
}

// A series stored before 57 has no end of its last occurrence: it is taken as never ending, so a
// range long after its first day still finds it, while a single event keeps its own end.
TEST_F(MigrationsTest, Script57LetsALaterRangeFindASeriesStoredBefore) {
    Connection db = open_at_version(db_path(), 56);
    insert_account(db, "acc");
    exec(db,
         "INSERT INTO calendars (id, account_id, name, remote_id) VALUES ('c', 'acc', 'Team', "
         "'/team/');"
         "INSERT INTO calendar_events (id, calendar_id, account_id, title, start_time, end_time, "
         "recurrence_rule, remote_id) VALUES "
         "('weekly', 'c', 'acc', 'Planning', '2024-03-05T19:00:00+00:00', "
         "'2024-03-05T20:00:00+00:00', 'FREQ=WEEKLY;BYDAY=TU', 'w.ics'),"
         "('once', 'c', 'acc', 'Dentist', '2024-03-06T09:00:00+00:00', "
         "'2024-03-06T10:00:00+00:00', NULL, 'o.ics')");
    ASSERT_TRUE(migrate_to(db, 57));
    EXPECT_EQ(rows(db, "SELECT id, time_zone, ical_object, recurrence_end FROM calendar_events "
                       "ORDER BY id"),
              (std::vector<std::string>{"once|NULL|NULL|NULL",
                                        "weekly|NULL|NULL|9999-12-31T23:59:59+00:00"}));
    EXPECT_EQ(rows(db,
                   "SELECT id FROM calendar_events WHERE COALESCE(recurrence_end, end_time) >= "
                   "'2026-06-01T00:00:00+00:00' AND start_time <= '2026-06-08T00:00:00+00:00'"),
              std::vector<std::string>{"weekly"});
}

// A store the program of version 53 wrote, whose folders hold one row per Message-ID, comes
// through 54 to 56 with every row as it was; from then on a folder takes a second server
// message of the same Message-ID, and each account's health row keeps its state.
TEST_F(MigrationsTest, Scripts54To56KeepEveryRowOfAVersion53Store) {
    {
        Connection old = open_at_version(db_path(), 53);
        insert_account(old, "acc");
        insert_folder(old, "f", "acc", "INBOX");
        insert_folder(old, "g", "acc", "Lists");
        exec(old,
             "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
             "imap_uid, message_id, subject, body_text, flags) VALUES "
             "('server', 'acc', 'f', '{}', '[]', 'd', 1, '<m@x>', 'first', 'body', '{\"seen\":1}'),"
             "('local', 'acc', 'f', '{}', '[]', 'd', NULL, '<n@x>', 'waiting', NULL, '{}'),"
             "('no-id', 'acc', 'f', '{}', '[]', 'd', 2, NULL, 'no id', NULL, '{}'),"
             "('listed', 'acc', 'g', '{}', '[]', 'd', 1, '<m@x>', '[list] first', NULL, '{}');"
             "INSERT INTO account_health VALUES ('acc', '\"Connected\"', '2024-01-01 00:00:00');"
             "INSERT INTO sync_state (account_id, folder_path, last_uid) VALUES ('acc', 'INBOX', "
             "2)");
    }
    auto dump = [](Connection& db) {
        return rows(db,
                    "SELECT id, folder_id, imap_uid, message_id, subject, body_text, flags "
                    "FROM emails ORDER BY id");
    };
    const std::vector<std::string> before = [&] {
        Connection raw = testing::open_raw(db_path());
        return dump(raw);
    }();
    ASSERT_EQ(before.size(), 4u);
    Connection db = reopen_ok();
    EXPECT_EQ(dump(db), before);
    EXPECT_EQ(rows(db, "SELECT account_id, state, last_successful_sync FROM account_health"),
              std::vector<std::string>{"acc|\"Connected\"|NULL"});
    EXPECT_EQ(rows(db, "SELECT last_uid FROM sync_state"), std::vector<std::string>{"2"});
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM sqlite_schema WHERE name = "
                    "'idx_emails_unique_message'"),
              0);
    exec(db,
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
         "imap_uid, message_id, subject) VALUES "
         "('second', 'acc', 'f', '{}', '[]', 'd', 3, '<m@x>', 'another message, the same id')");
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM emails WHERE folder_id = 'f' AND message_id = "
                    "'<m@x>'"),
              2);
    // A UID still names one row.
    auto dup = execute(db,
                       "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses,"
                       " date, imap_uid) VALUES ('dup', 'acc', 'f', '{}', '[]', 'd', 3)",
                       {});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: emails.folder_id, emails.imap_uid");
}

}  // namespace
}  // namespace wf::storage
