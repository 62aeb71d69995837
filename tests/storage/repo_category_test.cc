// Categories of messages and rollup digests.
#include "storage/repo_category.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo_test_data.h"

namespace wf::storage {
namespace {

using testing::exec;
using testing::rows;
using testing::scalar;

class CategoryTest : public testing::StoreTest {
  protected:
    // A bare message row of account A's inbox.
    void message(const std::string& id, const char* snippet = "'s'",
                 const char* list_unsubscribe = "NULL") {
        exec(
            db(),
            "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, "
            "subject, date, flags, encryption, snippet, list_unsubscribe) VALUES ('" +
                id + "', '" + kAccountA + "', '" + kInboxA +
                R"(', '{"name":null,"email":"n@x"}', '[]', 'Subj', '2024-01-01T00:00:00+00:00', '{}', '"None"', )" +
                snippet + ", " + list_unsubscribe + ")");
    }
    std::string row_of(const std::string& id) {
        auto r = rows(db(),
                      "SELECT sender_email, category, user_override, is_rollup_enabled FROM "
                      "email_categories WHERE email_id = '" +
                          id + "'");
        return r.empty() ? "" : r.front();
    }
};

TEST_F(CategoryTest, LookupWords) {
    EXPECT_EQ(*lookup_email_category(db(), "m1"), EmailCategory::Personal);
    ASSERT_TRUE(save_classified_category(db(), "m1", "n@x", EmailCategory::Transactional));
    EXPECT_EQ(scalar(db(), "SELECT category FROM email_categories"), "transactional");
    EXPECT_EQ(*lookup_email_category(db(), "m1"), EmailCategory::Transactional);
    exec(db(), "UPDATE email_categories SET category = 'Personal'");
    auto bad = lookup_email_category(db(), "m1");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_other());
    EXPECT_EQ(format_storage_error(bad.error()), "unknown category: Personal");
    exec(db(), "UPDATE email_categories SET category = X'41'");  // not text at all
    bad = lookup_email_category(db(), "m1");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is_database());
}

