// Collecting the rows of a statement, and the row readers that need no JSON.
#include "storage/rows.h"

#include <gtest/gtest.h>

#include "storage/row_readers.h"
#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::exec;

class RowsTest : public testing::FreshDatabaseTest {
  protected:
    void SetUp() override {
        FreshDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        // x = 3 makes the engine fail while stepping (json() of malformed text).
        exec(*db_,
             "CREATE TABLE t (x INTEGER, label TEXT);"
             "INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'three'), (4, 'four')");
    }
    Statement prepare(const std::string& sql, std::initializer_list<Value> values = {}) {
        auto stmt = db_->prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error().message;
        auto bound = stmt->bind(values);
        EXPECT_TRUE(bound) << bound.error().message;
        return std::move(stmt).value();
    }
    static Result<std::string, SqlError> label(const Row& r) { return r.text(1); }
};

TEST_F(RowsTest, NoRowsIsAnEmptyListForBothHelpers) {
    Statement s = prepare("SELECT x, label FROM t WHERE x > ?1", {100});
    auto strict = collect_rows(s, label);
    ASSERT_TRUE(strict);
    EXPECT_TRUE(strict->empty());
    EXPECT_TRUE(collect_valid_rows(s, label).empty());
}

TEST_F(RowsTest, UnreadableRowFailsTheStrictListAndIsSkippedByTheLenientOne) {
    Statement s = prepare("SELECT x, label FROM t WHERE x <= 3 ORDER BY x");
    auto strict = collect_rows(s, label);
    ASSERT_FALSE(strict);
    EXPECT_EQ(format_storage_error(StorageError(strict.error())),
              "database error: Invalid column type Null at index: 1, name: label");
    EXPECT_EQ(collect_valid_rows(s, label), (std::vector<std::string>{"one", "three"}));
    // Each helper leaves the statement reset: collecting again starts from the first row.
    EXPECT_EQ(collect_valid_rows(s, label), (std::vector<std::string>{"one", "three"}));
}

TEST_F(RowsTest, StepFailureFailsTheStrictListAndEndsTheLenientOne) {
    Statement s = prepare(
        "SELECT x, CASE WHEN x = 3 THEN json(label || '{') ELSE label END FROM t WHERE label IS "
        "NOT "
        "NULL");
    auto strict = collect_rows(s, label);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().kind, SqlError::Kind::Engine);
    EXPECT_EQ(strict.error().message, "malformed JSON");
    EXPECT_EQ(collect_valid_rows(s, label), std::vector<std::string>{"one"});
}

TEST_F(RowsTest, WrongParameterCountFailsBeforeAnyRow) {
    auto stmt = db_->prepare("SELECT x, label FROM t WHERE x > ?1 AND x < ?2");
    ASSERT_TRUE(stmt);
    auto bound = stmt->bind({1});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST_F(RowsTest, SingleRowOutcomes) {
    auto reader = [](const Row& r) { return r.text(1); };
    auto found = none_if_no_rows(query_row(*db_, "SELECT x, label FROM t WHERE x = 1", {}, reader));
    ASSERT_TRUE(found);
    EXPECT_EQ(**found, "one");
    auto absent =
        none_if_no_rows(query_row(*db_, "SELECT x, label FROM t WHERE x = 9", {}, reader));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    auto missing =
        not_found_if_no_row(query_row(*db_, "SELECT x, label FROM t WHERE x = 9", {}, reader));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    // An unreadable row is a Database error in both, never "not found" or absent.
    auto broken =
        not_found_if_no_row(query_row(*db_, "SELECT x, label FROM t WHERE x = 2", {}, reader));
    ASSERT_FALSE(broken);
    EXPECT_EQ(format_storage_error(broken.error()),
              "database error: Invalid column type Null at index: 1, name: label");
    auto broken_opt =
        none_if_no_rows(query_row(*db_, "SELECT x, label FROM t WHERE x = 2", {}, reader));
    ASSERT_FALSE(broken_opt);
    EXPECT_TRUE(broken_opt.error().is_database());
}

TEST_F(RowsTest, SizeBucketsOutOfRangeAreLeftOut) {
    exec(*db_,
         "CREATE TABLE sizes (bucket, cnt, total); INSERT INTO sizes VALUES "
         "(0, 3, 1200), (1, 2, -5), (2, NULL, 7), (3, 4294967296, 1), (4, 1, 18), (5, 1, 'x')");
    Statement s = prepare("SELECT bucket, cnt, total FROM sizes ORDER BY bucket");
    EXPECT_EQ(collect_valid_rows(s, read_size_bucket_row),
              (std::vector<SizeBucketRow>{{0, 3, 1200}, {4, 1, 18}}));
}

TEST_F(RowsTest, OlderEmailRowsKeepTheDateTextAndFailOnABadId) {
    exec(*db_,
         "CREATE TABLE old (id, date); INSERT INTO old VALUES "
         "('8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5', '2024-03-05T16:07:09+02:00'),"
         "('not-an-id', '2024-03-06T00:00:00+00:00')");
    Statement first = prepare("SELECT id, date FROM old ORDER BY date LIMIT 1");
    auto one = collect_rows(first, map_older_email_row);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].first.to_string(), "8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5");
    EXPECT_EQ((*one)[0].second, "2024-03-05T16:07:09+02:00");
    Statement all = prepare("SELECT id, date FROM old ORDER BY date");
    auto failed = collect_rows(all, map_older_email_row);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("Conversion error from type Text at index: 0, ", 0), 0u)
        << failed.error().message;
}

