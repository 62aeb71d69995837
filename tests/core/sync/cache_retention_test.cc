// Body-cache retention on a real SQLite file: old bodies go only above the limit, oldest first,
// never those of rows without a UID; the bodies are read in full only when the writers may have
// passed the limit; orphans and queue entries go by their age and retries.
#include "core/sync/cache_retention.h"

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

constexpr std::int64_t kMiB = 1'048'576;
constexpr std::int64_t kDay = 86'400;

class CacheRetention : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() / "wrenfold.db";
        db_.emplace(storage::open_database(path_).value());
        const testing::StoredInbox stored(*db_);
        account_ = stored.account;
        folder_ = stored.inbox;
    }

    // A stored message `age_days` old with the given bodies; no UID for a local-only row.
    Uuid message(std::int64_t age_days, std::optional<std::string> text,
                 std::optional<std::string> html = std::nullopt,
                 std::optional<std::uint32_t> uid = std::nullopt) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_.id;
        e.folder_id = folder_.id;
        e.subject = "m";
        e.date = Instant{Instant::now().unix_seconds - age_days * kDay, 0};
        e.imap_uid = uid ? uid : std::optional<std::uint32_t>(next_uid_++);
        e.body_text = std::move(text);
        e.body_html = std::move(html);
        e.body_fetched = true;
        EXPECT_TRUE(storage::insert_synced_email(*db_, e));
        return e.id;
    }
    Uuid local_draft(std::int64_t age_days, std::string text) {
        Uuid id = message(age_days, std::move(text));
        exec("UPDATE emails SET imap_uid = NULL WHERE id = '" + id.to_string() + "'");
        return id;
    }
    bool has_body(const Uuid& id) {
        auto e = storage::get_email_by_id(*db_, id).value();
        return e.body_fetched && (e.body_text || e.body_html);
    }
    void exec(const std::string& sql) { ASSERT_TRUE(storage::execute(*db_, sql, {})); }
    std::int64_t count(const std::string& sql) {
        auto stmt = db_->prepare(sql).value();
        return stmt.query_row({}, [](const storage::Row& r) { return r.i64(0); }).value();
    }

    testing::TempDir dir_;
    std::filesystem::path path_;
    std::optional<storage::Connection> db_;
    Account account_;
    Folder folder_;
    std::uint32_t next_uid_ = 1;
};

TEST_F(CacheRetention, EvictsOldestOldBodiesOfServerRowsOnlyAboveTheLimit) {
    const std::string mib(kMiB, 'x');
    // 6 MiB in all: text only, HTML only and both count with what they have.
    const Uuid oldest = message(90, mib);
    const Uuid older = message(60, std::nullopt, mib);
    const Uuid old = message(45, mib.substr(0, kMiB / 2), mib.substr(0, kMiB / 2));
    const Uuid draft = local_draft(120, mib);  // the only copy: never evicted
    const Uuid recent = message(2, mib);
    const Uuid recent2 = message(1, mib);

    CacheLimits limits;
    limits.body_cache_limit = 6 * kMiB;  // exactly at the limit: nothing happens
    limits.eviction_batch = 2;
    testing::LogCapture logs;
    BodyCacheTally tally;
    auto counts = cache_cleanup(path_, tally, limits);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->bodies_evicted, 0u);
    EXPECT_EQ(logs.count("Body cache"), 0u);
    EXPECT_EQ(logs.count("Cache cleanup:"), 0u);

    limits.body_cache_limit = 3 * kMiB;
    BodyCacheTally fresh;
    counts = cache_cleanup(path_, fresh, limits);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->bodies_evicted, 2u);
    EXPECT_EQ(logs.count("Body cache 6MB exceeds 3MB limit, evicting ~3MB"), 1u);
    EXPECT_EQ(logs.count("Cache cleanup: 2 bodies evicted, 0 orphans removed, 0 queue entries "
                         "cleaned"),
              1u);
    EXPECT_FALSE(has_body(oldest));
    EXPECT_FALSE(has_body(older));
    EXPECT_TRUE(has_body(old));
    EXPECT_TRUE(has_body(draft));
    EXPECT_TRUE(has_body(recent));
    // The evicted row keeps its headers; it reads like one whose body was never fetched.
    EXPECT_EQ(storage::get_email_by_id(*db_, oldest).value().subject, "m");

    // The tally knows what went (4 MiB left): the next call goes on with the last old body,
    // and then stops looking, as only recent mail and the draft are left above the limit.
    counts = cache_cleanup(path_, fresh, limits);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->bodies_evicted, 1u);
    EXPECT_FALSE(has_body(old));
    EXPECT_EQ(logs.count("Body cache 4MB exceeds 3MB limit, evicting ~1MB"), 1u);
    counts = cache_cleanup(path_, fresh, limits);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->bodies_evicted, 0u);
    EXPECT_EQ(logs.count("Body cache 3MB exceeds"), 0u);
    EXPECT_TRUE(has_body(draft));
    EXPECT_TRUE(has_body(recent2));
}

