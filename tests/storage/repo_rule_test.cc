// Rules and blocked senders against a real database file.
#include "storage/repo_rule.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;

const Uuid kAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");
const Uuid kOtherAccount = *Uuid::parse("11111111-0000-4000-8000-000000000002");

class RuleStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_database(dir_.path() / "wrenfold.db");
        ASSERT_TRUE(opened) << format_storage_error(opened.error());
        db_.emplace(std::move(opened).value());
        testing::insert_account(db(), kAccount.to_string(), "A");
        testing::insert_account(db(), kOtherAccount.to_string(), "B");
    }
    Connection& db() { return *db_; }

    BlockedSender block(std::string address, std::string blocked_at,
                        const Uuid& account = kAccount) {
        BlockedSender b{Uuid::random_v4(), std::move(address), account, std::move(blocked_at)};
        auto r = insert_blocked_sender(db(), b);
        EXPECT_TRUE(r) << format_storage_error(r.error());
        return b;
    }

    wf::testing::TempDir dir_;
    std::optional<Connection> db_;
};

TEST_F(RuleStoreTest, BlockingTwiceKeepsTheFirstRowPerAccount) {
    BlockedSender first = block("spam@example.com", "2024-03-05T10:00:00Z");
    block("spam@example.com", "2024-03-06T10:00:00Z");
    BlockedSender elsewhere = block("spam@example.com", "2024-03-06T10:00:00Z", kOtherAccount);
    BlockedSender repeated_id = first;  // same id, another address: ignored too
    repeated_id.address = "other@example.com";
    ASSERT_TRUE(insert_blocked_sender(db(), repeated_id));

    auto mine = list_account_blocked_senders(db(), kAccount);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ(mine->front(), first);
    auto theirs = list_account_blocked_senders(db(), kOtherAccount);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, std::vector<BlockedSender>{elsewhere});
}

TEST_F(RuleStoreTest, BlockedSendersListNewestFirstAndDeleteById) {
    block("a@example.com", "2024-03-05T10:00:00Z");
    BlockedSender newest = block("b@example.com", "2024-03-07T10:00:00Z");
    block("c@example.com", "2024-03-06T10:00:00Z");
    auto list = list_account_blocked_senders(db(), kAccount);
    ASSERT_TRUE(list);
    std::vector<std::string> order;
    for (const auto& b : *list) order.push_back(b.address);
    EXPECT_EQ(order, (std::vector<std::string>{"b@example.com", "c@example.com", "a@example.com"}));

    ASSERT_TRUE(delete_blocked_sender(db(), newest.id));
    EXPECT_TRUE(delete_blocked_sender(db(), newest.id).error().is_not_found());
    exec(db(), "DELETE FROM accounts WHERE id = '" + kAccount.to_string() + "'");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM blocked_senders"), 0);
}

TEST_F(RuleStoreTest, ABlockedSenderOfAnUnknownAccountIsRefused) {
    BlockedSender b{Uuid::random_v4(), "x@example.com", Uuid::random_v4(), "2024-03-05T10:00:00Z"};
    auto r = insert_blocked_sender(db(), b);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
}

}  // namespace
}  // namespace wf::storage
