// The statement layer and open_database against real database files.
#include "storage/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "storage/migrations.h"
#include "storage_fixtures.h"
#include "support/damaged_database.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::insert_account;
using testing::insert_folder;
using testing::scalar;

class DatabaseTest : public testing::DatabaseFileTest {};

// A new migration changes the number 58 here and in the page size test below. The checks work
// together: 58 rows in total, and 58 distinct versions between 1 and 58, leave no room for a gap
// or a duplicate.
TEST_F(DatabaseTest, FreshFileIsCreatedInWalModeAtVersion58) {
    ASSERT_FALSE(std::filesystem::exists(db_path()));
    Connection db = open();
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(testing::rows(db, "SELECT count(*), max(version) FROM schema_version"),
              std::vector<std::string>{"58|58"});
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
    // One row per version, 1 to 58.
    EXPECT_EQ(count(db,
                    "SELECT COUNT(DISTINCT version) FROM schema_version "
                    "WHERE version BETWEEN 1 AND 58"),
              58);
}

// A new file takes pages of 16 KiB; a file made with SQLite's 4 KiB pages keeps them, and opens
// and migrates as before.
TEST_F(DatabaseTest, NewFilesTakeLargePagesAndOldFilesKeepTheirs) {
    {
        Connection db = open();
        EXPECT_EQ(scalar(db, "PRAGMA page_size"), "16384");
    }
    // The log and shared-memory files go too, so that nothing of the first database is left beside
    // the one made next under the same name.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db_path().string() + suffix);
    {
        // Opened below the level of open_database, so the file gets neither its page size nor its
        // migrations.
        auto old = Connection::open(db_path());
        ASSERT_TRUE(old);
        // The order matters: SQLite takes a page size only before the file has content, and cannot
        // change it once the file is in WAL mode.
        ASSERT_TRUE(execute_batch(*old,
                                  "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; "
                                  "CREATE TABLE early (x); INSERT INTO early VALUES (1);"));
    }
    Connection db = open();
    EXPECT_EQ(scalar(db, "PRAGMA page_size"), "4096");
    EXPECT_EQ(scalar(db, "SELECT max(version) FROM schema_version"), "58");
    EXPECT_EQ(scalar(db, "SELECT x FROM early"), "1");
}

// A write waiting behind another connection's write gets in as soon as that one ends (giving up
// after the busy time-out is the test below).
TEST_F(DatabaseTest, AWriteWaitingForAnotherGetsInAtItsEnd) {
    // Both connections are opened before the lock is taken, so the time measured below holds
    // nothing but the wait of the write.
    Connection holder = open();
    Connection waiter = open();
    ASSERT_TRUE(
        execute_batch(holder, "CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    auto begun = std::chrono::steady_clock::now();
    // From here until the join, the holder connection belongs to this thread and the main thread
    // touches only the waiter.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(execute_batch(holder, "COMMIT;"));
    });
    // Blocks inside the call until the other thread commits; the lock is found busy on the first
    // try, and the statement layer's busy handling does the rest.
    auto written = execute(waiter, "INSERT INTO t VALUES (2)", {});
    const auto waited = std::chrono::steady_clock::now() - begun;
    // Joined before the assertion, because a failed assertion returns from the test, and
    // destroying a thread that is still joinable ends the program.
    release.join();
    ASSERT_TRUE(written) << written.error().message;
    // The clock starts before the thread does, so about 300 ms must pass; 10 ms are left as slack.
    // The upper bound is well below the busy time-out of about 5 seconds, so a write that got in
    // only near the time-out would fail it.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << "in at the first gap";
}

