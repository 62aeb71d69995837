// The statistics commands through the dispatcher, on the program's own database in a private
// data directory: an empty store, and one with known senders, months, folders and attachments.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_harness.h"
#include "core/paths.h"
#include "model/email.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::app {
namespace {

using wf::testing::invoke_command;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;
namespace fs = std::filesystem;

// The ids contain hex letters on purpose: the upper-case check on kAccountA would prove nothing
// with digits alone.
constexpr const char* kAccountA = "0a0a0a0a-0000-4000-8000-00000000000a";
constexpr const char* kAccountB = "0b0b0b0b-0000-4000-8000-00000000000b";
constexpr const char* kInboxA = "1a1a1a1a-0000-4000-8000-00000000001a";
constexpr const char* kSentA = "3a3a3a3a-0000-4000-8000-00000000003a";
constexpr const char* kArchiveA = "2a2a2a2a-0000-4000-8000-00000000002a";
constexpr const char* kInboxB = "1b1b1b1b-0000-4000-8000-00000000001b";
// Both office types contain "officedocument", so a classifier that looked for "document" first
// would put them in the wrong kind. The attachment test checks that no "Documents" kind appears.
constexpr const char* kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* kPptx =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Points the data directory at a temporary folder, so that the commands and the direct database
// access in the tests share one private database at wrenfold/wrenfold.db below it. Tests write
// rows through their own connection first and then read them back through the dispatcher.
class StatsCommands : public ::testing::Test {
  protected:
    // env_ is built from dir_.path(), which works because dir_ is declared first. The reverse
    // order of destruction also ends the environment override before the folder object goes away.
    StatsCommands() : env_("XDG_DATA_HOME", dir_.path().c_str()) {}

