// Tracked e-mails: opens, clicks, lookups and the account listing.
#include "storage/repo_tracking.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;

// Exercises the recording of opens and clicks on sent mail. A test inserts a tracked e-mail, then
// records events against its tracking id; each recorded event raises a counter on the
// tracked_emails row, adds a row to tracking_events and returns the updated record. Raw SQL
// between calls plants marker times or damaged values, so that an overwrite or a failed read shows
// up. The insert has to come first, since an event for an unknown id is refused.
const Uuid kTrackingAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");

// The name n goes into both the message id and the tracking id, each of which must be unique, so
// tests with several rows pass different names. sent_at is kept as text and decides the listing
// order.
TrackedEmail tracked(std::string n, std::string sent_at = "2024-03-05T14:07:09+00:00") {
    TrackedEmail t;
    t.id = Uuid::random_v4();
    t.message_id = "<" + n + "@example.com>";
    t.tracking_id = "tok-" + n;
    t.account_id = kTrackingAccount;
    t.subject = "Offer " + n;
    t.recipients = "bob@example.com, carol@example.com";
    t.sent_at = std::move(sent_at);
    return t;
}

class TrackingStoreTest : public testing::FreshDatabaseTest {
  protected:
};

TEST_F(TrackingStoreTest, TwoOpensCountTwoAndKeepTheFirstTime) {
    TrackedEmail t = tracked("1");
    ASSERT_TRUE(insert_tracked_email(db(), t));
    auto first = record_tracking_open(db(), t.tracking_id);
    ASSERT_TRUE(first) << format_storage_error(first.error());
    EXPECT_EQ(first->open_count, 1u);
    ASSERT_TRUE(first->opened_at);
    EXPECT_TRUE(parse_rfc3339(*first->opened_at));
    // The two opens can fall within the same second, so the stored time is replaced by a
    // recognisable one. If the second open wrote opened_at again, this value would be lost.
    exec(db(), "UPDATE tracked_emails SET opened_at = '2024-03-05T15:00:00+00:00'");

    auto second = record_tracking_open(db(), t.tracking_id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->open_count, 2u);
    EXPECT_EQ(second->opened_at, "2024-03-05T15:00:00+00:00");
    EXPECT_EQ(second->click_count, 0u);
    // Each open leaves its own event row, even though the record keeps only the first time. Opens
    // carry no URL.
    EXPECT_EQ(rows(db(), "SELECT event_type, url IS NULL FROM tracking_events"),
              (std::vector<std::string>{"open|1", "open|1"}));
}

TEST_F(TrackingStoreTest, AClickAfterAnOpen) {
    TrackedEmail t = tracked("1");
    ASSERT_TRUE(insert_tracked_email(db(), t));
    auto opened = record_tracking_open(db(), t.tracking_id);
    ASSERT_TRUE(opened);
    auto clicked = record_tracking_click(db(), t.tracking_id, "https://example.com/?a=1&b=2");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->click_count, 1u);
    EXPECT_EQ(clicked->open_count, 1u);
    // A click must not count as an open: open_count stays 1 and the opening time is unchanged.
    EXPECT_EQ(clicked->opened_at, opened->opened_at);
    ASSERT_TRUE(clicked->last_clicked_at);
    EXPECT_EQ(rows(db(), "SELECT url FROM tracking_events WHERE event_type = 'click'"),
              std::vector<std::string>{"https://example.com/?a=1&b=2"});
    // A marker that no real time stamp can equal. Unlike opened_at, which keeps the first time,
    // last_clicked_at must be replaced by each click.
    exec(db(), "UPDATE tracked_emails SET last_clicked_at = 'then'");
    auto again = record_tracking_click(db(), t.tracking_id, "https://example.com/2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->click_count, 2u);
    EXPECT_NE(again->last_clicked_at, "then");
}

TEST_F(TrackingStoreTest, AnUnknownTrackingIdWritesNothing) {
    ASSERT_TRUE(insert_tracked_email(db(), tracked("1")));
    auto open = record_tracking_open(db(), "tok-unknown");
    ASSERT_FALSE(open);
    // Recording against an unknown id gives a database error, whereas the lookups report not found
    // for a missing row.
    EXPECT_TRUE(open.error().is_database());
    auto click = record_tracking_click(db(), "tok-unknown", "https://example.com");
    ASSERT_FALSE(click);
    EXPECT_TRUE(click.error().is_database());
    // Both tables are checked, because an event row left behind by the failed call would have no
    // matching tracked e-mail.
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM tracking_events"), 0);
    EXPECT_EQ(rows(db(), "SELECT open_count, click_count, opened_at FROM tracked_emails"),
              std::vector<std::string>{"0|0|NULL"});
}