// The contact history query turns the stored RFC 3339 date into SQLite's form in UTC.
TEST_F(RowsTest, ContactEmailRefRows) {
    testing::insert_account(*db_, "acc");
    testing::insert_folder(*db_, "f", "acc", "INBOX");
    exec(*db_,
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, subject,"
         " snippet) VALUES ('e1', 'acc', 'f', '{\"name\":null,\"email\":\"a@x\"}', '[]', "
         "'2024-03-05T16:07:09+02:00', 'Hi', NULL),"
         "('e2', 'acc', 'f', '{}', '[]', 'yesterday', 'Bad date', '')");
    const std::string select =
        "SELECT e.id, COALESCE(e.subject, ''), datetime(e.date), e.from_address, "
        "COALESCE(e.snippet, '') FROM emails e WHERE e.id = ?1";
    Statement good = prepare(select, {"e1"});
    auto refs = collect_rows(good, map_contact_email_ref_row);
    ASSERT_TRUE(refs);
    EXPECT_EQ(*refs, (std::vector<ContactEmailRef>{{"e1", "Hi", "2024-03-05 14:07:09",
                                                    "{\"name\":null,\"email\":\"a@x\"}", ""}}));
    Statement bad = prepare(select, {"e2"});
    auto failed = collect_rows(bad, map_contact_email_ref_row);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "Invalid column type Null at index: 2, name: datetime(e.date)");
}

TEST_F(RowsTest, ContactGroupAndRemoteIdRows) {
    exec(*db_,
         "INSERT INTO contact_groups (id, account_id, name, created_at) VALUES "
         "('g1', 'acc', 'Friends', '2024-01-01T00:00:00+00:00'), ('g2', 'acc', 'Empty', 'c');"
         "INSERT INTO contacts (id, email) VALUES ('c1', 'a@x'), ('c2', 'b@x');"
         "INSERT INTO contact_group_members VALUES ('g1', 'c1'), ('g1', 'c2')");
    Statement groups = prepare(
        "SELECT g.id, g.account_id, g.name, g.created_at, COUNT(m.contact_id) as member_count "
        "FROM contact_groups g LEFT JOIN contact_group_members m ON m.group_id = g.id "
        "WHERE g.account_id = ?1 GROUP BY g.id ORDER BY g.name",
        {"acc"});
    auto list = collect_rows(groups, map_contact_group_row);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<ContactGroupRow>{
                         {"g2", "acc", "Empty", "c", 0},
                         {"g1", "acc", "Friends", "2024-01-01T00:00:00+00:00", 2}}));
    Statement ids = prepare("SELECT 'remote-1' UNION ALL SELECT NULL");
    auto remote = collect_rows(ids, map_remote_event_id_row);
    ASSERT_FALSE(remote);
    EXPECT_EQ(collect_valid_rows(ids, map_remote_event_id_row),
              std::vector<std::string>{"remote-1"});
}

}  // namespace
}  // namespace wf::storage