    std::string call(std::string_view name, std::string_view args = "{}") {
        // A failed command is reported but does not stop the test, and its body is still returned,
        // so the caller's comparison shows the error text too. Tests that expect a failure use
        // invoke_command directly.
        auto a = invoke_command(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.body;
        return a.body;
    }

    // Two accounts: A with INBOX, Sent and Archive, B with INBOX; five messages.
    void fill() {
        // The connection is local to this function, so it is gone before a test sends its first
        // command. The inserts below rely on open_database having set up the tables in the fresh
        // folder.
        auto db = storage::open_database(core::app_database_path());
        ASSERT_TRUE(db);
        // An ASSERT only returns from the function it stands in, here the lambda. A failed insert
        // marks the test as failed while the remaining inserts still run.
        auto sql = [&](std::string text, std::initializer_list<storage::Value> values) {
            auto r = storage::execute(*db, text, values);
            ASSERT_TRUE(r) << text;
        };
        for (const char* id : {kAccountA, kAccountB})
            sql("INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
                "VALUES (?1, 'x', 'x@example.com', '{}', '{}')",
                {std::string(id)});
        // The roles are stored as JSON strings, with the quotes as part of the value, and
        // stats_folder_sizes returns them that way. Archive has no role, so its mail lands in the
        // "other" columns of the volume statistics.
        const std::pair<const char*, const char*> roles[] = {
            {"INBOX", "\"Inbox\""}, {"Sent", "\"Sent\""}, {"Archive", nullptr}};
        const char* ids_a[] = {kInboxA, kSentA, kArchiveA};
        for (int i = 0; i < 3; ++i)
            sql("INSERT INTO folders (id, account_id, name, path, special_type) "
                "VALUES (?1, ?2, ?3, ?3, ?4)",
                {std::string(ids_a[i]), std::string(kAccountA), std::string(roles[i].first),
                 roles[i].second ? storage::Value(std::string(roles[i].second))
                                 : storage::Value(storage::null)});
        sql("INSERT INTO folders (id, account_id, name, path, special_type) "
            "VALUES (?1, ?2, 'INBOX', 'INBOX', '\"Inbox\"')",
            {std::string(kInboxB), std::string(kAccountB)});

        // The sizes are chosen so that orders by count and by bytes differ: this inbox has the
        // most messages but, with 1000 + 2000 bytes, the smallest total of the four folders.
        add(*db, "e1", kAccountA, kInboxA, "Ada", "ada@example.com", "2024-01-10T08:00:00Z", 1000,
            {{"report.pdf", "application/pdf", 300, {}}, {"sheet.xlsx", kXlsx, 200, {}}});
        add(*db, "e2", kAccountA, kInboxA, "Ada", "ada@example.com", "2024-01-20T08:00:00Z", 2000,
            {{"slides.pptx", kPptx, 500, {}}, {"logo.png", "image/png", 100, {}}});
        // The empty name is stored as no name, which the sender list must show as a null
        // displayName.
        add(*db, "e3", kAccountA, kSentA, "", "me@example.org", "2024-02-05T08:00:00Z", 15000, {});
        add(*db, "e4", kAccountA, kArchiveA, "Shop", "noreply@shop.example", "2024-02-06T08:00:00Z",
            20000, {{"photo.jpg", "image/jpeg", 4000, {}}, {"notes.txt", "text/plain", 10, {}}});
        // The mixed-case address must be grouped in lower case in the sender and domain lists, but
        // appear as stored where single messages or attachments are listed.
        add(*db, "e5", kAccountB, kInboxB, "Bob", "Bob@Example.COM", "2024-03-01T08:00:00Z",
            2000000, {{"big.zip", "application/zip", 1500000, {}}});
    }

    void add(storage::Connection& db, const char* subject, const char* account, const char* folder,
             const char* name, const char* email, const char* date, std::uint64_t size,
             std::vector<Attachment> attachments) {
        Email e;
        e.id = Uuid::random_v4();
        // Ids are random, so expected JSON has to be put together from this map. It is keyed by
        // subject: adding a second message with the same subject replaces the remembered id.
        ids_[subject] = e.id.to_string();
        e.account_id = *Uuid::parse(account);
        e.folder_id = *Uuid::parse(folder);
        e.from = Address{*name ? std::optional<std::string>(name) : std::nullopt, email};
        e.subject = subject;
        e.date = *parse_rfc3339(date);
        e.size = size;
        e.attachments = std::move(attachments);
        auto r = storage::insert_synced_email(db, e);
        // Both the result and the value it holds must be true. The assertion needs a void function
        // and leaves only add(), so the caller carries on after a failure.
        ASSERT_TRUE(r && *r);
    }

    TempDir dir_;
    ScopedEnv env_;
    std::map<std::string, std::string> ids_;
};

TEST_F(StatsCommands, AnEmptyStoreGivesZerosSixBucketsAndEmptyLists) {
    EXPECT_EQ(
        call("stats_overview"),
        R"({"totalMessages":0,"totalBytes":0,"totalAttachments":0,)"
        R"("totalAttachmentBytes":0,"averageSizeBytes":0,"accountsCount":0,"foldersCount":0})");
    EXPECT_TRUE(fs::exists(dir_.path() / "wrenfold" / "wrenfold.db"));  // created and migrated
    for (const char* list : {"stats_volume", "stats_folder_sizes", "stats_top_senders",
                             "stats_top_domains", "stats_largest_messages"})
        EXPECT_EQ(call(list), "[]") << list;
    // The answer is a pair of lists, the totals per kind and the largest attachments, and both are
    // present even when empty.
    EXPECT_EQ(call("stats_attachments"), "[[],[]]");
    // Buckets are listed even with no mail. Each one's maxBytes is the next one's minBytes, and
    // the last ends at the largest unsigned 64-bit value, which a reader of this JSON must be able
    // to hold.
    EXPECT_EQ(
        call("stats_size_distribution"),
        R"([{"label":"< 10 KB","minBytes":0,"maxBytes":10240,"count":0,"totalBytes":0},)"
        R"({"label":"10-100 KB","minBytes":10240,"maxBytes":102400,"count":0,"totalBytes":0},)"
        R"({"label":"100 KB - 1 MB","minBytes":102400,"maxBytes":1048576,"count":0,)"
        R"("totalBytes":0},)"
        R"({"label":"1-5 MB","minBytes":1048576,"maxBytes":5242880,"count":0,"totalBytes":0},)"
        R"({"label":"5-10 MB","minBytes":5242880,"maxBytes":10485760,"count":0,)"
        R"("totalBytes":0},)"
        R"({"label":"> 10 MB","minBytes":10485760,"maxBytes":18446744073709551615,)"
        R"("count":0,"totalBytes":0}])");
}

// Accounts and folders without any stored e-mail: the accounts count is of accounts that have
// e-mails, the folders count is of every stored folder, and empty folders are not listed.
TEST_F(StatsCommands, ConfiguredAccountsWithoutMailCountNoAccounts) {
    {
        // The inner block ends the connection's lifetime before the commands open the same
        // database.
        auto db = storage::open_database(core::app_database_path());
        ASSERT_TRUE(db);
        ASSERT_TRUE(
            storage::execute(*db,
                             "INSERT INTO accounts (id, name, email, incoming_config, "
                             "outgoing_config) VALUES (?1, 'x', 'x@example.com', '{}', '{}')",
                             {std::string(kAccountA)}));
        for (const char* folder : {kInboxA, kSentA})
            ASSERT_TRUE(storage::execute(
                *db, "INSERT INTO folders (id, account_id, name, path) VALUES (?1, ?2, ?1, ?1)",
                {std::string(folder), std::string(kAccountA)}));
    }
    EXPECT_EQ(
        call("stats_overview"),
        R"({"totalMessages":0,"totalBytes":0,"totalAttachments":0,)"
        R"("totalAttachmentBytes":0,"averageSizeBytes":0,"accountsCount":0,"foldersCount":2})");
    EXPECT_EQ(call("stats_folder_sizes"), "[]");
    EXPECT_EQ(call("stats_folder_sizes", std::string(R"({"accountId":")") + kAccountA + "\"}"),
              "[]");
    const std::string sizes = call("stats_size_distribution");
    // Bucket objects hold no nested objects, so the number of opening braces is the number of
    // buckets.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), '{'), 6) << sizes;
    EXPECT_EQ(sizes.find(R"("count":1)"), std::string::npos) << sizes;
}

// Traces the totals of fill(): 1000 + 2000 + 15000 + 20000 + 2000000 = 2038000 bytes, and divided
// by 5 messages that is 407600. totalAttachments is 4 although seven files are stored, because it
// counts the messages that have attachments: e1, e2, e4 and e5.
TEST_F(StatsCommands, TotalsCountEveryAccountUnlessOneIsNamed) {
    fill();
    EXPECT_EQ(call("stats_overview"),
              R"({"totalMessages":5,"totalBytes":2038000,"totalAttachments":4,)"
              R"("totalAttachmentBytes":1505110,"averageSizeBytes":407600,"accountsCount":2,)"
              R"("foldersCount":4})");
    // Naming an account narrows the message and attachment figures, here 38000 / 4 = 9500 on
    // average, but accountsCount and foldersCount still cover the whole store.
    EXPECT_EQ(call("stats_overview", std::string(R"({"accountId":")") + kAccountA + "\"}"),
              R"({"totalMessages":4,"totalBytes":38000,"totalAttachments":3,)"
              R"("totalAttachmentBytes":5110,"averageSizeBytes":9500,"accountsCount":2,)"
              R"("foldersCount":4})");
    // Ids are compared exactly: the right id in upper case matches nothing.
    std::string upper = kAccountA;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(
        call("stats_overview", R"({"accountId":")" + upper + "\"}"),
        R"({"totalMessages":0,"totalBytes":0,"totalAttachments":0,)"
        R"("totalAttachmentBytes":0,"averageSizeBytes":0,"accountsCount":2,"foldersCount":4})");
    EXPECT_EQ(call("stats_top_senders", R"({"accountId":")" + upper + "\"}"), "[]");
}

