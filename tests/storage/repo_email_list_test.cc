// Message listings, counts, id lists and the snooze queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "repo_test_data.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"

namespace wf::storage {
namespace {

using testing::at;
using testing::exec;
using testing::make_email;
using testing::seconds_from_now;

// Fixture for the listing and counting tests. A test stores messages with add() and then compares
// subjects rather than ids or whole messages, so a failed check prints readable names in the order
// the query gave them.
class ListTest : public testing::StoreTest {
  protected:
    // Returns the message as it was inserted, so a test can use its id for later updates. The
    // check wants both a call that succeeded and a true answer, so an insert that reports false
    // fails here and not in a later count.
    Email add(const Uuid& folder, const char* date, const char* subject,
              std::optional<Instant> snooze = std::nullopt) {
        // Only inbox_b() belongs to the second account here; any other folder passed in is filed
        // under account_a(). A test that needs another folder of account_b() must extend this
        // choice first.
        const Uuid account = folder == inbox_b() ? account_b() : account_a();
        Email e = make_email(account, folder, date);
        e.subject = subject;
        e.snooze_until = snooze;
        auto r = insert_synced_email(db(), e);
        EXPECT_TRUE(r && *r);
        return e;
    }
    static std::vector<std::string> subjects(const Result<std::vector<Email>, StorageError>& r) {
        // The streamed part runs only when the check fails, so error() is not asked of a result
        // that holds a value.
        EXPECT_TRUE(r) << format_storage_error(r.error());
        std::vector<std::string> out;
        // A failed result gives an empty list, but the check above has already failed the test, so
        // a caller that expects an empty list cannot pass by mistake.
        if (r)
            for (const auto& e : *r) out.push_back(e.subject);
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Looks up each id in the order given, so the order of an id list can be checked by subject.
    // The lookup is dereferenced at once, so the ids must name messages that can be loaded.
    std::vector<std::string> subjects_of_ids(const Result<std::vector<Uuid>, StorageError>& r) {
        EXPECT_TRUE(r);
        std::vector<std::string> out;
        if (r)
            for (const auto& id : *r) out.push_back(get_email_by_id(db(), id)->subject);
        return out;
    }
    // The query plan SQLite chooses for `sql`, a line per step.
    std::string plan_of(const std::string& sql) {
        // EXPLAIN QUERY PLAN describes the statement without running it, so traced SQL that still
        // holds its ?N placeholders can be passed in with nothing bound.
        std::string text;
        for (const std::string& row : testing::rows(db(), "EXPLAIN QUERY PLAN " + sql))
            text += row + "\n";
        return text;
    }
    // The names are the stored text of the categories, matching what save_classified_category
    // writes for Newsletter and Marketing.
    const std::vector<std::string> kShield = {"newsletter", "marketing"};
    // An empty list means that no category is left out, so uncategorised and categorised messages
    // are treated alike.
    const std::vector<std::string> kNone = {};
};

// Four messages surround the boundary: no snooze, one second past, one second ahead, and the
// present moment. Three are visible and one is hidden, and the listings, counts and snooze queries
// must agree on which.
TEST_F(ListTest, SnoozeBoundariesAcrossListingsCountsAndSnoozeQueries) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "not snoozed");
    add(inbox_a(), "2024-01-02T00:00:00Z", "woke a second ago", seconds_from_now(-1));
    // The checks below must run before this second is over, since afterwards the message counts as
    // awake and moves from the hidden group to the visible one.
    add(inbox_a(), "2024-01-03T00:00:00Z", "wakes in a second", seconds_from_now(1));
    // The time is taken before the queries run, so it is at or before the time they compare with.
    // Equal times must count as awake.
    add(inbox_a(), "2024-01-04T00:00:00Z", "wakes at the call", Instant::now());