TEST_F(CacheRetention, ReadsTheBodiesAgainOnlyWhenTheWritersMayHavePassedTheLimit) {
    const std::string half(kMiB / 2, 'y');
    message(40, half);
    CacheLimits limits;
    limits.body_cache_limit = kMiB;
    BodyCacheTally tally;
    ASSERT_TRUE(cache_cleanup(path_, tally, limits));
    ASSERT_EQ(tally.measured, kMiB / 2);

    // Bodies put in behind the store's back are not seen: the size is not read again while the
    // store's own writers cannot have taken it past the limit.
    exec("UPDATE emails SET body_text = body_text || body_text || body_text");
    auto counts = cache_cleanup(path_, tally, limits);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->bodies_evicted, 0u);

    // A body written through the store that could pass the limit: measured again, evicted.
    const Uuid newer = message(35, std::string(kMiB / 2 + 1, 'z'));
    counts = cache_cleanup(path_, tally, limits);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->bodies_evicted, 2u);
    EXPECT_FALSE(has_body(newer));
}

TEST_F(CacheRetention, OrphansAndQueueEntriesGoByAgeAndRetries) {
    struct Orphan {
        std::int64_t days;
        bool reattached;
        bool survives;
    };
    const Orphan orphans[] = {{6, false, true}, {8, false, false}, {8, true, true}};
    std::vector<Uuid> ids;
    for (const Orphan& o : orphans) {
        Uuid id = message(1, std::string("body"));
        const std::string when = "datetime('now', '-" + std::to_string(o.days) + " days')";
        exec("UPDATE emails SET orphaned_at = " + when + (o.reattached ? "" : ", imap_uid = NULL") +
             " WHERE id = '" + id.to_string() + "'");
        ids.push_back(id);
    }
    struct Entry {
        storage::QueueStatus status;
        std::uint32_t retries;
        bool survives;
    };
    const Entry entries[] = {{storage::QueueStatus::Failed, 2, true},
                             {storage::QueueStatus::Failed, 3, false},
                             {storage::QueueStatus::Failed, 5, false},
                             {storage::QueueStatus::Pending, 9, true}};
    for (const Entry& e : entries) {
        auto q = storage::new_queued_operation(
            account_.id, storage::QueueOpType::FlagChange,
            storage::PendingOp{storage::FlagChangeOp{"INBOX", "<x@example.net>", true, {}}});
        q.status = e.status;
        q.retry_count = e.retries;
        ASSERT_TRUE(storage::enqueue_operation(*db_, q));
    }

    testing::LogCapture logs;
    BodyCacheTally tally;
    auto counts = cache_cleanup(path_, tally);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->orphans_removed, 1u);
    EXPECT_EQ(counts->queue_entries_cleaned, 2u);
    EXPECT_EQ(logs.count("Cache cleanup: 0 bodies evicted, 1 orphans removed, 2 queue entries "
                         "cleaned"),
              1u);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(static_cast<bool>(storage::get_email_by_id(*db_, ids[i])), orphans[i].survives)
            << i;
    EXPECT_EQ(count("SELECT count(*) FROM operations_queue"), 2);

    // Nothing left to do: zero counts and no summary line.
    counts = cache_cleanup(path_, tally);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->orphans_removed + counts->queue_entries_cleaned + counts->bodies_evicted, 0u);
    EXPECT_EQ(logs.count("Cache cleanup:"), 1u);

    // A store that cannot be opened is the error.
    EXPECT_FALSE(cache_cleanup(dir_.path() / "missing" / "wrenfold.db", tally));
}

}  // namespace
}  // namespace wf::core::sync