TEST_F(StatsCommands, AnUnreadableAttachmentListCountsNoBytesAndFailsNothing) {
    fill();
    {
        // The rows are changed directly in SQL, since add() takes typed attachments and could not
        // store a broken list.
        auto db = storage::open_database(core::app_database_path());
        ASSERT_TRUE(db);
        // e5's list is broken, e4's has an entry without a usable size.
        ASSERT_TRUE(storage::execute(
            *db, "UPDATE emails SET attachments = 'not json' WHERE subject = 'e5'", {}));
        ASSERT_TRUE(storage::execute(
            *db,
            "UPDATE emails SET attachments = '[{\"filename\":\"a\",\"mime_type\":\"image/png\","
            "\"size_bytes\":\"4000\"},{\"filename\":\"b\",\"mime_type\":\"text/plain\","
            "\"size_bytes\":10}]' WHERE subject = 'e4'",
            {}));
    }
    const std::string overview = call("stats_overview");
    // The bytes left are 300 + 200 from e1, 500 + 100 from e2 and 10 from e4, whose other size is
    // a string and counts as nothing. The broken e5 adds no bytes but still counts as a message
    // with attachments, so the total stays 4.
    EXPECT_NE(overview.find(R"("totalAttachments":4,"totalAttachmentBytes":1110,)"),
              std::string::npos)
        << overview;
    EXPECT_EQ(call("stats_attachments").find("big.zip"), std::string::npos);
}