    // Newest first, because the listings below pass false for ascending order. The message of 3
    // January is missing as it is still snoozed.
    const std::vector<std::string> visible = {"wakes at the call", "woke a second ago",
                                              "not snoozed"};
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 50, 0, false, kNone)), visible);
    // None of these messages has a category, so the shield must change nothing, neither here nor
    // in the count below.
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 50, 0, false, kShield)), visible);
    const std::vector<Uuid> folders = {inbox_a()};
    EXPECT_EQ(subjects(list_emails_in_folders(db(), folders, 50, 0, false, kNone)), visible);
    EXPECT_EQ(subjects(list_unified_inbox_emails(db(), 50, 0, false, kNone)), visible);
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kNone), 3u);
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kShield), 3u);
    EXPECT_EQ(*count_emails_in_folders(db(), folders, kNone), 3u);
    EXPECT_EQ(*count_unified_inbox_emails(db(), kNone), 3u);

    // A snooze time in the past does not make a message snoozed, even though the column is still
    // set: the two that woke are missing here and turn up in the due list instead.
    EXPECT_EQ(subjects(get_snoozed_emails(db(), std::nullopt)),
              std::vector<std::string>{"wakes in a second"});
    EXPECT_EQ(subjects(get_snoozed_emails(db(), account_a())),
              std::vector<std::string>{"wakes in a second"});
    EXPECT_TRUE(subjects(get_snoozed_emails(db(), account_b())).empty());
    // Sorted first, so this check fixes which messages are due and leaves their order open.
    EXPECT_EQ(sorted(subjects(list_due_snoozed_emails(db()))),
              (std::vector<std::string>{"wakes at the call", "woke a second ago"}));

    // Id lists hold snoozed messages too.
    EXPECT_EQ(list_folder_email_ids(db(), inbox_a())->size(), 4u);
    EXPECT_EQ(list_folder_email_ids_by_date(db(), inbox_a())->size(), 4u);
}

