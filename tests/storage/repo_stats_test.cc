// Mailbox statistics.
#include "storage/repo_stats.h"

#include <gtest/gtest.h>

#include "repo_test_data.h"
#include "storage/repo_email.h"

namespace wf::storage {
namespace {

using testing::exec;
using testing::make_email;

class StatsTest : public testing::StoreTest {
  protected:
    Email add(const Uuid& folder, const char* sender, std::uint64_t size,
              const char* date = "2024-01-15T10:00:00Z", std::vector<Attachment> atts = {},
              std::optional<std::string> name = std::nullopt) {
        const Uuid account = folder == inbox_b() ? account_b() : account_a();
        Email e = make_email(account, folder, date);
        e.from = Address{std::move(name), sender};
        e.size = size;
        e.attachments = std::move(atts);
        EXPECT_TRUE(*insert_synced_email(db(), e));
        return e;
    }
    const StatsAccount all = std::nullopt;
    const StatsAccount only_a = std::string(kAccountA);
};

TEST_F(StatsTest, EmptyStore) {
    EXPECT_TRUE(query_top_domains(db(), 10, all)->empty());
    EXPECT_TRUE(query_top_senders(db(), 10, false, all)->empty());
    EXPECT_TRUE(query_folder_sizes(db(), all)->empty());
    EXPECT_TRUE(query_largest_messages(db(), 10, all)->empty());
    EXPECT_TRUE(query_volume(db(), "month", 0, all)->empty());
    auto att = query_attachment_stats(db(), 10, all);
    ASSERT_TRUE(att);
    EXPECT_TRUE(att->first.empty());
    EXPECT_TRUE(att->second.empty());
    auto buckets = query_size_distribution(db(), all);
    ASSERT_TRUE(buckets);
    ASSERT_EQ(buckets->size(), 6u);
    for (const auto& b : *buckets) {
        EXPECT_EQ(b.count, 0u);
        EXPECT_EQ(b.total_bytes, 0u);
    }
    EXPECT_EQ((*buckets)[5].max_bytes, 18446744073709551615ull);
    EXPECT_EQ(*query_overview(db(), only_a), (StatsOverview{0, 0, 0, 0, 0, 0, 4}));
}

TEST_F(StatsTest, DomainsAndSenders) {
    add(inbox_a(), "Ann@Example.COM", 100, "2024-01-01T00:00:00Z", {}, std::string("Ann"));
    add(inbox_a(), "bob@example.com", 300);
    add(inbox_a(), "localonly", 50);
    add(inbox_a(), "NoReply@shop.example", 5000);
    add(inbox_a(), "bounce-123@lists.example", 10);
    add(inbox_a(), "user+bounce@lists.example", 10);
    add(inbox_b(), "carl@other.example", 1000, "2024-01-01T00:00:00Z", {}, std::string(""));

    auto domains = query_top_domains(db(), 2, all);
    ASSERT_TRUE(domains);
    ASSERT_EQ(domains->size(), 2u);
    // Equal counts have no further order.
    if ((*domains)[0].domain != "example.com") std::swap((*domains)[0], (*domains)[1]);
    EXPECT_EQ((*domains)[0], (DomainStat{"example.com", 2, 400}));
    EXPECT_EQ((*domains)[1], (DomainStat{"lists.example", 2, 20}));
    auto a_only = query_top_domains(db(), 50, only_a);
    ASSERT_TRUE(a_only);
    EXPECT_EQ(a_only->size(), 4u);
    bool whole_address = false;
    for (const auto& d : *a_only) whole_address |= d.domain == "localonly";
    EXPECT_TRUE(whole_address);
    EXPECT_TRUE(query_top_domains(db(), 0, all)->empty());

    auto senders = query_top_senders(db(), 10, true, all);
    ASSERT_TRUE(senders);
    std::vector<std::string> emails;
    for (const auto& s : *senders) emails.push_back(s.email);
    EXPECT_EQ(emails, (std::vector<std::string>{"carl@other.example", "bob@example.com",
                                                "ann@example.com", "localonly"}));
    EXPECT_FALSE((*senders)[0].display_name);  // an empty name is absent
    EXPECT_EQ((*senders)[2].display_name, "Ann");
    auto by_count = query_top_senders(db(), 1, false, only_a);
    ASSERT_TRUE(by_count);
    ASSERT_EQ(by_count->size(), 1u);
}

TEST_F(StatsTest, FolderSizesAndLargestMessages) {
    add(inbox_a(), "a@x", 100, "2024-01-01T00:00:00Z");
    add(inbox_a(), "b@x", 900, "2024-01-02T00:00:00Z");
    add(archive_a(), "c@x", 5000, "2024-01-03T00:00:00Z");
    add(inbox_b(), "d@x", 50, "2024-01-04T00:00:00Z");
    auto sizes = query_folder_sizes(db(), all);
    ASSERT_TRUE(sizes);
    ASSERT_EQ(sizes->size(), 3u);
    EXPECT_EQ((*sizes)[0],
              (FolderSizeStat{kArchiveA, "Archive", "Archive", std::nullopt, kAccountA, 1, 5000}));
    EXPECT_EQ((*sizes)[1], (FolderSizeStat{kInboxA, "INBOX", "INBOX", std::string("\"Inbox\""),
                                           kAccountA, 2, 1000}));
    EXPECT_EQ(query_folder_sizes(db(), only_a)->size(), 2u);

    auto largest = query_largest_messages(db(), 2, only_a);
    ASSERT_TRUE(largest);
    ASSERT_EQ(largest->size(), 2u);
    EXPECT_EQ((*largest)[0].size_bytes, 5000u);
    EXPECT_EQ((*largest)[0].folder_path, "Archive");
    EXPECT_EQ((*largest)[0].from_email, "c@x");
    EXPECT_EQ((*largest)[0].date, "2024-01-03T00:00:00+00:00");
    EXPECT_EQ((*largest)[1].size_bytes, 900u);
}

TEST_F(StatsTest, AttachmentKinds) {
    struct Case {
        const char* mime;
        const char* kind;
    };
    for (const Case& c :
         {Case{"image/png", "Images"},
          Case{"IMAGE/JPEG", "Images"},
          Case{"application/pdf", "PDF"},
          Case{"application/pdf; name=x", "Other"},
          Case{"application/x-7z-compressed", "Archives"},
          Case{"application/gzip", "Archives"},
          Case{"application/msword", "Documents"},
          Case{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Spreadsheets"},
          Case{"application/vnd.openxmlformats-officedocument.presentationml.presentation",
               "Presentations"},
          Case{"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
               "Documents"},
          Case{"application/vnd.oasis.opendocument.spreadsheet", "Spreadsheets"},
          Case{"application/vnd.oasis.opendocument.presentation", "Presentations"},
          Case{"application/vnd.oasis.opendocument.text", "Documents"},
          Case{"application/vnd.ms-excel", "Spreadsheets"},
          Case{"text/csv", "Spreadsheets"},
          Case{"application/vnd.ms-powerpoint", "Presentations"},
          Case{"audio/ogg", "Audio"},
          Case{"video/mp4", "Video"},
          Case{"text/plain", "Text"},
          Case{"application/json", "Other"},
          Case{"İmage/png", "Other"}})
        EXPECT_EQ(attachment_kind(c.mime), c.kind) << c.mime;
}

TEST_F(StatsTest, AttachmentStatistics) {
    add(inbox_a(), "a@x", 1, "2024-01-01T00:00:00Z",
        {Attachment{"a.png", "image/png", 10, std::string("c1")},
         Attachment{"b.pdf", "application/pdf", 500, std::nullopt}});
    add(inbox_a(), "b@x", 1, "2024-01-02T00:00:00Z",
        {Attachment{"c.png", "IMAGE/PNG", 30, std::nullopt}});
    Email broken = add(inbox_a(), "c@x", 1, "2024-01-03T00:00:00Z",
                       {Attachment{"d.zip", "application/zip", 9000, std::nullopt}});
    exec(db(), "UPDATE emails SET attachments = '[{\"filename\":\"d.zip\"}]' WHERE id = '" +
                   broken.id.to_string() + "'");
    add(inbox_b(), "d@x", 1, "2024-01-04T00:00:00Z",
        {Attachment{"e.txt", "text/plain", 500, std::nullopt}});

    auto stats = query_attachment_stats(db(), 2, all);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->first.size(), 3u);
    // a.png is an image its HTML shows, part of the text: no file.
    EXPECT_EQ(stats->first[0], (AttachmentCategoryStat{"Images", 1, 30}));
    ASSERT_EQ(stats->second.size(), 2u);
    // Equal sizes keep the order in which they were met.
    EXPECT_EQ(stats->second[0].size_bytes, 500u);
    EXPECT_EQ(stats->second[1].size_bytes, 500u);
    EXPECT_TRUE(stats->second[0].mime_type == "text/plain" ||
                stats->second[1].mime_type == "text/plain");

    auto none = query_attachment_stats(db(), 0, only_a);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->second.empty());
    ASSERT_EQ(none->first.size(), 2u);  // Images and PDF; the broken list is left out
}

TEST_F(StatsTest, VolumeByDayWeekAndMonth) {
    add(inbox_a(), "a@x", 10, "2024-01-01T10:00:00Z");
    add(sent_a(), "a@x", 20, "2024-01-01T23:59:59Z");
    add(archive_a(), "a@x", 30, "2024-01-02T00:00:00Z");
    add(inbox_b(), "b@x", 40, "2024-02-10T00:00:00Z");
    auto days = query_volume(db(), "day", 0, all);
    ASSERT_TRUE(days);
    ASSERT_EQ(days->size(), 3u);
    EXPECT_EQ((*days)[0], (VolumePoint{"2024-01-01", 1, 1, 0, 10, 20, 0}));
    EXPECT_EQ((*days)[1], (VolumePoint{"2024-01-02", 0, 0, 1, 0, 0, 30}));
    auto months = query_volume(db(), "Week", 0, only_a);  // not "week": months
    ASSERT_TRUE(months);
    ASSERT_EQ(months->size(), 1u);
    EXPECT_EQ((*months)[0], (VolumePoint{"2024-01", 1, 1, 1, 10, 20, 30}));
    auto weeks = query_volume(db(), "week", 0, all);
    ASSERT_TRUE(weeks);
    ASSERT_EQ(weeks->size(), 2u);
    EXPECT_EQ((*weeks)[0].period, "2024-W01");
    EXPECT_EQ((*weeks)[1].period, "2024-W06");
    EXPECT_TRUE(query_volume(db(), "month", 1, all)->empty());  // all older than a month
}

TEST_F(StatsTest, SizeBucketsAndOverview) {
    for (std::uint64_t size : {0ull, 10239ull, 10240ull, 1048575ull, 10485760ull})
        add(inbox_a(), "a@x", size, "2024-01-01T00:00:00Z",
            size == 0 ? std::vector<Attachment>{}
                      : std::vector<Attachment>{Attachment{"f", "text/plain", 1, std::nullopt}});
    add(inbox_b(), "b@x", 100);
    auto buckets = query_size_distribution(db(), only_a);
    ASSERT_TRUE(buckets);
    std::vector<std::uint32_t> counts;
    for (const auto& b : *buckets) counts.push_back(b.count);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 1, 1, 0, 0, 1}));
    EXPECT_EQ((*buckets)[1], (SizeBucket{"10-100 KB", 10240, 102400, 1, 10240}));
    EXPECT_EQ((*buckets)[5].label, "> 10 MB");

    EXPECT_EQ(*query_overview(db(), only_a),
              (StatsOverview{5, 11554814, 4, 4, 11554814 / 5, 2, 4}));  // four 1-byte files
    EXPECT_EQ(query_overview(db(), all)->total_messages, 6u);

    // Sizes stored as text make every bucket's byte total a real number, so no bucket row
    // reads; the messages still count, in the first bucket.
    exec(db(), "UPDATE emails SET size = 'big'");
    buckets = query_size_distribution(db(), all);
    ASSERT_TRUE(buckets);
    EXPECT_EQ((*buckets)[0].count, 6u);
    EXPECT_EQ((*buckets)[0].total_bytes, 0u);
    EXPECT_EQ((*buckets)[5].count, 0u);
}

TEST_F(StatsTest, AFailingStepIsAnErrorNotAShortList) {
    for (int i = 0; i < 40; ++i) add(inbox_a(), ("s" + std::to_string(i) + "@x").c_str(), 10);
    testing::InterruptAfter interrupt(db(), 300);
    auto senders = query_top_senders(db(), 100, false, all);
    ASSERT_FALSE(senders);
    EXPECT_TRUE(senders.error().is_database());
}

}  // namespace
}  // namespace wf::storage
