// The log is copied into the database file by the background thread, not by the commit that
// grows it, and starts over once copied; past the inline limit the committing connection copies
// it at once.
#include "storage/checkpointer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/database.h"
#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

class CheckpointerTest : public testing::DatabaseFileTest {
  protected:
    // The store's page size, and the thresholds in its pages.
    static long page(Connection& db) {
        return std::stol(testing::rows(db, "PRAGMA page_size").at(0));
    }
    static int checkpoint_pages(Connection& db) {
        return static_cast<int>(kCheckpointBytes / page(db));
    }
    static int inline_pages(Connection& db) {
        return static_cast<int>(kInlineCheckpointBytes / page(db));
    }
    // One transaction of `pages` pages of new rows, a row a page.
    static void write_pages(Connection& db, int pages) {
        testing::exec(db, "CREATE TABLE IF NOT EXISTS filler (b BLOB)");
        testing::exec(db, "BEGIN IMMEDIATE");
        testing::exec(db,
                      "INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                      "FROM n WHERE i < " +
                          std::to_string(pages) + ") SELECT randomblob(" +
                          std::to_string(page(db) - 200) + ") FROM n");
        testing::exec(db, "COMMIT");
    }
    std::uintmax_t file_size() const { return std::filesystem::file_size(db_path()); }
    // Frames in the log since it last started over (the checkpoint this runs copies nothing new).
    static long log_frames(Connection& db) {
        const std::string row = testing::rows(db, "PRAGMA wal_checkpoint(PASSIVE)").at(0);
        return std::stol(row.substr(row.find('|') + 1));
    }
};

TEST_F(CheckpointerTest, ALongLogIsCopiedInTheBackgroundAndThenStartsOver) {
    Connection db = open();
    const auto before = file_size();
    write_pages(db, checkpoint_pages(db) + 200);
    ASSERT_TRUE(wait_for_background_checkpoints(std::chrono::seconds(20)));
    EXPECT_GE(file_size(), before + kCheckpointBytes) << "the rows are in the file";

    write_pages(db, 3);  // everything was copied: this one writes from the log's start
    EXPECT_LT(log_frames(db), 50);
}

TEST_F(CheckpointerTest, AShortLogStaysInTheLog) {
    Connection db = open();
    testing::exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");  // the new file's own setup copied
    const auto before = file_size();
    write_pages(db, 100);
    ASSERT_TRUE(wait_for_background_checkpoints(std::chrono::seconds(20)));
    EXPECT_LT(file_size(), before + page(db) * 100);
    EXPECT_GE(log_frames(db), 100);
}

TEST_F(CheckpointerTest, PastTheInlineLimitTheCommitCopiesTheLogItself) {
    Connection db = open();
    write_pages(db, inline_pages(db) + 100);
    // Not waited for: the commit copied before it returned.
    EXPECT_GE(file_size(), kInlineCheckpointBytes);
    // The log starts over with the next write and its file shrinks back to the size limit.
    write_pages(db, 3);
    EXPECT_LE(std::filesystem::file_size(db_path().string() + "-wal"),
              static_cast<std::uintmax_t>(kLogSizeLimitBytes));
}

TEST_F(CheckpointerTest, AFileRemovedBeforeItsCopyIsNotMadeAgain) {
    {
        Connection db = open();
        write_pages(db, checkpoint_pages(db) + 10);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db_path().string() + suffix);
    ASSERT_TRUE(wait_for_background_checkpoints(std::chrono::seconds(20)));
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// A process forked while the thread runs has no such thread: its commits get one of their own.
TEST_F(CheckpointerTest, AForkedChildCopiesItsOwnLog) {
    {
        Connection db = open();
        write_pages(db, checkpoint_pages(db) + 10);  // the parent's thread is running now
    }
    // Its copy done first: a copy still running in the parent holds the file's checkpoint lock,
    // and the child's own copy would find it busy and copy nothing.
    ASSERT_TRUE(wait_for_background_checkpoints(std::chrono::seconds(20)));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto db = open_database(db_path());
        if (!db) _exit(2);
        const auto before = file_size();
        write_pages(*db, checkpoint_pages(*db) + 10);
        if (!wait_for_background_checkpoints(std::chrono::seconds(20))) _exit(3);
        _exit(file_size() >= before + kCheckpointBytes ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace wf::storage