// A folder's pages and count keep what the plain test "snooze_until IS NULL OR snooze_until <=
// now" keeps, in its order, for every stored form of the time, with dates shared to show that
// ties keep their order too.
TEST_F(ListTest, FolderPagesKeepWhatThePlainSnoozeTestKeeps) {
    // Taken once, before the inserts, and used both as a stored value and as the bound of the
    // reference queries. The listings use a later clock, but the stored values are either no later
    // than this moment or far from it, so both bounds select the same rows.
    const std::string now = store_time_text(Instant::now());
    // SQLite compares text by its characters and puts a blob after any text. So '' and ' 2999'
    // sort before a time that starts with 2 and stay visible, while 'garbage' and x'01' sort after
    // it and stay hidden.
    const std::vector<std::string> stored = {"NULL",
                                             "'2020-01-01T00:00:00+00:00'",
                                             "'2999-01-01T00:00:00+00:00'",
                                             "'" + now + "'",
                                             "''",
                                             "'2020-01-01T00:00:00Z'",
                                             "'garbage'",
                                             "' 2999'",
                                             "5",
                                             "2.5",
                                             "x'01'",
                                             "'0'"};
    // Numbers the messages 0 to 35, twelve stored forms with three copies each. Unique subjects
    // make a swap between two messages of the same date show up.
    int n = 0;
    for (const std::string& snooze : stored) {
        for (int copy = 0; copy < 3; ++copy) {
            const std::string subject = std::to_string(n++);
            // Copy 0 gets the first date and copies 1 and 2 share the second, so 12 messages fall
            // on one day and 24 on the next, which gives long runs of ties.
            Email e = add(inbox_a(), copy == 0 ? "2024-01-01T00:00:00Z" : "2024-01-02T00:00:00Z",
                          subject.c_str());
            // Written with plain SQL because add() takes an Instant and so cannot store a blob, a
            // number or text that is not a time.
            exec(db(), "UPDATE emails SET snooze_until = " + snooze + " WHERE id = '" +
                           e.id.to_string() + "'");
            // One with a category the shield keeps, one with a category it leaves out.
            if (copy > 0) {
                // Copy 0 gets no category row at all, which the shield must keep too. Of the three
                // copies of a visible form the shield therefore leaves two.
                ASSERT_TRUE(save_classified_category(
                    db(), e.id.to_string(), "n@x",
                    copy == 1 ? EmailCategory::Personal : EmailCategory::Newsletter));
            }
        }
    }
    // The archive holds one message still snoozed, one in a shield category and one plain, so it
    // adds two to a count without the shield and one to a count with it.
    add(archive_a(), "2024-01-01T00:00:00Z", "other folder", seconds_from_now(3600));
    const Email other_news = add(archive_a(), "2024-01-01T00:00:00Z", "other news");
    ASSERT_TRUE(
        save_classified_category(db(), other_news.id.to_string(), "n@x", EmailCategory::Marketing));
    add(archive_a(), "2024-01-01T00:00:00Z", "other plain");
    // The sent folder is in neither the unified inbox nor the folder list below, so this message
    // would show up as one too many if a query ignored its folder filter.
    add(sent_a(), "2024-01-01T00:00:00Z", "not counted");

    // The reference for the listings, written as directly as possible. Page queries may be built
    // differently for speed, but must return the same rows as this condition.
    const std::string plain = "SELECT subject FROM emails WHERE folder_id = '" +
                              std::string(kInboxA) +
                              "' AND (snooze_until IS NULL OR snooze_until <= '" + now + "')";
    // NOT IN on the ids keeps messages without a category row; a plain join on the category table
    // would drop them.
    const std::string outside_shield =
        " AND id NOT IN (SELECT email_id FROM email_categories WHERE category IN "
        "('newsletter','marketing'))";
    // Each case is page size, offset and ascending. {4, 3} and {5, 10} start inside a run of equal
    // dates, where a wrong tie order shows, and {50, 40} starts past the 36 messages and must be
    // empty on both sides.
    for (const auto& [size, offset, asc] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
             {50, 0, false}, {50, 0, true}, {4, 3, false}, {5, 10, true}, {50, 40, false}}) {
        SCOPED_TRACE(::testing::Message() << size << " " << offset << " " << asc);
        // The order names the date alone, so ties come out as SQLite reads them. The listing has
        // to match that as well, which means a change of index or of query shape can fail this
        // test with the right rows in the wrong order.
        const auto want =
            testing::rows(db(), plain + " ORDER BY date " + (asc ? "ASC" : "DESC") + " LIMIT " +
                                    std::to_string(size) + " OFFSET " + std::to_string(offset));
        EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), size, offset, asc, kNone)), want);
        const auto shield_want = testing::rows(
            db(), plain + outside_shield + " ORDER BY date " + (asc ? "ASC" : "DESC") + " LIMIT " +
                      std::to_string(size) + " OFFSET " + std::to_string(offset));
        EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), size, offset, asc, kShield)),
                  shield_want);
    }
    const auto all = testing::count(db(), "SELECT COUNT(*) FROM (" + plain + ")");
    // These bounds keep the comparison from being empty of meaning: some of the 36 messages must
    // be visible and some hidden, or a query that dropped the snooze test could still pass.
    EXPECT_GT(all, 10);
    EXPECT_LT(all, n);
    const auto shielded =
        testing::count(db(), "SELECT COUNT(*) FROM (" + plain + outside_shield + ")");
    // The same guard for the shield: it must remove some visible messages and leave others.
    EXPECT_GT(shielded, 5);
    EXPECT_LT(shielded, all);
    // Brings the reference counts to the unsigned type of the counts under test, so the
    // comparisons do not mix signed and unsigned.
    const auto u32 = [](long long v) { return static_cast<std::uint32_t>(v); };
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kNone), u32(all));
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kShield), u32(shielded));
    // The unified inbox is this inbox alone; with the archive, its unsnoozed two, one of them
    // marketing.
    EXPECT_EQ(*count_unified_inbox_emails(db(), kNone), u32(all));
    EXPECT_EQ(*count_unified_inbox_emails(db(), kShield), u32(shielded));
    const std::vector<Uuid> both = {inbox_a(), archive_a()};
    EXPECT_EQ(*count_emails_in_folders(db(), both, kNone), u32(all + 2));
    EXPECT_EQ(*count_emails_in_folders(db(), both, kShield), u32(shielded + 1));
    // The pages hold what the counts count.
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 500, 0, true, kShield)).size(),
              u32(shielded));
    // A page of 500 is larger than the 40 messages stored in this test, so the page size cannot
    // cut the list short.
    EXPECT_EQ(subjects(list_emails_in_folders(db(), both, 500, 0, true, kShield)).size(),
              u32(shielded + 1));
    EXPECT_EQ(subjects(list_unified_inbox_emails(db(), 500, 0, true, kShield)).size(),
              u32(shielded));
}

