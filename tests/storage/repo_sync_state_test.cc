// The per-folder sync state: getters, setters that touch only their own value, reset.
#include "storage/repo_sync_state.h"

#include <gtest/gtest.h>

#include "repo_test_data.h"

namespace wf::storage {
namespace {

using testing::exec;
using testing::rows;

// Checks the sync counters kept in the sync_state table, one row per account and folder path. The
// tests write through the setters and read back through the getters or, by way of state_rows,
// straight from the table, so a getter and a setter cannot hide each other's mistakes. Raw SQL
// plants values that do not fit the getters' types. Every test starts from its own copy of the
// migrated database, so no rows carry over.
class SyncStateTest : public testing::StoreTest {
  protected:
    // Columns come back joined by '|', for example "INBOX|0|5|0|1". last_sync is reduced to a 0 or
    // 1 flag because its time differs from run to run.
    std::vector<std::string> state_rows() {
        return rows(db(),
                    "SELECT folder_path, last_uid, uidvalidity, highest_modseq, "
                    "last_sync IS NOT NULL FROM sync_state ORDER BY folder_path");
    }
};

TEST_F(SyncStateTest, UnknownKeyReadsZero) {
    EXPECT_EQ(*get_last_uid(db(), account_a(), "INBOX"), 0u);
    EXPECT_EQ(*get_uidvalidity(db(), account_a(), "INBOX"), 0u);
    EXPECT_EQ(*get_highest_modseq(db(), account_a(), "INBOX"), 0);
}

TEST_F(SyncStateTest, EachSetterChangesOnlyItsOwnValue) {
    // INBOX has no row yet, so this setter must create one with the other two counters at 0 and
    // last_sync filled.
    ASSERT_TRUE(set_uidvalidity(db(), account_a(), "INBOX", 5));
    EXPECT_EQ(state_rows(), std::vector<std::string>{"INBOX|0|5|0|1"});
    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 120));
    ASSERT_TRUE(set_highest_modseq(db(), account_a(), "INBOX", 9223372036854775807));
    // Changing the validity from 5 to 7 on an existing row must leave last_uid at 120; clearing
    // that takes a separate reset_last_uid call.
    ASSERT_TRUE(set_uidvalidity(db(), account_a(), "INBOX", 7));
    EXPECT_EQ(*get_last_uid(db(), account_a(), "INBOX"), 120u);
    EXPECT_EQ(*get_uidvalidity(db(), account_a(), "INBOX"), 7u);
    EXPECT_EQ(*get_highest_modseq(db(), account_a(), "INBOX"), 9223372036854775807);

    // A new key made by set_highest_modseq starts with last_uid and uidvalidity 0.
    ASSERT_TRUE(set_highest_modseq(db(), account_a(), "Archive", 42));
    EXPECT_EQ(state_rows(),
              (std::vector<std::string>{"Archive|0|0|42|1", "INBOX|120|7|9223372036854775807|1"}));
}

TEST_F(SyncStateTest, ResetClearsLastUidOnlyAndCreatesNothing) {
    // With no row to change, the reset still succeeds and must not insert one.
    ASSERT_TRUE(reset_last_uid(db(), account_a(), "INBOX"));
    EXPECT_TRUE(state_rows().empty());

    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 9));
    ASSERT_TRUE(set_uidvalidity(db(), account_a(), "INBOX", 3));
    // A fixed past time makes any rewrite of last_sync by the reset visible.
    exec(db(), "UPDATE sync_state SET last_sync = '2024-01-01 00:00:00'");
    ASSERT_TRUE(reset_last_uid(db(), account_a(), "INBOX"));
    EXPECT_EQ(rows(db(), "SELECT last_uid, uidvalidity, last_sync FROM sync_state"),
              std::vector<std::string>{"0|3|2024-01-01 00:00:00"});
}

TEST_F(SyncStateTest, StoredValuesOutOfRangeReadZero) {
    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 4294967295u));
    EXPECT_EQ(*get_last_uid(db(), account_a(), "INBOX"), 4294967295u);
    struct Case {
        const char* stored;
        std::uint32_t last_uid;
    };
    // Cut down to 32 bits, -1 would become 4294967295, so reading 0 proves a range check. The
    // inner quotes in 'x12' belong to the SQL and store text.
    for (const Case& c : {Case{"-1", 0}, Case{"4294967296", 0}, Case{"'x12'", 0}, Case{"77", 77}}) {
        exec(db(), std::string("UPDATE sync_state SET last_uid = ") + c.stored);
        EXPECT_EQ(*get_last_uid(db(), account_a(), "INBOX"), c.last_uid) << c.stored;
    }
    exec(db(), "UPDATE sync_state SET uidvalidity = -5, highest_modseq = 'x'");
    EXPECT_EQ(*get_uidvalidity(db(), account_a(), "INBOX"), 0u);
    EXPECT_EQ(*get_highest_modseq(db(), account_a(), "INBOX"), 0);
}

TEST_F(SyncStateTest, PathsAreExactAndAccountsSeparate) {
    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 1));
    ASSERT_TRUE(set_last_uid(db(), account_a(), "Inbox", 2));
    ASSERT_TRUE(set_last_uid(db(), account_b(), "INBOX", 3));
    EXPECT_EQ(*get_last_uid(db(), account_a(), "INBOX"), 1u);
    EXPECT_EQ(*get_last_uid(db(), account_a(), "Inbox"), 2u);
    EXPECT_EQ(*get_last_uid(db(), account_b(), "INBOX"), 3u);
}

// A read that cannot run is reported, never taken for a folder that was never synchronised.
TEST_F(SyncStateTest, FailingStatementIsAnErrorNotZero) {
    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 50));
    {
        // The handler fires after one opcode and aborts the read. The block ends its life before
        // the DROP TABLE below, which would otherwise be interrupted too.
        testing::InterruptAfter interrupt(db(), 1);
        auto uid = get_last_uid(db(), account_a(), "INBOX");
        ASSERT_FALSE(uid);
        EXPECT_TRUE(uid.error().is_database());
        EXPECT_EQ(format_storage_error(uid.error()), "database error: interrupted");
    }
    exec(db(), "DROP TABLE sync_state");
    auto uid = get_last_uid(db(), account_a(), "INBOX");
    ASSERT_FALSE(uid);
    EXPECT_TRUE(uid.error().is_database());
    auto set = set_last_uid(db(), account_a(), "INBOX", 1);
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().is_database());
}

}  // namespace
}  // namespace wf::storage
