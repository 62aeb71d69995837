#include "storage/shared_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using wf::testing::TempDir;

std::int64_t count_rows(Connection& db) {
    auto stmt = db.prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step());
    return stmt->row().i64(0).value();
}

TEST(SharedConnection, AConnectionHandedBackIsLentAgainForTheSameFile) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    sqlite3* first = nullptr;
    {
        auto db = borrow_database(path);
        ASSERT_TRUE(db) << format_storage_error(db.error());
        first = db->connection().handle();
        ASSERT_TRUE(execute_batch(*db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    }
    auto again = borrow_database(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connection().handle(), first);
    EXPECT_EQ(count_rows(*again), 1);

    // Borrowed at the same time: never the same connection.
    auto second = borrow_database(path);
    ASSERT_TRUE(second);
    EXPECT_NE(second->connection().handle(), again->connection().handle());
}

TEST(SharedConnection, ASyncBorrowDoesNotWaitForTheDiskAndHandsTheConnectionBackAsItWas) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    auto synchronous = [](Connection& db) {
        return query_row(db, "PRAGMA synchronous", {}, [](const Row& r) { return r.i64(0); })
            .value();
    };
    sqlite3* lent = nullptr;
    std::int64_t own = 0;
    {
        auto db = borrow_database(path);
        ASSERT_TRUE(db);
        own = synchronous(*db);
        lent = db->connection().handle();
    }
    ASSERT_NE(own, 1);  // the file's own setting waits for the disk
    {
        auto sync = borrow_database_for_sync(path);
        ASSERT_TRUE(sync) << format_storage_error(sync.error());
        EXPECT_EQ(sync->connection().handle(), lent);
        EXPECT_EQ(synchronous(*sync), 1);  // NORMAL
        // Moved on before it goes back: still put back as it was.
        SharedConnection moved = std::move(sync).value();
        EXPECT_EQ(synchronous(moved), 1);
    }
    auto command = borrow_database(path);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->connection().handle(), lent);
    EXPECT_EQ(synchronous(*command), own);
}

TEST(SharedConnection, AFileReplacedAtThePathGetsANewConnection) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    {
        auto db = borrow_database(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(execute_batch(*db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    {
        auto fresh = open_database(path);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(execute_batch(*fresh, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)"));
    }
    auto db = borrow_database(path);
    ASSERT_TRUE(db);
    // The handed-back connection still reads the deleted file; the new file has two rows.
    EXPECT_EQ(count_rows(*db), 2);
}

// Seen by the log file: the last connection to a file that closes copies its log in and
// removes it.
TEST(SharedConnection, ClosingTheIdleConnectionsOfAPathLeavesOthersAndThoseLentOut) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    const auto other = dir.path() / "b.db";
    auto log_of = [](const std::filesystem::path& p) {
        return std::filesystem::exists(p.string() + "-wal");
    };
    sqlite3* idle_other = nullptr;
    {
        auto a = borrow_database(path);
        auto b = borrow_database(other);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(execute_batch(*a, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(execute_batch(*b, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
        idle_other = b->connection().handle();
    }
    ASSERT_TRUE(log_of(path) && log_of(other));
    close_idle_connections(path);
    EXPECT_FALSE(log_of(path));
    EXPECT_TRUE(log_of(other));
    {
        auto b = borrow_database(other);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->connection().handle(), idle_other);
    }

    // One lent out is left alone, and is kept when handed back.
    auto lent = borrow_database(path);
    ASSERT_TRUE(lent);
    sqlite3* kept = lent->connection().handle();
    close_idle_connections(path);
    EXPECT_EQ(count_rows(*lent), 1);
    EXPECT_TRUE(log_of(path));
    { auto handed_back = std::move(*lent); }
    auto again = borrow_database(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connection().handle(), kept);
}

TEST(SharedConnection, AConnectionLeftInsideATransactionIsNotLentAgain) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    {
        auto db = borrow_database(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(execute_batch(*db, "CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES (1)"));
    }
    auto db = borrow_database(path);
    ASSERT_TRUE(db);
    // Not that connection: a new one may well sit at the freed one's address, but it is outside
    // any transaction.
    EXPECT_NE(sqlite3_get_autocommit(db->connection().handle()), 0);
    // The open transaction was rolled back with its connection, and nothing waits on its lock.
    EXPECT_EQ(count_rows(*db), 0);
    EXPECT_TRUE(execute_batch(*db, "INSERT INTO t VALUES (2)"));
}

TEST(SharedConnection, ConnectionsMoveBetweenThreadsOneAtATime) {
    TempDir dir;
    const auto path = dir.path() / "a.db";
    {
        auto db = borrow_database(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(execute_batch(*db, "CREATE TABLE t(x)"));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto db = borrow_database(path);
                ASSERT_TRUE(db);
                const Value v(i);
                ASSERT_TRUE(execute(*db, "INSERT INTO t VALUES (?1)", Values(&v, 1)));
            }
        });
    for (auto& t : threads) t.join();
    auto db = borrow_database(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(count_rows(*db), 200);
}

}  // namespace
}  // namespace wf::storage