TEST_F(CategoryTest, ClassifierNeverOverridesTheUser) {
    ASSERT_TRUE(save_classified_category(db(), "m1", "n@x", EmailCategory::Newsletter));
    ASSERT_TRUE(set_sender_rollup_enabled(db(), "n@x", false));
    // A later automatic result keeps the stored sender and switch.
    ASSERT_TRUE(save_classified_category(db(), "m1", "other@x", EmailCategory::Marketing));
    EXPECT_EQ(row_of("m1"), "n@x|marketing|0|0");

    ASSERT_TRUE(override_email_category(db(), "m1", "third@x", EmailCategory::Personal));
    EXPECT_EQ(row_of("m1"), "n@x|personal|1|0");
    exec(db(), "UPDATE email_categories SET classified_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(save_classified_category(db(), "m1", "n@x", EmailCategory::Newsletter));
    EXPECT_EQ(row_of("m1"), "n@x|personal|1|0");
    EXPECT_EQ(scalar(db(), "SELECT classified_at FROM email_categories"), "2000-01-01 00:00:00");

    ASSERT_TRUE(override_email_category(db(), "m2", "n@x", EmailCategory::Marketing));
    EXPECT_EQ(row_of("m2"), "n@x|marketing|1|1");
}

TEST_F(CategoryTest, SenderOverrideChangesOnlyExistingRows) {
    ASSERT_TRUE(override_sender_category(db(), "n@x", EmailCategory::Newsletter));
    EXPECT_EQ(testing::count(db(), "SELECT COUNT(*) FROM email_categories"), 0);
    ASSERT_TRUE(save_classified_category(db(), "m1", "n@x", EmailCategory::Personal));
    ASSERT_TRUE(save_classified_category(db(), "m2", "N@x", EmailCategory::Personal));
    exec(db(), "UPDATE email_categories SET classified_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(override_sender_category(db(), "n@x", EmailCategory::Newsletter));
    EXPECT_EQ(row_of("m1"), "n@x|newsletter|1|1");
    EXPECT_EQ(row_of("m2"), "N@x|personal|0|1");
    EXPECT_EQ(scalar(db(), "SELECT classified_at FROM email_categories WHERE email_id = 'm1'"),
              "2000-01-01 00:00:00");
}

TEST_F(CategoryTest, CandidatesAreUnclassifiedOrAutomaticallyPersonal) {
    message("m-none", "NULL", "'<mailto:u@x>'");
    message("m-auto-personal");
    message("m-user-personal");
    message("m-newsletter");
    message("m-transactional");
    ASSERT_TRUE(save_classified_category(db(), "m-auto-personal", "n@x", EmailCategory::Personal));
    ASSERT_TRUE(override_email_category(db(), "m-user-personal", "n@x", EmailCategory::Personal));
    ASSERT_TRUE(save_classified_category(db(), "m-newsletter", "n@x", EmailCategory::Newsletter));
    ASSERT_TRUE(
        save_classified_category(db(), "m-transactional", "n@x", EmailCategory::Transactional));

    auto candidates = list_classification_candidates(db(), kAccountA);
    ASSERT_TRUE(candidates);
    std::vector<std::string> ids;
    for (const auto& c : *candidates) ids.push_back(c.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m-auto-personal", "m-none"}));
    for (const auto& c : *candidates) {
        EXPECT_EQ(c.from_address, R"({"name":null,"email":"n@x"})");
        if (c.id == "m-none") {
            EXPECT_EQ(c.snippet, "");
            EXPECT_EQ(c.list_unsubscribe, "<mailto:u@x>");
        } else {
            EXPECT_EQ(c.snippet, "s");
            EXPECT_FALSE(c.list_unsubscribe);
        }
        EXPECT_FALSE(c.precedence);
    }
    EXPECT_TRUE(list_classification_candidates(db(), kAccountB)->empty());
}

TEST_F(CategoryTest, RollupSendersGroupBySenderCategoryAndSwitch) {
    ASSERT_TRUE(save_classified_category(db(), "n1", "news@x", EmailCategory::Newsletter));
    ASSERT_TRUE(save_classified_category(db(), "n2", "news@x", EmailCategory::Newsletter));
    ASSERT_TRUE(save_classified_category(db(), "n3", "news@x", EmailCategory::Marketing));
    ASSERT_TRUE(save_classified_category(db(), "p1", "news@x", EmailCategory::Personal));
    exec(db(), "UPDATE email_categories SET is_rollup_enabled = 0 WHERE email_id = 'n3'");
    auto senders = load_rollup_sender_rows(db());
    ASSERT_TRUE(senders);
    EXPECT_EQ(*senders,
              (std::vector<RollupSender>{{"news@x", EmailCategory::Newsletter, true, 2},
                                         {"news@x", EmailCategory::Marketing, false, 1}}));

    // Switching a sender off covers its existing rows only.
    ASSERT_TRUE(set_sender_rollup_enabled(db(), "news@x", false));
    ASSERT_TRUE(save_classified_category(db(), "n4", "news@x", EmailCategory::Newsletter));
    senders = load_rollup_sender_rows(db());
    ASSERT_TRUE(senders);
    ASSERT_EQ(senders->size(), 3u);
    EXPECT_EQ((*senders)[0], (RollupSender{"news@x", EmailCategory::Newsletter, false, 2}));
    // The two groups of one message each come in no defined order.
    std::vector<RollupSender> rest(senders->begin() + 1, senders->end());
    if (rest[0].category != EmailCategory::Marketing) std::swap(rest[0], rest[1]);
    EXPECT_EQ(rest, (std::vector<RollupSender>{{"news@x", EmailCategory::Marketing, false, 1},
                                               {"news@x", EmailCategory::Newsletter, true, 1}}));
}

TEST_F(CategoryTest, DigestUpsertKeepsFirstIdAndReadMark) {
    const std::vector<std::string> first = {"e1", "e2"};
    const std::vector<std::string> second = {"e3"};
    ASSERT_TRUE(upsert_rollup_digest(db(), "d1", kAccountA, "2024-05-01", "news@x", first));
    EXPECT_EQ(rows(db(), "SELECT id, email_ids, is_read FROM rollup_digests"),
              std::vector<std::string>{R"(d1|["e1","e2"]|0)"});
    ASSERT_TRUE(mark_rollup_digest_read(db(), "d1"));
    exec(db(), "UPDATE rollup_digests SET created_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(upsert_rollup_digest(db(), "d2", kAccountA, "2024-05-01", "news@x", second));
    EXPECT_EQ(rows(db(),
                   "SELECT id, email_ids, is_read, created_at > '2000-01-02' FROM "
                   "rollup_digests"),
              std::vector<std::string>{R"(d1|["e3"]|1|1)"});
    ASSERT_TRUE(upsert_rollup_digest(db(), "d3", kAccountA, "", "news@x", {}));
    EXPECT_EQ(scalar(db(), "SELECT email_ids FROM rollup_digests WHERE id = 'd3'"), "[]");
    EXPECT_TRUE(mark_rollup_digest_read(db(), "nope"));
}

}  // namespace
}  // namespace wf::storage
