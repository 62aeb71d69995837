// Identifiers and the words stored as bare text.
#include <gtest/gtest.h>

#include "model/compose.h"
#include "model/contact.h"
#include "model/email.h"
#include "storage/database.h"
#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf {
namespace {

TEST(StoredWords, ScheduledEmailStatusIsExact) {
    for (auto s : {ScheduledEmailStatus::Pending, ScheduledEmailStatus::Sent,
                   ScheduledEmailStatus::Failed, ScheduledEmailStatus::Cancelled}) {
        auto back = parse_scheduled_email_status(format_scheduled_email_status(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(format_scheduled_email_status(ScheduledEmailStatus::Cancelled), "cancelled");
    for (const char* bad : {"canceled", "Pending", " sent", "sent ", "", "PENDING"})
        EXPECT_FALSE(parse_scheduled_email_status(bad)) << bad;
}

TEST(StoredWords, CategoryAndPriorityWords) {
    EXPECT_EQ(email_category_sql_text(EmailCategory::Personal), "personal");
    EXPECT_EQ(email_category_sql_text(EmailCategory::Transactional), "transactional");
    EXPECT_EQ(parse_email_category_word("marketing"), EmailCategory::Marketing);
    EXPECT_EQ(parse_email_category_word("Newsletter"), std::nullopt);
    EXPECT_EQ(format_priority(Priority::Vip), "Vip");
    EXPECT_EQ(format_priority(Priority::Normal), "Normal");
    EXPECT_EQ(parse_priority_word("Low"), Priority::Low);
    EXPECT_EQ(parse_priority_word("vip"), std::nullopt);
}

// The words go into their columns bare, and the column defaults are the first variants' words.
TEST(StoredWords, ColumnsHoldTheBareWords) {
    wf::testing::TempDir dir;
    auto db = storage::open_database(dir.path() / "wrenfold.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(storage::execute(*db,
                                 "INSERT INTO email_categories (email_id, sender_email, category) "
                                 "VALUES ('e', 's', ?1)",
                                 {email_category_sql_text(EmailCategory::Transactional)}));
    EXPECT_EQ(storage::testing::scalar(*db, "SELECT category FROM email_categories"),
              "transactional");
    storage::testing::exec(
        *db,
        "INSERT INTO email_categories (email_id, sender_email) VALUES ('d', 's');"
        "INSERT INTO contacts (id, email) VALUES ('c', 'c@x');"
        "INSERT INTO scheduled_emails (id, account_id, scheduled_at, raw_email_json) "
        "VALUES ('s', 'a', 't', '{}')");
    EXPECT_EQ(parse_email_category_word(storage::testing::scalar(
                  *db, "SELECT category FROM email_categories WHERE email_id = 'd'")),
              EmailCategory::Personal);
    EXPECT_EQ(parse_priority_word(storage::testing::scalar(*db, "SELECT priority FROM contacts")),
              Priority::Normal);
    EXPECT_EQ(*parse_scheduled_email_status(
                  storage::testing::scalar(*db, "SELECT status FROM scheduled_emails")),
              ScheduledEmailStatus::Pending);
    auto refused = storage::execute(*db, "UPDATE scheduled_emails SET status = ?1",
                                    {std::string_view("canceled")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "CHECK constraint failed: status IN ('pending','sent','failed','cancelled')");
}

TEST(StoredWords, InlineImages) {
    struct Case {
        const char* mime;
        std::optional<std::string> cid;
        bool inline_image;
    };
    for (const auto& c : std::vector<Case>{{"image/png", std::nullopt, false},
                                           {"image/png", "logo@x", true},
                                           {"IMAGE/PNG", "logo@x", false},
                                           {"image", "logo@x", false},
                                           {"application/pdf", "doc@x", false},
                                           {"image/", "", true}}) {
        Attachment a{"f", c.mime, 1, c.cid};
        EXPECT_EQ(is_inline_image(a), c.inline_image) << c.mime;
    }
}

TEST(StoredWords, NewScheduledEmailRecord) {
    Uuid account = Uuid::random_v4();
    Instant before = Instant::now();
    Instant at{1'900'000'000, 0};
    auto r = new_scheduled_email_record(account, at, "{\"to\":[]}");
    std::string id = r.id.to_string();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(r.account_id, account);
    EXPECT_EQ(r.scheduled_at, at);
    EXPECT_EQ(r.raw_email_json, "{\"to\":[]}");
    EXPECT_EQ(r.status, ScheduledEmailStatus::Pending);
    EXPECT_FALSE(r.error_message);
    EXPECT_FALSE(r.sent_at);
    EXPECT_GE(r.created_at, before);
    EXPECT_LE(r.created_at, Instant::now());
    EXPECT_NE(new_scheduled_email_record(account, at, "").id, r.id);
}

}  // namespace
}  // namespace wf