// The counts that leave shield categories out read the rows of those categories alone, found
// from the category index; the rest is counted on the indexes as without the shield.
TEST_F(ListTest, ShieldedCountsReadOnlyTheClassifiedRows) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "x", seconds_from_now(3600));
    const std::vector<Uuid> folders = {inbox_a(), archive_a()};
    // Started after the insert, so the trace holds just the statements of the calls that follow.
    testing::SqlTrace trace(db());
    ASSERT_TRUE(count_folder_emails(db(), inbox_a(), kShield));
    ASSERT_TRUE(count_unified_inbox_emails(db(), kShield));
    ASSERT_TRUE(count_emails_in_folders(db(), folders, kShield));
    // A copy, taken before plan_of() runs statements of its own on the same connection, so the
    // loop works on a fixed list.
    const std::vector<std::string> ran = trace.statements();
    // One statement for each call. A helper query added to a count would fail here.
    ASSERT_EQ(ran.size(), 3u);
    for (const std::string& sql : ran) {
        const std::string p = plan_of(sql);
        // The plan text contains the aliases and the index name, so renaming ec, e or the index in
        // the storage code or schema means changing these strings too.
        EXPECT_NE(p.find("SEARCH ec USING INDEX idx_email_categories_category (category=?)"),
                  std::string::npos)
            << p;
        // SQLite makes an index with such a name itself for a unique or primary key constraint.
        // Here it finds the message of a category row by id.
        EXPECT_NE(p.find("SEARCH e USING INDEX sqlite_autoindex_emails_1 (id=?)"),
                  std::string::npos)
            << p;
        // As a substring this also matches "SCAN ec", so a full pass over the category table is
        // refused as well.
        EXPECT_EQ(p.find("SCAN e"), std::string::npos) << p;
        // Without the word COVERING this text means that table rows are read through the date
        // index. A covering search reads "USING COVERING INDEX" and does not match, so it stays
        // allowed.
        EXPECT_EQ(p.find("SEARCH e USING INDEX idx_emails_folder_date"), std::string::npos) << p;
    }
}

// A page far into a folder, and its count, pass over the first rows on the folder's date index
// and find the snoozed ones in their own index, without reading the rows; the snooze queries
// keep their own plans, and with them their order.
TEST_F(ListTest, FolderPagesSkipOnTheIndexesAlone) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "x", seconds_from_now(3600));
    testing::SqlTrace trace(db());
    // The folder holds one message, so these pages are empty. That is enough, as the test looks at
    // the plans and asks the calls only to succeed.
    ASSERT_TRUE(list_folder_emails(db(), inbox_a(), 50, 1000, false, kNone));
    ASSERT_TRUE(list_folder_emails(db(), inbox_a(), 50, 1000, true, kShield));
    ASSERT_TRUE(count_folder_emails(db(), inbox_a(), kNone));
    ASSERT_TRUE(get_snoozed_emails(db(), std::nullopt));
    ASSERT_TRUE(get_snoozed_emails(db(), account_a()));
    ASSERT_TRUE(list_due_snoozed_emails(db()));
    const std::vector<std::string> ran = trace.statements();
    ASSERT_EQ(ran.size(), 6u);
    // The order of the calls above matters: the first three statements are the pages and the
    // count, the last three the snooze queries.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string p = plan_of(ran[i]);
        // The text starts at INDEX so that it matches both a plain and a covering search on the
        // date index.
        EXPECT_NE(p.find("INDEX idx_emails_folder_date (folder_id=?)"), std::string::npos) << p;
        EXPECT_NE(p.find("USING COVERING INDEX idx_emails_folder_snoozed (folder_id=? AND "
                         "snooze_until>?)"),
                  std::string::npos)
            << p;
        // SQLite reports a temporary B-tree when it has to sort. Its absence means the date order
        // comes from the index, so the rows before the offset need not be collected and sorted
        // first.
        EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
    }
    for (std::size_t i = 3; i < ran.size(); ++i)
        EXPECT_EQ(plan_of(ran[i]).find("idx_emails_folder_snoozed"), std::string::npos) << ran[i];
}

// The count of the unified inbox and of a list of folders, without shield categories, are
// counts on the folders' date index less the snoozed messages' index: no row is read.
TEST_F(ListTest, CountsOverSeveralFoldersUseTheIndexesAlone) {
    // The one message is still snoozed, so the count works out as 1 on the date index less 1 on
    // the snoozed index, which is 0.
    add(inbox_a(), "2024-01-01T00:00:00Z", "x", seconds_from_now(3600));
    const std::vector<Uuid> folders = {inbox_a(), archive_a()};
    testing::SqlTrace trace(db());
    ASSERT_TRUE(count_unified_inbox_emails(db(), kNone));
    ASSERT_TRUE(count_emails_in_folders(db(), folders, kNone));
    const std::vector<std::string> ran = trace.statements();
    ASSERT_EQ(ran.size(), 2u);
    for (const std::string& sql : ran) {
        const std::string p = plan_of(sql);
        // COVERING is required here, unlike in the page test, because a count needs no column
        // outside the index.
        EXPECT_NE(p.find("COVERING INDEX idx_emails_folder_date (folder_id=?)"), std::string::npos)
            << p;
        EXPECT_NE(p.find("COVERING INDEX idx_emails_folder_snoozed (folder_id=? AND "
                         "snooze_until>?)"),
                  std::string::npos)
            << p;
        EXPECT_EQ(p.find("SCAN e"), std::string::npos) << p;
    }
}