// A writer committing short transactions back to back leaves next to no gap between them, so a
// write waiting for the lock may wait for the writer's whole run; a writer that gives way before
// each transaction lets the waiting write in after at most about one of them.
TEST_F(DatabaseTest, AWriterThatGivesWayLetsAWaitingWriteInBetweenItsTransactions) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    Connection setup = open();
    ASSERT_TRUE(execute_batch(setup, "CREATE TABLE t(x)"));
    // Shared by the two threads: the main thread sets stop, and the writer counts its committed
    // transactions.
    std::atomic<bool> stop{false};
    std::atomic<int> transactions{0};
    // The test is about the lock changing hands, not the disk: neither side waits for a flush
    // (under a loaded disk one flush alone can take longer than the bound below).
    auto without_flushes = [&] {
        // The synchronous setting belongs to a connection and not to the file, so each side has to
        // switch it off for itself.
        Connection c = open();
        EXPECT_TRUE(execute_batch(c, "PRAGMA synchronous=OFF"));
        return c;
    };
    std::thread writer([&] {
        Connection w = without_flushes();
        // Bounds the writer's run, so the loop also ends if stop is never set.
        const auto until = steady_clock::now() + std::chrono::seconds(20);
        while (!stop && steady_clock::now() < until) {
            // Has to come before the transaction begins: giving way while holding the lock would
            // let nobody in.
            give_way_to_waiting_writers();
            auto tx = Transaction::begin(w, Transaction::Mode::Immediate);
            if (!tx) continue;
            (void)execute(w, "INSERT INTO t VALUES (1)", {});
            // Sleeps with the write lock held, so a write arriving now has to wait for the commit
            // below.
            std::this_thread::sleep_for(milliseconds(5));  // what a batch of rows takes
            if (tx->commit()) ++transactions;
        }
    });
    Connection command = without_flushes();
    // The writer is under way before the first write asks.
    ASSERT_TRUE(wf::testing::eventually([&] { return transactions >= 3; }, std::chrono::seconds(2),
                                        milliseconds(1)));
    // Taken after the warm-up, so that the transactions done before the first write do not count
    // as progress made beside the writes.
    const int before_the_writes = transactions;
    std::vector<double> waits;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = steady_clock::now();
        auto written = execute(command, "INSERT INTO t VALUES (2)", {});
        waits.push_back(
            std::chrono::duration<double, std::milli>(steady_clock::now() - t0).count());
        ASSERT_TRUE(written) << written.error().message;
        // Leaves the writer room to take the lock again, so the next write meets a running
        // transaction more often than an idle file.
        std::this_thread::sleep_for(milliseconds(3));
    }
    // Without this the join would last until the writer's own 20 second limit.
    stop = true;
    writer.join();
    // Each of the 20 writes takes 3 ms or more and each transaction about 5: the writer goes on
    // between them (a loaded machine may let it do fewer than one for each).
    EXPECT_GE(transactions - before_the_writes, 5) << "the writer did not go on meanwhile";
    // The longest single wait counts, not the average: at about 5 ms a transaction, 250 ms is some
    // 50 transactions, far more than giving way should cost and far less than the writer's whole
    // run.
    EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 250.0);
    EXPECT_EQ(count(setup, "SELECT COUNT(*) FROM t WHERE x = 2"), 20);
}

TEST_F(DatabaseTest, FailureTextsOfOpening) {
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::string expected;
    };
    // SQLite creates a missing file but not a missing directory, so opening has to fail here.
    auto missing_dir = dir_.path() / "no-such-dir" / "wrenfold.db";
    auto text_file = dir_.path() / "notes.db";
    wf::testing::write_file(text_file,
                            "These are my notes, not a database. They go on for a while so that "
                            "the file is longer than a database header would be.\n");
    // The byte ff occurs in no valid UTF-8 text. The expected message shows it as ef bf bd, the
    // encoding of the replacement character U+FFFD, so the message itself stays valid UTF-8.
    std::string invalid_utf8 = (dir_.path() / "bad\xff.db").native();
    std::vector<Case> cases = {
        {"missing directory", missing_dir,
         "database error: unable to open database file: " + missing_dir.native()},
        {"text file", text_file, "database error: file is not a database"},
        {"path not UTF-8", invalid_utf8,
         "database error: Invalid path: " + (dir_.path() / "bad\xef\xbf\xbd.db").native()},
    };
    for (const auto& c : cases) {
        auto db = open_database(c.path);
        ASSERT_FALSE(db) << c.what;
        EXPECT_EQ(format_storage_error(db.error()), c.expected) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(missing_dir.parent_path()));
    // The refused text file still begins with its own nine characters, so opening did not write a
    // database header over them.
    EXPECT_EQ(wf::testing::read_file(text_file).substr(0, 9), "These are");
}