TEST_F(StatsCommands, AttachmentKindsPutSpreadsheetsAndPresentationsApart) {
    fill();
    const std::string body = call("stats_attachments", R"({"limit":3})");
    // Kinds with the same count come in no defined order: check the first (most attachments)
    // and that each kind appears with its totals.
    EXPECT_EQ(body.rfind(R"([[{"category":"Images","count":2,"totalBytes":4100},)", 0), 0u) << body;
    for (const char* kind : {R"({"category":"PDF","count":1,"totalBytes":300})",
                             R"({"category":"Spreadsheets","count":1,"totalBytes":200})",
                             R"({"category":"Presentations","count":1,"totalBytes":500})",
                             R"({"category":"Text","count":1,"totalBytes":10})",
                             R"({"category":"Archives","count":1,"totalBytes":1500000})"})
        EXPECT_NE(body.find(kind), std::string::npos) << kind << " in " << body;
    EXPECT_EQ(body.find("Documents"), std::string::npos) << body;
    // The first "],[" is the border between the two lists. Skipping two characters keeps the
    // opening bracket of the second list, and the remainder ends with the bracket of the outer
    // pair, hence the "]]" in the expected text.
    const std::string largest = body.substr(body.find("],[") + 2);
    // The ranking runs across messages: slides.pptx with 500 bytes takes third place ahead of
    // report.pdf with 300. Dates stored from a "Z" form come back with "+00:00".
    EXPECT_EQ(
        largest,
        R"([{"emailId":")" + ids_["e5"] +
            R"(","filename":"big.zip","mimeType":"application/zip","sizeBytes":1500000,)"
            R"("fromEmail":"Bob@Example.COM","date":"2024-03-01T08:00:00+00:00"},)"
            R"({"emailId":")" +
            ids_["e4"] +
            R"(","filename":"photo.jpg","mimeType":"image/jpeg","sizeBytes":4000,)"
            R"("fromEmail":"noreply@shop.example","date":"2024-02-06T08:00:00+00:00"},)"
            R"({"emailId":")" +
            ids_["e2"] + R"(","filename":"slides.pptx","mimeType":")" + kPptx +
            R"(","sizeBytes":500,"fromEmail":"ada@example.com","date":"2024-01-20T08:00:00+00:00"}]])");
    // limit 0: no largest attachments, the kind totals stay whole.
    const std::string none = call("stats_attachments", R"({"limit":0})");
    // The last six characters cover the end of the kind list, an empty second list and the outer
    // bracket.
    EXPECT_EQ(none.substr(none.size() - 6), "}],[]]");
    EXPECT_NE(none.find(R"("category":"Archives")"), std::string::npos);
}

