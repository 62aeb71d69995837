// A lookup that cannot read is a database error: "not found" is kept for a missing row, so a
// caller never takes a locked or damaged store for an empty one.
#include <gtest/gtest.h>

#include <functional>

#include "storage/repo_scheduled.h"
#include "storage/repo_signature.h"
#include "storage/repo_tracking.h"
#include "storage_fixtures.h"

namespace wf::storage {
namespace {

using testing::exec;

class FailedReadTest : public testing::FreshDatabaseTest {};

template <class T>
Result<void, StorageError> outcome(Result<T, StorageError> r) {
    if (!r) return Err{std::move(r).error()};
    return {};
}

TEST_F(FailedReadTest, OnlyAMissingRowIsNotFound) {
    const Uuid id = Uuid::random_v4();
    const struct {
        const char* table;
        std::function<Result<void, StorageError>(Connection&)> lookup;
    } cases[] = {
        {"signatures", [&](Connection& db) { return outcome(get_signature(db, id)); }},
        {"tracked_emails",
         [&](Connection& db) {
             return outcome(get_tracked_email_by_message_id(db, "<m@example.com>"));
         }},
        {"tracked_emails",
         [&](Connection& db) { return outcome(get_tracked_email_by_tracking_id(db, "t-1")); }},
        {"scheduled_emails", [&](Connection& db) { return cancel_scheduled_email_record(db, id); }},
    };
    for (const auto& c : cases) {
        auto missing = c.lookup(db());
        ASSERT_FALSE(missing) << c.table;
        EXPECT_TRUE(missing.error().is_not_found()) << format_storage_error(missing.error());

        // The table cannot be read (as when a file is damaged): the failure says so.
        exec(db(), std::string("ALTER TABLE ") + c.table + " RENAME TO unreadable");
        auto failed = c.lookup(db());
        exec(db(), std::string("ALTER TABLE unreadable RENAME TO ") + c.table);
        ASSERT_FALSE(failed) << c.table;
        EXPECT_FALSE(failed.error().is_not_found()) << c.table;
        EXPECT_NE(format_storage_error(failed.error()).find("no such table"), std::string::npos)
            << format_storage_error(failed.error());
    }
}

}  // namespace
}  // namespace wf::storage