// Inserted as b, a, c, so neither insertion order nor its reverse can pass for date order.
TEST_F(ListTest, OrderPageSizeAndOffset) {
    add(inbox_a(), "2024-01-02T00:00:00Z", "b");
    add(inbox_a(), "2024-01-01T00:00:00Z", "a");
    add(inbox_a(), "2024-01-03T00:00:00Z", "c");
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 50, 0, true, kNone)),
              (std::vector<std::string>{"a", "b", "c"}));
    // Newest first is c, b, a; skipping one and taking two leaves b and a.
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 2, 1, false, kNone)),
              (std::vector<std::string>{"b", "a"}));
    // A page size of 0 means no rows, not an unlimited page.
    EXPECT_TRUE(subjects(list_folder_emails(db(), inbox_a(), 0, 0, false, kNone)).empty());
    EXPECT_TRUE(subjects(list_folder_emails(db(), inbox_a(), 50, 3, false, kNone)).empty());
    // The largest 32-bit unsigned offset. Bound as a signed 32-bit number it would become -1,
    // which SQLite treats as no offset, and the folder would come back instead of an empty page.
    EXPECT_TRUE(
        subjects(list_folder_emails(db(), inbox_a(), 50, 4294967295u, false, kShield)).empty());
    // The whole folder in one page, as a resync reads it.
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 4294967295u, 0, false, kNone)).size(),
              3u);
    EXPECT_TRUE(subjects(list_unified_inbox_emails(db(), 0, 0, true, kShield)).empty());
    const std::vector<Uuid> folders = {inbox_a(), archive_a()};
    EXPECT_TRUE(subjects(list_emails_in_folders(db(), folders, 50, 10, true, kNone)).empty());
}

TEST_F(ListTest, CategoryExclusionKeepsUncategorisedMessages) {
    Email news = add(inbox_a(), "2024-01-01T00:00:00Z", "news");
    Email ad = add(inbox_a(), "2024-01-02T00:00:00Z", "ad");
    Email personal = add(inbox_a(), "2024-01-03T00:00:00Z", "personal");
    add(inbox_a(), "2024-01-04T00:00:00Z", "unclassified");
    ASSERT_TRUE(
        save_classified_category(db(), news.id.to_string(), "n@x", EmailCategory::Newsletter));
    ASSERT_TRUE(save_classified_category(db(), ad.id.to_string(), "n@x", EmailCategory::Marketing));
    ASSERT_TRUE(
        save_classified_category(db(), personal.id.to_string(), "n@x", EmailCategory::Personal));

    // Two of the four messages are in shield categories. The unclassified one has no category to
    // compare, and must be kept just like the personal one.
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 50, 0, true, kShield)),
              (std::vector<std::string>{"personal", "unclassified"}));
    EXPECT_EQ(subjects(list_folder_emails(db(), inbox_a(), 50, 0, true, kNone)).size(), 4u);
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kShield), 2u);
    EXPECT_EQ(*count_folder_emails(db(), inbox_a(), kNone), 4u);
    EXPECT_EQ(*count_unified_inbox_emails(db(), kShield), 2u);
    const std::vector<Uuid> folders = {inbox_a(), archive_a()};
    EXPECT_EQ(*count_emails_in_folders(db(), folders, kShield), 2u);
    EXPECT_EQ(subjects(list_unified_inbox_emails(db(), 50, 0, false, kShield)),
              (std::vector<std::string>{"unclassified", "personal"}));
    // Id lists ignore categories.
    EXPECT_EQ(list_unified_inbox_ids(db())->size(), 4u);
}

