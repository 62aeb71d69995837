// One maintenance iteration on a real SQLite file: due snoozes wake, later ones stay; finished
// operations older than a day go by their time, not by the text of their time stamps.
#include "core/sync/maintenance.h"

#include <gtest/gtest.h>

#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "stored_inbox.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

TEST(Maintenance, WakesDueSnoozesAndTrimsFinishedOperationsByTime) {
    testing::TempDir dir;
    const auto path = dir.path() / "wrenfold.db";
    auto db = storage::open_database(path).value();
    const testing::StoredInbox stored(db);
    const Account& a = stored.account;
    const Folder& inbox = stored.inbox;
    auto email = [&](int n) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = a.id;
        e.folder_id = inbox.id;
        e.subject = "m" + std::to_string(n);
        e.imap_uid = static_cast<std::uint32_t>(n);
        EXPECT_TRUE(storage::insert_synced_email(db, e));
        return e.id;
    };
    const Uuid due = email(1), later = email(2);
    ASSERT_TRUE(storage::snooze_email_row(db, due, Instant{Instant::now().unix_seconds - 60, 0}));
    ASSERT_TRUE(
        storage::snooze_email_row(db, later, Instant{Instant::now().unix_seconds + 3600, 0}));

    // Two done entries, 25 hours and one minute old. The first shares its date with the cutoff
    // ("T" sorts after the cutoff's space), so a comparison of the texts would keep it.
    auto op = [&](const std::string& created_at) {
        auto q = storage::new_queued_operation(
            a.id, storage::QueueOpType::FlagChange,
            storage::PendingOp{storage::FlagChangeOp{"INBOX", "<x@example.net>", true, {}}});
        q.created_at = created_at;
        q.status = storage::QueueStatus::Done;
        EXPECT_TRUE(storage::enqueue_operation(db, q));
    };
    const Instant now = Instant::now();
    op(format_rfc3339(Instant{now.unix_seconds - 25 * 3600, 0}, UtcSuffix::PlusZero));
    op(format_rfc3339(Instant{now.unix_seconds - 60, 0}, UtcSuffix::PlusZero));

    testing::LogCapture logs;
    BodyCacheTally tally;
    run_maintenance_once(path, tally);
    EXPECT_FALSE(storage::get_email_by_id(db, due).value().snooze_until);
    EXPECT_TRUE(storage::get_email_by_id(db, later).value().snooze_until);
    EXPECT_EQ(logs.count("Unsnoozed 1 email(s) whose snooze time elapsed"), 1u);
    auto stmt = db.prepare("SELECT count(*) FROM operations_queue").value();
    EXPECT_EQ(stmt.query_row({}, [](const storage::Row& r) { return r.i64(0); }).value(), 1);

    // A database that cannot be opened: both warnings, nothing else.
    run_maintenance_once(dir.path() / "missing" / "wrenfold.db", tally);
    EXPECT_EQ(logs.count("Failed to open database for snooze processing: "), 1u);
    EXPECT_EQ(logs.count("Cache cleanup failed: "), 1u);
}

}  // namespace
}  // namespace wf::core::sync
