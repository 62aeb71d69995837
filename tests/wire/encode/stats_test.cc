// Statistics results: camelCase keys, 64-bit byte totals.
#include "wire/encode/stats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::written;

// Expected strings are compared whole, so key order, key spelling and the absence of whitespace
// are all part of the contract. The structs are filled by position, so reordering their members
// shifts the values under the wrong keys.
TEST(StatsEncode, OverviewAndFolders) {
    // 6,000,000,000 and 5,000,000,000 both exceed the unsigned 32-bit maximum of 4,294,967,295, so
    // narrowing on the way to the JSON would change the digits.
    EXPECT_EQ(written(StatsOverview{100, 6'000'000'000ULL, 7, 5'000'000'000ULL, 60'000'000, 2, 9}),
              R"({"totalMessages":100,"totalBytes":6000000000,"totalAttachments":7,)"
              R"("totalAttachmentBytes":5000000000,"averageSizeBytes":60000000,)"
              R"("accountsCount":2,"foldersCount":9})");
    // The byte total is 2^64 - 1, the largest unsigned 64-bit value: passing through a signed type
    // would give -1, and a double would round it. The missing special value keeps its key and
    // becomes null.
    EXPECT_EQ(written(FolderSizeStat{"f1", "Projects", "INBOX/Projects", std::nullopt, "a1", 4,
                                     18'446'744'073'709'551'615ULL}),
              R"({"folderId":"f1","folderName":"Projects","folderPath":"INBOX/Projects",)"
              R"("special":null,"accountId":"a1","messageCount":4,)"
              R"("totalBytes":18446744073709551615})");
    // The special string carries its own quote characters, which must come out escaped inside a
    // JSON string, not as a bare "Inbox". Only this fragment is searched for.
    EXPECT_NE(written(FolderSizeStat{"f1", "Inbox", "INBOX", "\"Inbox\"", "a1", 0, 0})
                  .find(R"("special":"\"Inbox\"",)"),
              std::string::npos);
}

// The two lists travel as a two-element array without keys, categories first, so a reader depends
// on position. With no data both inner arrays remain, giving [[],[]] rather than [].
TEST(StatsEncode, AttachmentsArePairedArrays) {
    EXPECT_EQ(written(AttachmentStats{}), "[[],[]]");
    AttachmentStats stats{
        {AttachmentCategoryStat{"PDF", 2, 300}},
        {AttachmentStat{"e1", "a.pdf", "application/pdf", 200, "a@x", "2024-03-01T08:05:09Z"}}};
    EXPECT_EQ(written(stats),
              R"([[{"category":"PDF","count":2,"totalBytes":300}],)"
              R"([{"emailId":"e1","filename":"a.pdf","mimeType":"application/pdf",)"
              R"("sizeBytes":200,"fromEmail":"a@x","date":"2024-03-01T08:05:09Z"}]])");
}

TEST(StatsEncode, ListsOfTheOtherResults) {
    EXPECT_EQ(written(std::vector<SizeBucket>{{"< 10 KB", 0, 10240, 5, 2048}}),
              R"([{"label":"< 10 KB","minBytes":0,"maxBytes":10240,"count":5,"totalBytes":2048}])");
    EXPECT_EQ(written(std::vector<DomainStat>{{"example.com", 3, 900}}),
              R"([{"domain":"example.com","messageCount":3,"totalBytes":900}])");
    // One sender without a name and one with it show null beside a string, and that the vector's
    // order is kept.
    EXPECT_EQ(written(std::vector<SenderStat>{{"a@x", std::nullopt, 1, 10}, {"b@x", "Bo", 2, 20}}),
              R"([{"email":"a@x","displayName":null,"messageCount":1,"totalBytes":10},)"
              R"({"email":"b@x","displayName":"Bo","messageCount":2,"totalBytes":20}])");
    EXPECT_EQ(written(std::vector<VolumePoint>{{"2024-W09", 1, 2, 3, 10, 20, 5'000'000'000ULL}}),
              R"([{"period":"2024-W09","inboxCount":1,"sentCount":2,"otherCount":3,)"
              R"("inboxBytes":10,"sentBytes":20,"otherBytes":5000000000}])");
    EXPECT_EQ(written(std::vector<LargeMessage>{{"e1", "Big", "a@x", "2024-03-01", 99, "INBOX"}}),
              R"([{"emailId":"e1","subject":"Big","fromEmail":"a@x","date":"2024-03-01",)"
              R"("sizeBytes":99,"folderPath":"INBOX"}])");
    // An empty list is written as [], never as null.
    EXPECT_EQ(written(std::vector<LargeMessage>{}), "[]");
    EXPECT_EQ(written(std::vector<VolumePoint>{}), "[]");
}

}  // namespace
}  // namespace wf::wire