// Fixes the placeholder numbers in the SQL text. The values are bound by number, so a shift in the
// text without the same shift in the binding would compare or limit with the wrong value.
TEST_F(ListTest, PlaceholdersAreNumberedAfterTheFixedParameters) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "x");
    const std::vector<std::string> three = {"newsletter", "marketing", "transactional"};
    const std::vector<Uuid> two = {inbox_a(), archive_a()};
    testing::SqlTrace trace(db());
    ASSERT_TRUE(list_folder_emails(db(), inbox_a(), 50, 0, false, three));
    ASSERT_TRUE(list_emails_in_folders(db(), two, 50, 0, true, three));
    ASSERT_TRUE(count_emails_in_folders(db(), two, three));
    ASSERT_EQ(trace.statements().size(), 3u);
    // Four fixed parameters come first whatever the list holds, so three categories take ?5 to ?7.
    EXPECT_NE(trace.statements()[0].find("ec.category NOT IN (?5,?6,?7)) ORDER BY e.date DESC "
                                         "LIMIT ?2 OFFSET ?3"),
              std::string::npos)
        << trace.statements()[0];
    // Here the folder list comes first and pushes the rest along: two folders take ?1 and ?2, the
    // time ?3, size and offset ?4 and ?5, and the categories start at ?6. With three folders they
    // would start at ?7.
    EXPECT_NE(trace.statements()[1].find(
                  "WHERE e.folder_id IN (?1,?2) AND (e.snooze_until IS NULL OR e.snooze_until <= "
                  "?3) AND (ec.category IS NULL OR ec.category NOT IN (?6,?7,?8)) ORDER BY "
                  "e.date ASC LIMIT ?4 OFFSET ?5"),
              std::string::npos)
        << trace.statements()[1];
    // A count has no size or offset, so the categories follow the time directly at ?4. They stand
    // before the folders in the text although their numbers are higher, which numbered
    // placeholders allow.
    EXPECT_NE(trace.statements()[2].find("ec.category IN (?4,?5,?6) AND e.folder_id IN (?1,?2) "
                                         "AND (e.snooze_until IS NULL OR e.snooze_until <= ?3)"),
              std::string::npos)
        << trace.statements()[2];
}

// An empty folder list means no folders, not every folder: the stored message must not appear, and
// the answer comes without touching the database.
TEST_F(ListTest, EmptyFolderListsAnswerWithoutAStatement) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "x");
    testing::SqlTrace trace(db());
    EXPECT_TRUE(list_emails_in_folders(db(), {}, 50, 0, false, kShield)->empty());
    EXPECT_EQ(*count_emails_in_folders(db(), {}, kShield), 0u);
    EXPECT_TRUE(list_email_ids_in_folders(db(), {})->empty());
    EXPECT_TRUE(trace.statements().empty());
}

TEST_F(ListTest, UnifiedInboxCoversTheInboxOfEveryAccountOnly) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "a inbox");
    add(inbox_b(), "2024-01-02T00:00:00Z", "b inbox");
    add(archive_a(), "2024-01-03T00:00:00Z", "archive");
    add(sent_a(), "2024-01-04T00:00:00Z", "sent");
    EXPECT_EQ(subjects(list_unified_inbox_emails(db(), 50, 0, true, kNone)),
              (std::vector<std::string>{"a inbox", "b inbox"}));
    EXPECT_EQ(*count_unified_inbox_emails(db(), kNone), 2u);
    // The id lists come newest first, the reverse of the ascending listing above.
    EXPECT_EQ(subjects_of_ids(list_unified_inbox_ids(db())),
              (std::vector<std::string>{"b inbox", "a inbox"}));
    const std::vector<Uuid> two = {archive_a(), sent_a()};
    EXPECT_EQ(subjects_of_ids(list_email_ids_in_folders(db(), two)),
              (std::vector<std::string>{"sent", "archive"}));
}