TEST_F(StatsCommands, SendersDomainsFoldersAndLargestMessages) {
    fill();
    const std::string senders = call("stats_top_senders");
    // By default the sender with the most messages comes first: Ada's two messages win over Bob's
    // single one, although his is far larger.
    EXPECT_EQ(senders.rfind(R"([{"email":"ada@example.com","displayName":"Ada","messageCount":2,)"
                            R"("totalBytes":3000},)",
                            0),
              0u)
        << senders;
    // The other senders have one message each, so this looks for the entry anywhere instead of at
    // a fixed place.
    EXPECT_NE(senders.find(R"({"email":"me@example.org","displayName":null,"messageCount":1,)"
                           R"("totalBytes":15000})"),
              std::string::npos);
    EXPECT_EQ(senders.find("noreply"), std::string::npos);  // automated senders are left out
    EXPECT_EQ(call("stats_top_senders", R"({"bySize":true,"limit":2})"),
              R"([{"email":"bob@example.com","displayName":"Bob","messageCount":1,)"
              R"("totalBytes":2000000},{"email":"me@example.org","displayName":null,)"
              R"("messageCount":1,"totalBytes":15000}])");
    // Ada's two messages and Bob's one share the domain once case is ignored: 1000 + 2000 +
    // 2000000 = 2003000 bytes.
    EXPECT_EQ(call("stats_top_domains", R"({"limit":1})"),
              R"([{"domain":"example.com","messageCount":3,"totalBytes":2003000}])");
    // Folders are ordered by total bytes, largest first. The two INBOX folders stay separate rows
    // because they belong to different accounts.
    EXPECT_EQ(
        call("stats_folder_sizes"),
        std::string(R"([{"folderId":")") + kInboxB +
            R"(","folderName":"INBOX","folderPath":"INBOX","special":"\"Inbox\"",)"
            R"("accountId":")" +
            kAccountB + R"(","messageCount":1,"totalBytes":2000000},{"folderId":")" + kArchiveA +
            R"(","folderName":"Archive","folderPath":"Archive","special":null,"accountId":")" +
            kAccountA + R"(","messageCount":1,"totalBytes":20000},{"folderId":")" + kSentA +
            R"(","folderName":"Sent","folderPath":"Sent","special":"\"Sent\"","accountId":")" +
            kAccountA + R"(","messageCount":1,"totalBytes":15000},{"folderId":")" + kInboxA +
            R"(","folderName":"INBOX","folderPath":"INBOX","special":"\"Inbox\"",)"
            R"("accountId":")" +
            kAccountA + R"(","messageCount":2,"totalBytes":3000}])");
    // Unlike the sender list, this one keeps automated senders, so the shop message comes second.
    EXPECT_EQ(
        call("stats_largest_messages", R"({"limit":2})"),
        R"([{"emailId":")" + ids_["e5"] +
            R"(","subject":"e5","fromEmail":"Bob@Example.COM","date":"2024-03-01T08:00:00+00:00",)"
            R"("sizeBytes":2000000,"folderPath":"INBOX"},{"emailId":")" +
            ids_["e4"] +
            R"(","subject":"e4","fromEmail":"noreply@shop.example",)"
            R"("date":"2024-02-06T08:00:00+00:00","sizeBytes":20000,"folderPath":"Archive"}])");
}

TEST_F(StatsCommands, VolumeByMonthDayAndWeekAndSizeClasses) {
    fill();
    // A range of 0 sets no lower date limit, which the fixed 2024 dates need. February shows the
    // split by folder role: e3 in Sent counts as sent, e4 in the role-less Archive as other.
    EXPECT_EQ(call("stats_volume", R"({"rangeMonths":0})"),
              R"([{"period":"2024-01","inboxCount":2,"sentCount":0,"otherCount":0,)"
              R"("inboxBytes":3000,"sentBytes":0,"otherBytes":0},)"
              R"({"period":"2024-02","inboxCount":0,"sentCount":1,"otherCount":1,)"
              R"("inboxBytes":0,"sentBytes":15000,"otherBytes":20000},)"
              R"({"period":"2024-03","inboxCount":1,"sentCount":0,"otherCount":0,)"
              R"("inboxBytes":2000000,"sentBytes":0,"otherBytes":0}])");
    const std::string days = call("stats_volume", R"({"granularity":"day","rangeMonths":0})");
    EXPECT_EQ(days.rfind(R"([{"period":"2024-01-10",)", 0), 0u) << days;
    // 1 January 2024 was a Monday, so the 10th, the date of the oldest message, falls in the
    // second week.
    const std::string weeks = call("stats_volume", R"({"granularity":"week","rangeMonths":0})");
    EXPECT_EQ(weeks.rfind(R"([{"period":"2024-W02",)", 0), 0u) << weeks;
    // Not exactly "day": months.
    EXPECT_EQ(call("stats_volume", R"({"granularity":"Day","rangeMonths":0})").substr(0, 23),
              R"([{"period":"2024-01","i)");
    // The default reaches 12 months back; these messages are older.
    EXPECT_EQ(call("stats_volume", "{}"), "[]");

    // The first class holds e1 and e2 with 3000 bytes, the next e3 and e4 with 35000. e5 with
    // 2000000 bytes is above the 1048576 where the 1-5 MB class begins.
    const std::string sizes = call("stats_size_distribution");
    EXPECT_NE(sizes.find(R"("label":"< 10 KB","minBytes":0,"maxBytes":10240,"count":2,)"
                         R"("totalBytes":3000})"),
              std::string::npos)
        << sizes;
    EXPECT_NE(sizes.find(R"("label":"10-100 KB","minBytes":10240,"maxBytes":102400,"count":2,)"
                         R"("totalBytes":35000})"),
              std::string::npos);
    EXPECT_NE(sizes.find(R"("label":"1-5 MB","minBytes":1048576,"maxBytes":5242880,"count":1,)"
                         R"("totalBytes":2000000})"),
              std::string::npos);
}

