// A snoozed message leaves its folder's listing until its time, shows among the snoozed ones
// meanwhile, and the maintenance tick clears its time stamp once it has passed.
#include <gtest/gtest.h>

#include "core/sync/maintenance.h"
#include "storage/repo_email.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

// Runs the maintenance loop against a real database file. The test stores an account, a folder and
// a message through its own connection, snoozes the message and checks both listings before a loop
// exists. The loop gets the path, not that connection, so the test learns of the wake-up by
// polling the stored row.
TEST(SnoozeTick, AMessageSnoozedForTwoSecondsComesBackWithTheTick) {
    testing::TempDir dir;
    const auto path = dir.path() / "wrenfold.db";
    auto db = storage::open_database(path).value();
    const Uuid account = Uuid::random_v4(), folder = Uuid::random_v4();
    ASSERT_TRUE(storage::execute_batch(
        db, "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) VALUES ('" +
                account.to_string() +
                "', 'a', 'a@example.com', '{}', '{}');"
                "INSERT INTO folders (id, account_id, name, path) VALUES ('" +
                folder.to_string() + "', '" + account.to_string() + "', 'INBOX', 'INBOX');"));
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account;
    e.folder_id = folder;
    e.subject = "later";
    e.date = Instant::now();
    ASSERT_TRUE(storage::upsert_email(db, e));
    Instant wake = Instant::now();
    // No loop runs yet, so nothing clears the stamp while the two listings below are checked.
    wake.unix_seconds += 2;
    ASSERT_TRUE(storage::snooze_email_row(db, e.id, wake));

    EXPECT_TRUE(storage::list_folder_emails(db, folder, 50, 0, false, {}).value().empty());
    ASSERT_EQ(storage::get_snoozed_emails(db, account).value().size(), 1u);

    testing::LogCapture logs;
    MaintenanceLoop loop(path, 200ms);
    // The result is kept, not asserted, so that the loop is stopped before any expectation is
    // judged.
    const bool cleared = wf::testing::eventually(
        [&] { return !storage::get_email_by_id(db, e.id).value().snooze_until; }, 15s, 100ms);
    loop.stop();
    EXPECT_TRUE(cleared);
    EXPECT_GE(Instant::now(), wake);
    EXPECT_EQ(storage::list_folder_emails(db, folder, 50, 0, false, {}).value().size(), 1u);
    EXPECT_TRUE(storage::get_snoozed_emails(db, account).value().empty());
    // At 200ms a tick, several ticks pass before the wake time; a count of one shows they did not
    // log a wake-up.
    EXPECT_EQ(logs.count("Unsnoozed 1 email(s) whose snooze time elapsed"), 1u) << logs.text();
}

}  // namespace
}  // namespace wf::core::sync