// Category listings and counts pay no heed to snoozing: a2 sleeps for another hour and is still
// listed and counted.
TEST_F(ListTest, CategoryCountsAndListingOverAccounts) {
    Email a1 = add(inbox_a(), "2024-01-01T00:00:00Z", "a1");
    Email a2 = add(inbox_a(), "2024-01-02T00:00:00Z", "a2", seconds_from_now(3600));
    Email b1 = add(inbox_b(), "2024-01-03T00:00:00Z", "b1");
    for (const Email* e : {&a1, &a2, &b1})
        ASSERT_TRUE(
            save_classified_category(db(), e->id.to_string(), "n@x", EmailCategory::Newsletter));
    ASSERT_TRUE(update_email_flags_row(db(), a1.id, EmailFlags{true, false, false, false, false}));

    // An empty account list means every account here, the opposite of an empty folder list in the
    // folder queries.
    EXPECT_EQ(subjects(list_category_emails(db(), {}, "newsletter", 50, 0)),
              (std::vector<std::string>{"b1", "a2", "a1"}));
    const std::vector<std::string> only_a = {kAccountA};
    // Account A has a2 and a1, newest first; skipping one and taking one leaves a1.
    EXPECT_EQ(subjects(list_category_emails(db(), only_a, "newsletter", 1, 1)),
              std::vector<std::string>{"a1"});
    EXPECT_TRUE(subjects(list_category_emails(db(), only_a, "marketing", 50, 0)).empty());

    // The first number counts the messages, the second those without the flag set on a1 above: 3
    // and 2 over both accounts, 2 and 1 for account A.
    EXPECT_EQ(*count_category_emails(db(), {}, "newsletter"), (CategoryCounts{3, 2}));
    EXPECT_EQ(*count_category_emails(db(), only_a, "newsletter"), (CategoryCounts{2, 1}));
    // A flags object without any keys must count the same as one with the flag off, so the numbers
    // stay at 3 and 2.
    exec(db(), "UPDATE emails SET flags = '{}' WHERE id = '" + b1.id.to_string() + "'");
    EXPECT_EQ(*count_category_emails(db(), {}, "newsletter"), (CategoryCounts{3, 2}));
}

TEST_F(ListTest, OlderThanIsStrict) {
    Email old = add(archive_a(), "2024-01-01T00:00:00Z", "old");
    add(archive_a(), "2024-02-01T00:00:00Z", "cutoff");
    add(inbox_a(), "2023-01-01T00:00:00Z", "other folder");
    // The cutoff uses the "+00:00" form in which the dates are returned below, not the "Z" form
    // given to add(). The message dated exactly at the cutoff is left out.
    auto r = list_emails_older_than(db(), archive_a(), "2024-02-01T00:00:00+00:00");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r,
              (std::vector<std::pair<Uuid, std::string>>{{old.id, "2024-01-01T00:00:00+00:00"}}));
}

// Unreadable ids are skipped; a step that fails is an error, never a short list.
TEST_F(ListTest, IdListsSkipBadIdsButReportFailingSteps) {
    for (int i = 0; i < 30; ++i) add(inbox_a(), "2024-01-01T00:00:00Z", "m");
    // MIN(rowid) picks a single row, so 29 of the 30 messages keep a readable id and each list
    // below must return those.
    exec(db(), "UPDATE emails SET id = 'not-a-uuid' WHERE rowid = (SELECT MIN(rowid) FROM emails)");
    EXPECT_EQ(list_folder_email_ids_by_date(db(), inbox_a())->size(), 29u);
    EXPECT_EQ(list_unified_inbox_ids(db())->size(), 29u);
    EXPECT_EQ(list_folder_email_ids(db(), inbox_a())->size(), 29u);

    // Set up after the checks that must succeed, and in force until the end of the test, so both
    // calls below are cut off.
    testing::InterruptAfter interrupt(db(), 200);
    auto ids = list_folder_email_ids(db(), inbox_a());
    ASSERT_FALSE(ids);
    EXPECT_EQ(format_storage_error(ids.error()), "database error: interrupted");
    auto listed = list_folder_emails(db(), inbox_a(), 50, 0, false, kNone);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is_database());
}

// A full listing is stricter than the id lists: one message that cannot be read fails the whole
// call, and the good message is not returned on its own.
TEST_F(ListTest, AFullListingFailsOnTheFirstBadRow) {
    add(inbox_a(), "2024-01-01T00:00:00Z", "good");
    Email bad = add(inbox_a(), "2024-01-02T00:00:00Z", "bad");
    // Set with plain SQL after a valid insert, so the failure comes from reading the row and not
    // from storing it.
    exec(db(), "UPDATE emails SET imap_uid = -1 WHERE id = '" + bad.id.to_string() + "'");
    auto r = list_folder_emails(db(), inbox_a(), 50, 0, false, kNone);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_storage_error(r.error()),
              "database error: Integer -1 out of range at index 18");
}

}  // namespace
}  // namespace wf::storage