TEST_F(StatsCommands, WithoutArgumentsTheDefaultsApply) {
    fill();
    {
        auto db = storage::open_database(core::app_database_path());
        ASSERT_TRUE(db);
        // Taken from the clock so that these messages fall within the default twelve months
        // whenever the test runs.
        const std::string today = format_rfc3339(Instant::now(), UtcSuffix::Z);
        for (int i = 0; i < 25; ++i) {
            // Each message gets its own domain, which gives 25 senders and 25 domains, more than
            // the default limit of 20 lets through.
            const std::string sender = "someone@d" + std::to_string(i) + ".example";
            add(*db, "recent", kAccountB, kInboxB, "", sender.c_str(), today.c_str(), 10, {});
        }
    }
    // Top lists of 20; volume over the last 12 months (the 2024 messages fall outside).
    const std::string domains = call("stats_top_domains");
    EXPECT_EQ(std::count(domains.begin(), domains.end(), '{'), 20) << domains;
    const std::string senders = call("stats_top_senders");
    EXPECT_EQ(std::count(senders.begin(), senders.end(), '{'), 20);
    const std::string volume = call("stats_volume");
    // All 25 messages go to an inbox folder with 10 bytes each, hence 250 bytes. They share one
    // timestamp and so one month.
    EXPECT_NE(volume.find(R"("inboxCount":25,"sentCount":0,"otherCount":0,"inboxBytes":250,)"),
              std::string::npos)
        << volume;
    // The prefix "2024-0" matches January to March, the three months that fill() uses.
    EXPECT_EQ(volume.find("2024-0"), std::string::npos) << volume;
}

TEST_F(StatsCommands, BadArgumentsAndAnUnopenableDatabase) {
    // A negative limit must be refused by name and type rather than wrapped round to a huge
    // unsigned number.
    auto r = invoke_command("stats_top_senders", R"({"limit":-1})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body,
              "invalid args `limit` for command `stats_top_senders`: invalid value: integer `-1`, "
              "expected u32");
    // This is one more than 4294967295, the largest value an unsigned 32-bit integer can hold.
    r = invoke_command("stats_volume", R"({"rangeMonths":4294967296})");
    EXPECT_FALSE(r.ok);
    r = invoke_command("stats_top_senders", R"({"bySize":"yes"})");
    EXPECT_EQ(r.body,
              "invalid args `bySize` for command `stats_top_senders`: invalid type: string "
              "\"yes\", expected a boolean");

    // The path must still be free at this point, so the refused calls above may not have created a
    // database file there. With a folder in its place, opening the database has to fail.
    fs::create_directories(dir_.path() / "wrenfold" / "wrenfold.db");  // a folder, not a file
    // The capture has to exist before the command runs, or the error line would be missed.
    wf::testing::LogCapture log;
    r = invoke_command("stats_overview", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("database error: ", 0), 0u) << r.body;
    // The log line carries the same text that the caller receives, and it is written exactly once.
    EXPECT_EQ(log.count("Command error: " + r.body), 1u);
}

}  // namespace
}  // namespace wf::app