// A file is looked at without a byte of it changing: missing, empty, sound, or damaged as SQLite
// says (not a database; a malformed schema page; a malformed page of the accounts' table). A
// file left untouched is not opened again in this process, whoever asks.
TEST_F(DatabaseTest, AFileIsInspectedWithoutAWriteAndADamagedOneIsLeftUntouched) {
    namespace fs = std::filesystem;
    using State = DatabaseFile::State;
    const fs::path missing = dir_.path() / "missing.db";
    const fs::path empty = dir_.path() / "empty.db";
    wf::testing::write_file(empty, "");
    const fs::path sound = dir_.path() / "sound.db";
    // The connection returned here is a temporary that closes at the end of the statement, so the
    // file is at rest when it is inspected.
    ASSERT_TRUE(open_database(sound));
    const fs::path text = dir_.path() / "notes.db";
    wf::testing::write_file(text, std::string(4096, 'n'));
    const fs::path schema = dir_.path() / "schema.db";
    wf::testing::make_malformed_database(schema);
    // The accounts' table spans pages of its own; the first of them overwritten.
    const fs::path accounts = dir_.path() / "accounts.db";
    {
        auto db = open_database(accounts);
        ASSERT_TRUE(db);
        std::string rows = "BEGIN;";
        // 300 rows of more than 200 bytes come to over 60,000 bytes, which cannot fit in one page
        // of 16,384, so the table spreads over several.
        for (int i = 0; i < 300; ++i)
            rows +=
                "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
                "VALUES ('" +
                std::to_string(i) + "', 'n', 'e', '" + std::string(200, 'x') + "', '{}');";
        // The checkpoint moves the pages from the log into the database file. Without it the log
        // could still hold a sound copy of the page damaged below, and SQLite would read that one
        // instead.
        ASSERT_TRUE(execute_batch(*db, rows + "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    // Asks SQLite for the page where the accounts' table begins. The connection lives only inside
    // the lambda and is closed before the file is overwritten.
    const auto root = [&] {
        auto db = Connection::open(accounts, Connection::kReadOnlyFlags).value();
        return query_row(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'accounts'", {},
                         [](const Row& r) { return r.i64(0); })
            .value();
    }();
    {
        // Opening for both reading and writing keeps the content; opening for writing alone would
        // empty the file.
        std::fstream f(accounts, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite counts pages from 1, so page 5, for example, starts at 4 * 16384 = 65536. The
        // factor is the page size of a new file and has to change with it.
        f.seekp((root - 1) * 16384);
        // These bytes cover the page's header, whose first byte names the kind of page; ff is none
        // of the kinds SQLite knows.
        f.write(std::string(16, '\xff').data(), 16);
    }
    const struct {
        const char* what;
        fs::path path;
        State state;
        const char* damage;
    } cases[] = {
        {"missing", missing, State::Missing, ""},
        {"empty", empty, State::Empty, ""},
        {"sound", sound, State::Readable, ""},
        {"not a database", text, State::Damaged, "file is not a database"},
        {"schema page", schema, State::Damaged, "database disk image is malformed"},
        {"accounts' page", accounts, State::Damaged, "database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The content is taken before the inspection and compared whole afterwards; a missing file
        // counts as empty here, and its absence is checked on its own below.
        const std::string before = fs::exists(c.path) ? wf::testing::read_file(c.path) : "";
        const DatabaseFile found = inspect_database_file(c.path);
        EXPECT_EQ(found.state, c.state);
        EXPECT_EQ(found.damage, c.damage);
        EXPECT_EQ(fs::exists(c.path), c.state != State::Missing);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole database files.
        if (fs::exists(c.path)) EXPECT_TRUE(wf::testing::read_file(c.path) == before);
    }

    const std::string before = wf::testing::read_file(schema);
    // Named here with an extra dot in the path and opened below without it: the refusal must hold
    // for the file, however its path is spelt.
    leave_database_untouched(dir_.path() / "." / "schema.db", "it is damaged");
    for (int i = 0; i < 2; ++i) {
        auto again = open_database(schema);
        ASSERT_FALSE(again);
        EXPECT_EQ(format_storage_error(again.error()),
                  "database error: the database file is left untouched: it is damaged");
        // The lower-level open refuses as well, even for reading only, so the rule cannot be
        // passed by going around open_database.
        EXPECT_FALSE(Connection::open(schema, Connection::kReadOnlyFlags));
    }
    EXPECT_TRUE(wf::testing::read_file(schema) == before);
    EXPECT_TRUE(open_database(sound));
}

TEST_F(DatabaseTest, WriteBlockedByAnotherConnectionFailsAfterTheBusyTimeout) {
    Connection holder = open();
    // IMMEDIATE takes the write lock at once and not at the first write; the row inserted next
    // stays uncommitted until the end of the test.
    exec(holder, "BEGIN IMMEDIATE");
    insert_account(holder, "a1");

    // Opening and reading do not wait for the writer.
    auto started = std::chrono::steady_clock::now();
    // The schema is already up to date, so this open has nothing to migrate and must not need the
    // write lock that the holder has.
    Connection other = open();
    // Zero, because a reader in WAL mode sees what is committed and not the row the holder is
    // still writing.
    EXPECT_EQ(count(other, "SELECT COUNT(*) FROM accounts"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    started = std::chrono::steady_clock::now();
    auto write = execute(other,
                         "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
                         "VALUES ('a2', 'B', 'b@example.com', '{}', '{}')",
                         {});
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().is_busy());
    EXPECT_EQ(format_storage_error(StorageError(write.error())),
              "database error: database is locked");
    // The time-out is about 5 seconds. The lower bound shows that the write really waited, and the
    // upper one that it did not wait through the time-out twice.
    EXPECT_GE(waited, std::chrono::milliseconds(4800));
    EXPECT_LT(waited, std::chrono::seconds(9));

    exec(holder, "COMMIT");
    // One row and not two: the holder's row is now visible, and the write that timed out did not
    // get in afterwards.
    EXPECT_EQ(count(other, "SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(DatabaseTest, StatementLayerFailureTexts) {
    Connection db = open();
    insert_account(db, "a1");
    struct Case {
        const char* what;
        // The cases call functions of different kinds, so each is wrapped to give the same result
        // type; the functions hold db and insert3 by reference and run in the loop below.
        std::function<Result<int, SqlError>()> run;
        SqlError::Kind kind;
        std::string text;
    };
    const std::string insert3 =
        "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
        "VALUES (?1, ?2, ?3, '{}', '{}')";
    std::vector<Case> cases = {
        {"2 values for 3 parameters",
         [&] {
             return execute(db, insert3, {"a9", "Nine"});
         },
         SqlError::Kind::WrongParameterCount,
         "Wrong number of parameters passed to query. Got 2, needed 3"},
        {"4 values for 3 parameters",
         [&] {
             return execute(db, insert3, {"a9", "Nine", "n@x", 1});
         },
         SqlError::Kind::WrongParameterCount,
         "Wrong number of parameters passed to query. Got 4, needed 3"},
        {"execute of a SELECT", [&] { return execute(db, "SELECT id FROM accounts", {}); },
         SqlError::Kind::RowsReturned, "Execute returned results - did you mean to call query?"},
        {"no rows",
         [&] {
             // The mapping function is never reached, since no account has this id; the error
             // comes from the missing row alone.
             return query_row(db, "SELECT 1 FROM accounts WHERE id = ?1", {"none"},
                              [](const Row& r) -> Result<int, SqlError> { return r.i32(0); });
         },
         SqlError::Kind::NoRows, "Query returned no rows"},
        {"unique constraint",
         [&] {
             // The id a1 is taken by the account inserted at the start of the test, which makes
             // this a duplicate.
             return execute(db, insert3, {"a1", "Dup", "d@x"});
         },
         SqlError::Kind::Engine, "UNIQUE constraint failed: accounts.id"},
        {"compile error with offset", [&] { return execute(db, "SELECT nope FROM accounts", {}); },
         SqlError::Kind::Engine, "no such column: nope in SELECT nope FROM accounts at offset 7"},
    };
    // The offset in the last case counts from zero: SELECT and the space after it are 7
    // characters, so the unknown name begins at offset 7.
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().message, c.text) << c.what;
        EXPECT_EQ(format_storage_error(StorageError(r.error())), "database error: " + c.text);
    }
    // The refused writes changed nothing.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(DatabaseTest, DisplayTextsOfEveryVariant) {
    EXPECT_EQ(format_storage_error(StorageError::not_found()), "not found");
    // This kind of error is shown as its bare text, without a prefix like those of the database
    // and migration errors.
    EXPECT_EQ(format_storage_error(StorageError::other("invalid account_id")),
              "invalid account_id");
    EXPECT_EQ(format_storage_error(StorageError::migration("Migration 7 failed: x")),
              "migration error: Migration 7 failed: x");
    EXPECT_EQ(format_storage_error(StorageError(SqlError::no_rows())),
              "database error: Query returned no rows");
    EXPECT_TRUE(not_found_if_no_rows(SqlError::no_rows()).is_not_found());
    // Only the missing row is turned into not-found; another engine error, such as a busy
    // database, passes through as a database error.
    StorageError locked = not_found_if_no_rows(SqlError::engine(SQLITE_BUSY, "database is locked"));
    EXPECT_TRUE(locked.is_database());
    EXPECT_EQ(format_storage_error(locked), "database error: database is locked");
}

// A table of stored values and the typed reads that must accept or refuse them.
TEST_F(DatabaseTest, TypedColumnReads) {
    Connection db = open();
    // The columns have no declared type, so SQLite keeps each value in the type it was written
    // with. With an integer column the text '12' would become a number, and the refusal checked
    // below could not be seen.
    exec(db,
         "CREATE TABLE t (n, name); INSERT INTO t VALUES "
         "(NULL, 'null'), (-1, 'minus one'), (4294967295, 'u32 max'), (4294967296, 'u32 max+1'), "
         "(2147483648, 'i32 max+1'), ('12', 'text digits'), (1.5, 'real'), (x'ff00', 'blob'), "
         "(CAST(x'c328' AS TEXT), 'bad utf8'), ('8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5', 'uuid'), "
         "('not-a-uuid', 'no uuid'), (2, 'two')");
    // Runs one typed read on the row with the given name and gives back ok or the error text. The
    // column is selected under the name value, which is the name the messages show.
    auto read = [&](const std::string& name, auto fn) -> std::string {
        auto r = query_row(db, "SELECT n AS value FROM t WHERE name = ?1", {name},
                           [&](const Row& row) -> Result<std::string, SqlError> {
                               auto v = fn(row);
                               // The error of the typed read is handed on as it is, so the text
                               // compared below is the reader's own.
                               if (!v) return Err{std::move(v).error()};
                               return std::string("ok");
                           });
        return r ? "ok" : r.error().message;
    };
    auto u32 = [](const Row& r) { return r.u32(0); };
    auto i32 = [](const Row& r) { return r.i32(0); };
    auto text = [](const Row& r) { return r.text(0); };
    auto opt_text = [](const Row& r) { return r.optional_text(0); };
    auto u64 = [](const Row& r) { return r.u64(0); };
    auto uuid = [](const Row& r) { return r.uuid(0); };
    auto blob = [](const Row& r) { return r.blob(0); };

    EXPECT_EQ(read("null", text), "Invalid column type Null at index: 0, name: value");
    EXPECT_EQ(read("null", opt_text), "ok");
    EXPECT_EQ(read("minus one", u32), "Integer -1 out of range at index 0");
    EXPECT_EQ(read("minus one", u64), "Integer -1 out of range at index 0");
    // The same -1 that the unsigned reads refuse is fine here, so the range check belongs to the
    // type asked for and not to the stored value.
    EXPECT_EQ(read("minus one", i32), "ok");
    EXPECT_EQ(read("u32 max", u32), "ok");
    // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold; the value
    // before it, 4294967295, was just accepted.
    EXPECT_EQ(read("u32 max+1", u32), "Integer 4294967296 out of range at index 0");
    EXPECT_EQ(read("i32 max+1", i32), "Integer 2147483648 out of range at index 0");
    EXPECT_EQ(read("text digits", u32), "Invalid column type Text at index: 0, name: value");
    EXPECT_EQ(read("real", u32), "Invalid column type Real at index: 0, name: value");
    EXPECT_EQ(read("blob", text), "Invalid column type Blob at index: 0, name: value");
    EXPECT_EQ(read("blob", blob), "ok");
    // The byte c3 opens a two-byte character and 28 cannot continue it. The cast stores the bytes
    // as text unchecked, so it falls to the read to find this.
    EXPECT_EQ(read("bad utf8", text),
              "Conversion error from type Text at index: 0, invalid utf-8 sequence");
    EXPECT_EQ(read("uuid", uuid), "ok");
    EXPECT_EQ(read("no uuid", uuid).rfind("Conversion error from type Text at index: 0, ", 0), 0u);
    EXPECT_EQ(read("two", [](const Row& r) { return r.boolean(0); }), "ok");
    // The query selects a single column, so index 1 is the first one past the end.
    EXPECT_EQ(read("two", [](const Row& r) { return r.text(1); }), "Invalid column index: 1");

    // The helper above reports only that a read succeeded; this one looks at the value and shows
    // that 2 reads as true.
    auto two = query_row(db, "SELECT n FROM t WHERE name = 'two'", {},
                         [](const Row& r) { return r.boolean(0); });
    ASSERT_TRUE(two);
    EXPECT_TRUE(*two);
}

TEST_F(DatabaseTest, BoundValueKinds) {
    Connection db = open();
    exec(db, "CREATE TABLE v (a, b, c, d, e, f, g)");
    // Parsed from upper case, while the row below is expected to hold lower case: the stored form
    // does not depend on how the id was written.
    Uuid id = *Uuid::parse("8D5CE0C2-2BD2-4C52-9F2E-3BBD6F0FA4B5");
    std::vector<std::uint8_t> bytes = {0, 1, 2};
    std::optional<std::string> none;
    std::optional<std::string> some = "x";
    // Covers both ways to bind NULL, the null literal first and the empty optional last. The third
    // value is the largest unsigned 32-bit number and must not turn negative on its way.
    ASSERT_TRUE(execute(db, "INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        {null, true, std::uint32_t{4294967295u}, 0.25, id, bytes, none}));
    ASSERT_TRUE(execute(db, "INSERT INTO v (a) VALUES (?1)", {some}));
    // Uses typeof for the two NULLs, since that tells a stored NULL from an empty text, and hex to
    // show the blob's bytes.
    EXPECT_EQ(testing::rows(db, "SELECT typeof(a), b, c, d, e, hex(f), typeof(g) FROM v LIMIT 1"),
              std::vector<std::string>{
                  "null|1|4294967295|0.25|8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5|000102|null"});
    EXPECT_EQ(scalar(db, "SELECT a FROM v WHERE rowid = 2"), "x");
}

TEST_F(DatabaseTest, ExecuteCountsTheRowsOfThisStatementOnly) {
    Connection db = open();
    insert_account(db, "a1");
    insert_account(db, "a2");
    EXPECT_EQ(*execute(db, "UPDATE accounts SET name = 'x'", {}), 2);
    // SQLite keeps the count of the last row-changing statement, which was 2, through a CREATE
    // TABLE; the result here must be 0 all the same.
    EXPECT_EQ(*execute(db, "CREATE TABLE other (x)", {}), 0);
    EXPECT_EQ(*execute(db, "UPDATE accounts SET name = 'y' WHERE id = 'none'", {}), 0);
    EXPECT_EQ(*execute(db, "DELETE FROM accounts WHERE id = ?1", {"a1"}), 1);
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
    Connection db = open();
    {
        // Never committed, so the end of this scope rolls it back as the transaction object is
        // destroyed.
        auto txn = Transaction::begin(db);
        ASSERT_TRUE(txn);
        insert_account(db, "gone");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM accounts"), 0);
    {
        auto txn = Transaction::begin(db);
        ASSERT_TRUE(txn);
        insert_account(db, "kept");
        ASSERT_TRUE(txn->commit());
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM accounts"), 1);

    // A commit that fails (a deferred foreign key violated) is rolled back and reported.
    exec(db,
         "CREATE TABLE parent (id PRIMARY KEY); CREATE TABLE child (p REFERENCES parent(id) "
         "DEFERRABLE INITIALLY DEFERRED)");
    {
        auto txn = Transaction::begin(db);
        ASSERT_TRUE(txn);
        // Succeeds although no such parent exists, because a deferred foreign key is not checked
        // until the commit.
        exec(db, "INSERT INTO child VALUES ('orphan')");
        auto committed = txn->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
        // SQLite itself leaves a transaction open when its commit fails on a foreign key, so
        // commit has to roll back. The object still exists here, which shows that it was not the
        // destructor that did it.
        EXPECT_FALSE(db.in_transaction());
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM child"), 0);
}

// A read begun on a look-up connection keeps the snapshot of its first statement while a writer
// commits beside it, and once ended the next statement reads what was committed meanwhile.
TEST_F(DatabaseTest, AReadBegunKeepsOneSnapshotUntilItsEnd) {
    Connection writer = open();
    insert_account(writer, "before");
    auto opened = open_read_only(db_path(), 256);
    ASSERT_TRUE(opened);
    Connection reader = std::move(opened).value();
    const std::string accounts = "SELECT COUNT(*) FROM accounts";

    ASSERT_TRUE(begin_reading(reader));
    EXPECT_TRUE(reader.in_transaction());
    // This read has to come before the next insert: it is the first statement that fixes the
    // snapshot, not the call that began the transaction.
    EXPECT_EQ(count(reader, accounts), 1);
    insert_account(writer, "during");
    EXPECT_EQ(count(reader, accounts), 1);  // the snapshot of the first read
    end_reading(reader);
    EXPECT_FALSE(reader.in_transaction());
    // The same connection now sees both rows; ending the read was enough, and it did not have to
    // be opened again.
    EXPECT_EQ(count(reader, accounts), 2);

    // Ending where none was begun changes nothing; each statement then reads alone.
    end_reading(reader);
    insert_account(writer, "after");
    EXPECT_EQ(count(reader, accounts), 3);
}

TEST_F(DatabaseTest, ExecuteBatchStopsAtTheFirstFailure) {
    Connection db = open();
    auto r = execute_batch(db,
                           "CREATE TABLE b1 (x); INSERT INTO b1 VALUES (1); SELECT * FROM b1; "
                           "INSERT INTO nowhere VALUES (2); CREATE TABLE b2 (y); -- done\n");
    ASSERT_FALSE(r);
    // The engine knows no position for an unknown table, so the text is its message alone.
    EXPECT_EQ(r.error().message, "no such table: nowhere");
    // What ran before the failure stays, because the batch has no transaction of its own. The
    // SELECT in the middle did not stop it either, unlike in execute, where returned rows are an
    // error.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM b1"), 1);
    // The statement after the failing one was never run.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'b2'"), 0);
    // A text with no statement in it counts as success and not as a compile error.
    EXPECT_TRUE(execute_batch(db, "  -- only a comment\n  "));
}

// Deleting an account through open_database removes what hangs off it; without the
// foreign-key pragma the same delete leaves it behind.
TEST_F(DatabaseTest, CascadesNeedTheForeignKeyPragma) {
    {
        Connection db = open();
        insert_account(db, "acc");
        insert_account(db, "keep");
        insert_folder(db, "f-parent", "acc", "INBOX");
        // Refers to f-parent as its parent folder, so it has to be inserted after it.
        insert_folder(db, "f-child", "acc", "INBOX/Sub", nullptr, "f-parent");
        insert_folder(db, "f-other", "keep", "INBOX");
        exec(db,
             "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date) "
             "VALUES ('e1', 'acc', 'f-parent', '{}', '[]', '2024-01-01T00:00:00+00:00'), "
             "('e2', 'acc', 'f-child', '{}', '[]', '2024-01-01T00:00:00+00:00'), "
             "('e3', 'keep', 'f-other', '{}', '[]', '2024-01-01T00:00:00+00:00');"
             "INSERT INTO sync_state (account_id, folder_path) VALUES ('acc', 'INBOX');"
             "INSERT INTO account_health (account_id, state, updated_at) VALUES ('acc', "
             "'\"Connected\"', datetime('now'));"
             "INSERT INTO account_capabilities (account_id) VALUES ('acc');"
             "INSERT INTO operations_queue (id, account_id, op_type, payload) "
             "VALUES ('op', 'acc', 'flag_change', '{}');"
             "INSERT INTO rules (id, account_id, name, conditions, actions) "
             "VALUES ('r', 'acc', 'r', '[]', '[]');"
             "INSERT INTO signatures (id, account_id, name) VALUES ('s', 'acc', 'sig');");
        // A parent folder cannot go on its own.
        auto parent = execute(db, "DELETE FROM folders WHERE id = 'f-parent'", {});
        ASSERT_FALSE(parent);
        EXPECT_EQ(parent.error().message, "FOREIGN KEY constraint failed");

        // The two folders that could not be separated above go together here, as parts of one
        // statement.
        auto deleted = execute(db, "DELETE FROM accounts WHERE id = ?1", {"acc"});
        ASSERT_TRUE(deleted) << deleted.error().message;
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM folders WHERE account_id = 'acc'"), 0);
        // Of the three emails, e1 and e2 went with their account, and e3 of the other account
        // remains.
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM emails"), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM operations_queue"), 0);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM account_capabilities"), 0);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM rules"), 0);
        // Rows without a foreign key stay.
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sync_state"), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM account_health"), 1);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM signatures"), 1);
        // Builds a smaller set of the same rows for the second half. The ids can be used again
        // because the cascade removed the first ones.
        insert_account(db, "acc");
        insert_folder(db, "f-parent", "acc", "INBOX");
        exec(db,
             "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date) "
             "VALUES ('e1', 'acc', 'f-parent', '{}', '[]', '2024-01-01T00:00:00+00:00')");
    }
    Connection raw = testing::open_raw(db_path());
    // Makes sure that the premise of this half holds: SQLite keeps this setting per connection, so
    // the one set by open_database does not carry over.
    EXPECT_EQ(scalar(raw, "PRAGMA foreign_keys"), "0");
    ASSERT_TRUE(execute(raw, "DELETE FROM accounts WHERE id = ?1", {"acc"}));
    // The folder now names an account that no longer exists, and nothing reported it.
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM folders WHERE account_id = 'acc'"), 1);
    EXPECT_EQ(count(raw, "SELECT COUNT(*) FROM emails WHERE account_id = 'acc'"), 1);
}

TEST_F(DatabaseTest, CachedStatementsAreReusedAndNestedUseGetsItsOwn) {
    Connection db = open();
    exec(db, "CREATE TABLE n (x INTEGER)");
    const char* insert = "INSERT INTO n VALUES (?1)";
    sqlite3_stmt* first = nullptr;
    // Each turn ends the use of the statement before the next begins, so the same handle comes
    // back from the cache and the text is not compiled again.
    for (int i = 0; i < 100; ++i) {
        auto stmt = db.prepare_cached(insert);
        ASSERT_TRUE(stmt);
        if (i == 0) first = stmt->handle();
        EXPECT_EQ(stmt->handle(), first);
        ASSERT_TRUE(stmt->execute(std::initializer_list<Value>{i}));
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM n"), 100);
    // While one use of a text is open, the same text gets a second statement.
    auto outer = db.prepare_cached("SELECT x FROM n ORDER BY x");
    auto inner = db.prepare_cached("SELECT x FROM n ORDER BY x");
    ASSERT_TRUE(outer && inner);
    EXPECT_NE(outer->handle(), inner->handle());
    // Both statements are stepped before the outer row is read, so stepping the inner one must not
    // disturb the row of the outer.
    ASSERT_TRUE(outer->step());
    ASSERT_TRUE(inner->step());
    EXPECT_EQ(*outer->row().i64(0), 0);
    // Many distinct texts stay bounded and keep working.
    for (int i = 0; i < 100; ++i) {
        auto r = query_row(db, "SELECT " + std::to_string(i), {},
                           [](const Row& row) { return row.i64(0); });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, i);
    }
}

// A cached statement handed out stays safe when its connection is moved or closed first.
TEST_F(DatabaseTest, CachedStatementOutlivingItsConnection) {
    // Declared outside the scope below, so that it is still there when the connection has been
    // destroyed.
    std::optional<Statement> kept;
    {
        Connection db = open();
        auto stmt = db.prepare_cached("SELECT COUNT(*) FROM accounts");
        ASSERT_TRUE(stmt);
        kept.emplace(std::move(stmt).value());
        // The statement is in use across this move, so it must not depend on the address of the
        // Connection object it came from.
        Connection moved = std::move(db);
        ASSERT_TRUE(kept->step());
        EXPECT_EQ(*kept->row().i64(0), 0);
        // The moved connection gets a working statement for the same text while the first use is
        // still open.
        auto again = query_row(moved, "SELECT COUNT(*) FROM accounts", {},
                               [](const Row& r) { return r.i64(0); });
        ASSERT_TRUE(again);
    }
    kept.reset();  // finalised after the connection has gone
}

TEST_F(DatabaseTest, ConnectionsOnManyThreads) {
    {
        // The table is created, and the file migrated, before the threads start, so they compete
        // only in opening the file and writing to it.
        Connection db = open();
        exec(db, "CREATE TABLE hits (t INTEGER)");
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value, since the loop goes on changing it while the
        // threads run; the rest is held by reference and outlives them because of the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // A new connection for each row, so opening runs beside the writes of the other
                // threads time and again; a connection is never shared between threads.
                auto db = open_database(db_path());
                if (!db) {
                    ++failures;
                    continue;
                }
                // The writers queue for the one write lock, so a busy error that outlasts the
                // time-out would be counted here as a failure.
                if (!execute(*db, "INSERT INTO hits VALUES (?1)", {t})) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    Connection db = open();
    // 6 threads with 20 rows each make 120; the count shows that each write reported as successful
    // is really in the file.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM hits"), 120);
}

}  // namespace
}  // namespace wf::storage