TEST_F(TrackingStoreTest, LookupsAndUniqueKeys) {
    TrackedEmail t = tracked("1");
    // Set before the insert to show that the insert stores the opening data it is given instead of
    // starting from zero.
    t.opened_at = "2024-03-05T15:00:00+00:00";
    t.open_count = 3;
    ASSERT_TRUE(insert_tracked_email(db(), t));
    auto by_message = get_tracked_email_by_message_id(db(), t.message_id);
    ASSERT_TRUE(by_message);
    EXPECT_EQ(*by_message, t);
    auto by_token = get_tracked_email_by_tracking_id(db(), t.tracking_id);
    ASSERT_TRUE(by_token);
    EXPECT_EQ(*by_token, t);
    EXPECT_EQ(format_storage_error(get_tracked_email_by_message_id(db(), "<nope>").error()),
              "not found");

    // Only one key collides in each of the two cases, so each proves its own unique constraint.
    TrackedEmail same_message = tracked("2");
    same_message.message_id = t.message_id;
    EXPECT_TRUE(insert_tracked_email(db(), same_message).error().is_database());
    TrackedEmail same_token = tracked("3");
    same_token.tracking_id = t.tracking_id;
    EXPECT_TRUE(insert_tracked_email(db(), same_token).error().is_database());
}

TEST_F(TrackingStoreTest, ListingPagesNewestFirstAndFailsOnABadRow) {
    // Inserted as old, new, mid, so neither insertion order nor its reverse can pass for newest
    // first.
    ASSERT_TRUE(insert_tracked_email(db(), tracked("old", "2024-03-01T00:00:00+00:00")));
    ASSERT_TRUE(insert_tracked_email(db(), tracked("new", "2024-03-03T00:00:00+00:00")));
    ASSERT_TRUE(insert_tracked_email(db(), tracked("mid", "2024-03-02T00:00:00+00:00")));
    TrackedEmail foreign = tracked("foreign", "2024-03-09T00:00:00+00:00");
    // No accounts row exists for this id, and the insert still succeeds. Its date is the newest of
    // all, so it would head the first page if the listing did not filter by account.
    foreign.account_id = Uuid::random_v4();
    ASSERT_TRUE(insert_tracked_email(db(), foreign));

    auto page = [&](std::uint32_t limit, std::uint32_t offset) {
        std::vector<std::string> out;
        auto list = list_account_tracked_emails(db(), kTrackingAccount, limit, offset);
        EXPECT_TRUE(list) << format_storage_error(list.error());
        if (list)
            for (const auto& t : *list) out.push_back(t.tracking_id);
        return out;
    };
    EXPECT_EQ(page(2, 0), (std::vector<std::string>{"tok-new", "tok-mid"}));
    // Skipping two of the three rows leaves a short page with only the oldest.
    EXPECT_EQ(page(2, 2), std::vector<std::string>{"tok-old"});

    // 'bad' is not a UUID, so this row cannot be turned into a record. The listing then fails as a
    // whole, although the other two rows are readable.
    exec(db(), "UPDATE tracked_emails SET id = 'bad' WHERE tracking_id = 'tok-mid'");
    auto broken = list_account_tracked_emails(db(), kTrackingAccount, 10, 0);
    ASSERT_FALSE(broken);
    EXPECT_EQ(format_storage_error(broken.error()), "database error: Query is not read-only");
    // The lookup of such a row reports the damage too: it is there, only unreadable.
    auto damaged = get_tracked_email_by_tracking_id(db(), "tok-mid");
    ASSERT_FALSE(damaged);
    EXPECT_FALSE(damaged.error().is_not_found());
    EXPECT_EQ(format_storage_error(damaged.error()), "database error: Query is not read-only");

    // The valid id removes the first damage, leaving only the counter at fault. 4294967296 is one
    // more than 32 unsigned bits can hold, and it must be reported as out of range, not wrapped to
    // 0.
    exec(db(),
         "UPDATE tracked_emails SET id = 'aaaaaaaa-0000-4000-8000-000000000001', "
         "open_count = 4294967296 WHERE tracking_id = 'tok-mid'");
    auto too_big = list_account_tracked_emails(db(), kTrackingAccount, 10, 0);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().sql_error()->kind, SqlError::Kind::IntegerOutOfRange);
}

}  // namespace
}  // namespace wf::storage
