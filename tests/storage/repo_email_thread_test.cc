// The thread query, the advanced search and the substring search.
#include <gtest/gtest.h>

#include <algorithm>

#include "repo_test_data.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"

namespace wf::storage {
namespace {

using testing::at;
using testing::exec;
using testing::make_email;

// Checks the reads over stored emails: gathering a thread from Message-IDs, the filtered search
// whose SQL is built from the conditions that are set, the substring search, and the visit of rows
// by a list of ids. Both fixtures put messages in through insert_synced_email and reduce a result
// to its Message-IDs or subjects, so a test can compare one ordered list. Damaged columns are
// written afterwards with plain SQL. The reads treat them differently: a thread fails on a bad row
// of its own, while the searches leave such a row out.
class ThreadTest : public testing::StoreTest {
  protected:
    // Returns the email as it was built, not as it was read back, so tests can compare its id and
    // snippet with a stored row. The default sender and subject are the same on each call;
    // messages placed within 120 s of each other need different ones unless the test wants them to
    // count as copies.
    Email add(const char* date, std::optional<std::string> mid,
              std::optional<std::string> in_reply_to = std::nullopt,
              std::vector<std::string> refs = {}, const char* sender = "anna@example.com",
              const char* subject = "Re: plan", const Uuid* folder = nullptr) {
        Email e = make_email(account_a(), folder ? *folder : inbox_a(), date, std::nullopt,
                             std::move(mid));
        e.in_reply_to = std::move(in_reply_to);
        e.references = std::move(refs);
        e.from.email = sender;
        e.subject = subject;
        auto r = insert_synced_email(db(), e);
        // The insert can succeed and still report false, meaning the message was skipped; both
        // outcomes would leave the test without its row, so both are failures here.
        EXPECT_TRUE(r && *r) << (r ? "skipped" : format_storage_error(r.error()));
        return e;
    }
    // Gives the Message-IDs in the order the query returned them, spelled as stored, with "-" for
    // a row that has none. A failed query is reported by the check and then yields an empty list,
    // so callers that expect an empty thread still see the failure.
    std::vector<std::string> thread(std::vector<std::string> ids) {
        auto r = list_thread_emails(db(), ids);
        EXPECT_TRUE(r) << format_storage_error(r.error());
        std::vector<std::string> out;
        if (r)
            for (const auto& e : *r) out.push_back(e.message_id.value_or("-"));
        return out;
    }
};

TEST_F(ThreadTest, FollowsLinksBothWaysOldestFirst) {
    // The middle message names the first in both headers, while the last one has references only.
    // Asking for the last must walk up to the root, and asking for the root must walk down to the
    // last.
    add("2024-01-01T10:00:00Z", "<a@x>", std::nullopt, {}, "a@x", "Plan");
    add("2024-01-01T11:00:00Z", "<b@x>", "<a@x>", {"<a@x>"}, "b@x");
    add("2024-01-01T12:00:00Z", "<c@x>", std::nullopt, {"<a@x>", "<b@x>"}, "c@x");
    // Its subject is the default "Re: plan", the same as that of the two replies, so leaving it
    // out shows that a shared subject is not a link.
    add("2024-01-01T13:00:00Z", "<unrelated@x>");
    const std::vector<std::string> all = {"<a@x>", "<b@x>", "<c@x>"};
    EXPECT_EQ(thread({"<c@x>"}), all);
    EXPECT_EQ(thread({"a@x"}), all);
    // The count takes the same sloppy bracket forms as the listing and must agree with it: three
    // messages, without the unrelated one.
    EXPECT_EQ(*count_thread_emails(db(), std::vector<std::string>{"<<b@x>"}), 3u);
}

TEST_F(ThreadTest, BracketFormsNameTheSameMessage) {
    // One id is stored bare and the other in brackets, and the reply names its parent without
    // brackets. The three spellings asked for are one id, so each message comes back once, in its
    // stored spelling.
    add("2024-01-01T10:00:00Z", "m1@x");
    add("2024-01-01T11:00:00Z", "<m2@x>", "m1@x", {}, "b@x");
    EXPECT_EQ(thread({"<m1@x>", "m1@x", "<<m1@x>"}), (std::vector<std::string>{"m1@x", "<m2@x>"}));
}

TEST_F(ThreadTest, EmptyInputAndEmptyIdsRunNothing) {
    add("2024-01-01T10:00:00Z", "<a@x>");
    // Starts after the insert, so what it records belongs to the lookups alone.
    testing::SqlTrace trace(db());
    EXPECT_TRUE(thread({}).empty());
    // Nothing is left of these ids once the brackets are taken off, so they count as no input at
    // all and the database is not asked.
    EXPECT_TRUE(thread({"<>", "", "<<>>"}).empty());
    EXPECT_EQ(*count_thread_emails(db(), std::vector<std::string>{}), 0u);
    EXPECT_TRUE(trace.statements().empty());
}

// An empty id (References: <>, In-Reply-To: <>) must not gather the whole table.
TEST_F(ThreadTest, EmptyReferenceLinksNothing) {
    // This message and the next share nothing but the empty id. If that counted as a link, asking
    // for the first would bring in the second as well.
    add("2024-01-01T10:00:00Z", "<a@x>", "<>", {"<>", ""});
    add("2024-01-01T11:00:00Z", "<b@x>", "<>", {"<>"}, "b@x", "Other");
    add("2024-01-01T12:00:00Z", "<c@x>", std::nullopt, {}, "c@x", "Third");
    EXPECT_EQ(thread({"<a@x>"}), std::vector<std::string>{"<a@x>"});
}

// '%' and '_' in a Message-ID are ordinary characters; the comparison is exact.
TEST_F(ThreadTest, WildcardCharactersMatchOnlyThemselves) {
    // Read as a LIKE pattern, this id would match the reference <abcd1@x>, with '%' taking "b" and
    // '_' taking "d". With letter case ignored it would also match <ABC%1@X>, with '%' taking "B"
    // and '_' taking "%". Only the last message names the id itself.
    add("2024-01-01T10:00:00Z", "<a%c_1@x>");
    add("2024-01-01T11:00:00Z", "<r1@x>", std::nullopt, {"<abcd1@x>"}, "b@x");
    add("2024-01-01T12:00:00Z", "<r2@x>", "<ABC%1@X>", {}, "c@x");
    add("2024-01-01T13:00:00Z", "<r3@x>", std::nullopt, {"<a%c_1@x>"}, "d@x");
    EXPECT_EQ(thread({"<a%c_1@x>"}), (std::vector<std::string>{"<a%c_1@x>", "<r3@x>"}));
}

TEST_F(ThreadTest, CopiesOfOneMessageAppearOnce) {
    const Uuid archive = archive_a();
    // The same message lies in two folders with the same date. Neither copy is earlier, so this
    // half checks only that one row comes back, not which one.
    add("2024-01-01T10:00:00Z", "<a@x>", std::nullopt, {}, "a@x", "Plan", &archive);
    Email first = add("2024-01-01T10:00:00Z", "<a@x>", std::nullopt, {}, "a@x", "Plan");
    auto r = list_thread_emails(db(), std::vector<std::string>{"<a@x>"});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);

    // The second half starts from an empty table. The later copy goes in first, so picking by
    // insertion order would give the wrong row. The copies are a day apart, far outside the 120 s
    // rule; it is the shared Message-ID that makes them one.
    exec(db(), "DELETE FROM emails");
    add("2024-01-02T10:00:00Z", "<a@x>", std::nullopt, {}, "a@x", "Plan", &archive);
    first = add("2024-01-01T10:00:00Z", "<a@x>", std::nullopt, {}, "a@x", "Plan");
    r = list_thread_emails(db(), std::vector<std::string>{"<a@x>"});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().id, first.id);  // the earlier copy
}

// Two replies to one message close together are both kept when they are different people's
// answers; only copies of one reply (same sender and subject within 120 s) collapse.
TEST_F(ThreadTest, NearDuplicateRuleDropsOnlyCopiesOfOneReply) {
    // The third reply comes 119.9 s after the first; neither the capitals in its sender nor the
    // missing brackets in its In-Reply-To make it a different answer, so it is dropped. The fourth
    // comes exactly 120 s after the first and stays, so the limit itself is outside the window. It
    // is also only 0.1 s after the dropped third, which shows that the distance is measured from
    // the reply that was kept, not from a dropped copy.
    add("2024-01-01T10:00:00Z", "<q@x>", std::nullopt, {}, "asker@x", "Question");
    add("2024-01-01T10:05:00Z", "<r1@x>", "<q@x>", {"<q@x>"}, "ben@x");
    add("2024-01-01T10:06:00Z", "<r2@x>", "<q@x>", {"<q@x>"}, "cleo@x");          // other person
    add("2024-01-01T10:06:59.900Z", "<r3@x>", "q@x", {"<q@x>"}, "BEN@x");         // copy of r1
    add("2024-01-01T10:07:00Z", "<r4@x>", "<q@x>", {"<q@x>"}, "ben@x");           // 120 s after r1
    add("2024-01-01T10:07:30Z", "<r5@x>", "<q@x>", {"<q@x>"}, "ben@x", "Other");  // other subject
    EXPECT_EQ(thread({"<q@x>"}),
              (std::vector<std::string>{"<q@x>", "<r1@x>", "<r2@x>", "<r4@x>", "<r5@x>"}));
}

TEST_F(ThreadTest, SixHundredMessagesInOneThread) {
    add("2020-01-01T00:00:00Z", "<root@x>", std::nullopt, {}, "root@x", "Big");
    Instant t = at("2020-01-01T00:00:00Z");
    // The root and 599 replies make 600 messages, chained so that each reply names the one before
    // it.
    for (int i = 1; i < 600; ++i) {
        Email e = make_email(account_a(), inbox_a(), "2020-01-01T00:00:00Z", std::nullopt,
                             "<m" + std::to_string(i) + "@x>");
        // The date given to make_email is only a filler. One hour between messages keeps
        // neighbours out of the 120 s window for copies.
        e.date = Instant{t.unix_seconds + i * 3600, 0};
        e.in_reply_to = "<m" + std::to_string(i - 1) + "@x>";
        // The general rule would give <m0@x> here, which no message has; the first reply has to
        // hang on the root.
        if (i == 1) e.in_reply_to = "<root@x>";
        e.references = {"<root@x>", *e.in_reply_to};
        ASSERT_TRUE(*insert_synced_email(db(), e));
    }
    // Older than the root and linked to nothing. If it were gathered by mistake it would sort
    // first, and both the size and the front check would fail.
    add("2019-01-01T00:00:00Z", "<alone@x>");
    // Starting in the middle makes the query go up through 300 messages and down through 299.
    auto r = list_thread_emails(db(), std::vector<std::string>{"<m300@x>"});
    ASSERT_TRUE(r) << format_storage_error(r.error());
    ASSERT_EQ(r->size(), 600u);
    EXPECT_EQ(r->front().message_id, "<root@x>");
    EXPECT_EQ(r->back().message_id, "<m599@x>");
    EXPECT_TRUE(std::is_sorted(r->begin(), r->end(),
                               [](const Email& a, const Email& b) { return a.date < b.date; }));
    // The connection is left as it was found.
    EXPECT_EQ(testing::count(db(), "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

TEST_F(ThreadTest, ThreadRowsCarryNoLaterFields) {
    Email e = add("2024-01-01T10:00:00Z", "<a@x>");
    // Both columns are filled after the insert, so the values are really in the table and their
    // absence below comes from what the thread query reads. The snippet check shows that the
    // ordinary columns still arrive.
    exec(db(), "UPDATE emails SET x_mailer = 'M', raw_encrypted_body = X'01'");
    auto r = list_thread_emails(db(), std::vector<std::string>{"<a@x>"});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FALSE(r->front().x_mailer);
    EXPECT_FALSE(r->front().raw_encrypted_body);
    EXPECT_EQ(r->front().snippet, e.snippet);
}

TEST_F(ThreadTest, ABadRowOfTheThreadFailsIt_AnUnrelatedOneDoesNot) {
    add("2024-01-01T10:00:00Z", "<a@x>");
    Email other = add("2024-01-01T11:00:00Z", "<z@x>", std::nullopt, {}, "z@x", "Z");
    // The damaged references belong to a message outside the thread. The search for links must get
    // past them without failing and without taking the message in.
    exec(db(), "UPDATE emails SET refs = 'not json' WHERE id = '" + other.id.to_string() + "'");
    EXPECT_EQ(thread({"<a@x>"}), std::vector<std::string>{"<a@x>"});
    // Now the bad column is in the thread's own message. The whole call fails instead of returning
    // the thread without that message, and the temporary tables must be gone on this path too.
    exec(db(), "UPDATE emails SET date = 'yesterday' WHERE message_id = '<a@x>'");
    auto r = list_thread_emails(db(), std::vector<std::string>{"<a@x>"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
    EXPECT_EQ(testing::count(db(), "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

// ---- searches ----

class SearchTest : public testing::StoreTest {
  protected:
    // Like the thread fixture, returns the email as built. A null folder means the inbox of the
    // first account.
    Email add(const char* date, const char* subject, const char* sender, EmailFlags flags = {},
              const Uuid* folder = nullptr, bool attachment = false) {
        Email e = make_email(account_a(), folder ? *folder : inbox_a(), date);
        e.subject = subject;
        e.from.email = sender;
        e.flags = flags;
        if (attachment) e.attachments = {Attachment{"f.pdf", "application/pdf", 1, std::nullopt}};
        EXPECT_TRUE(*insert_synced_email(db(), e));
        return e;
    }
    // Keeps the order of the result, which the tests rely on to check sorting. A failed search is
    // reported here and then gives an empty list.
    static std::vector<std::string> subjects(const Result<std::vector<Email>, StorageError>& r) {
        EXPECT_TRUE(r) << format_storage_error(r.error());
        std::vector<std::string> out;
        if (r)
            for (const auto& e : *r) out.push_back(e.subject);
        return out;
    }
};

TEST_F(SearchTest, NoConditionsMeansNoStatement) {
    add("2024-01-01T00:00:00Z", "x", "a@x");
    testing::LogCapture log;
    testing::SqlTrace trace(db());
    AdvancedSearchFilters f;
    // Set but empty texts build no condition, and neither does unread=false, which does not mean
    // "only read messages". A limit alone is not a condition either, so the search answers with
    // nothing instead of the newest rows.
    f.query = "";
    f.folder = "";
    f.folders = std::vector<std::string>{kInboxA};  // suppressed by the empty folder
    f.unread = false;
    f.limit = 10;
    auto r = search_advanced_sql(db(), f);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(trace.statements().empty());
    auto lines = log.lines();
    // One line repeats the filters, with unset ones as None and set but empty ones as Some(""),
    // and one gives the outcome. No SQL line comes between them because no statement was built.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("wrenfold_storage::repo_email: search_advanced_sql: query=Some(\"\") "
                            "from=None to=None subject=None after=None before=None attach=None "
                            "unread=Some(false) starred=None account=None folder=Some(\"\") "
                            "folders=Some([\"" +
                            std::string(kInboxA) + "\"]) limit=10"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("search_advanced_sql: no conditions built, returning empty"),
              std::string::npos);
}

TEST_F(SearchTest, PlaceholdersFollowTheConditionsAndTheLimitComesLast) {
    add("2024-01-01T00:00:00Z", "Budget plan", "a@x");
    add("2024-01-02T00:00:00Z", "budget review", "b@x", {}, nullptr);
    const Uuid archive = archive_a();
    // Its folder is in the list asked for, so it does match; the limit of 2 with the oldest first
    // is what keeps it out of the first result.
    add("2024-01-03T00:00:00Z", "budget archived", "c@x", {}, &archive);
    add("2024-01-04T00:00:00Z", "lunch", "d@x");
    testing::LogCapture log;
    AdvancedSearchFilters f;
    f.query = "BUDGET";
    f.account = kAccountA;
    f.folders = std::vector<std::string>{kInboxA, kArchiveA};
    f.limit = 2;
    f.sort_asc = true;
    EXPECT_EQ(subjects(search_advanced_sql(db(), f)),
              (std::vector<std::string>{"Budget plan", "budget review"}));
    // The query text is bound three times, once for each column (?1 to ?3), the account is ?4, the
    // two folders are ?5 and ?6, and the limit is ?7. That makes 7 parameters but 3 conditions,
    // since the three LIKE tests form one group. Binding goes by position, so a condition added
    // out of step would shift the values after it.
    const std::string where =
        "WHERE (subject LIKE ?1 COLLATE NOCASE OR from_address LIKE ?2 COLLATE NOCASE OR "
        "body_text LIKE ?3 COLLATE NOCASE) AND account_id = ?4 AND folder_id IN (?5,?6) ORDER "
        "BY date ASC LIMIT ?7";
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("search_advanced_sql: SQL=SELECT id, account_id,"), std::string::npos);
    EXPECT_NE(lines[1].find(where), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("DEBUG"), std::string::npos);
    EXPECT_NE(lines[2].find("search_advanced_sql: 3 conditions, 7 params"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("search_advanced_sql: returned 2 results"), std::string::npos);

    // A single folder wins over the list.
    f.folder = kArchiveA;
    // With the limit raised, all three budget messages would fit if the folder list still counted;
    // only the archived one may come back.
    f.limit = 10;
    EXPECT_EQ(subjects(search_advanced_sql(db(), f)), std::vector<std::string>{"budget archived"});
}

TEST_F(SearchTest, FlagAttachmentDateAndCategoryFilters) {
    Email seen =
        add("2024-01-01T00:00:00Z", "seen", "a@x", EmailFlags{true, false, false, false, false});
    add("2024-01-02T00:00:00Z", "starred", "b@x", EmailFlags{false, true, false, false, false});
    add("2024-01-03T00:00:00Z", "with file", "c@x", {}, nullptr, true);
    Email news = add("2024-01-04T00:00:00Z", "news", "news@x");
    ASSERT_TRUE(
        save_classified_category(db(), news.id.to_string(), "news@x", EmailCategory::Newsletter));
    // Each call starts from new filters, so no condition carries over from one check to the next.
    // The order is newest first because sort_asc is left alone.
    auto search = [&](auto setup) {
        AdvancedSearchFilters f;
        f.limit = 50;
        setup(f);
        return subjects(search_advanced_sql(db(), f));
    };
    EXPECT_EQ(search([](auto& f) { f.unread = true; }),
              (std::vector<std::string>{"news", "with file", "starred"}));
    EXPECT_EQ(search([](auto& f) { f.starred = true; }), std::vector<std::string>{"starred"});
    EXPECT_EQ(search([](auto& f) { f.attach = true; }), std::vector<std::string>{"with file"});
    // Both bounds are the exact dates of a message, and both messages are found, so the range
    // includes its ends.
    EXPECT_EQ(search([](auto& f) {
                  f.after = "2024-01-02T00:00:00+00:00";
                  f.before = "2024-01-03T00:00:00+00:00";
              }),
              (std::vector<std::string>{"with file", "starred"}));
    // The sender matches whatever its letter case, but the message was classified as a newsletter
    // above, and the exclusion removes the only hit.
    EXPECT_EQ(search([](auto& f) {
                  f.from = "NEWS@";
                  f.exclude_categories = {"newsletter", "marketing"};
              }),
              std::vector<std::string>{});
    EXPECT_EQ(search([](auto& f) { f.to = "ben@example"; }).size(), 4u);
    EXPECT_EQ(search([](auto& f) { f.subject = "SEE"; }), std::vector<std::string>{"seen"});
    (void)seen;
}

TEST_F(SearchTest, RowsThatDoNotMapAreLeftOutAndAFailingStepIsAnError) {
    add("2024-01-01T00:00:00Z", "good one", "a@x");
    Email bad = add("2024-01-02T00:00:00Z", "good two", "a@x");
    // An empty object lacks the flags the row mapper needs. Both searches drop the row and still
    // succeed, unlike the thread query, which fails on a bad row of its own.
    exec(db(), "UPDATE emails SET flags = '{}' WHERE id = '" + bad.id.to_string() + "'");
    EXPECT_EQ(subjects(search_emails_like(db(), "good", 10)), std::vector<std::string>{"good one"});
    AdvancedSearchFilters f;
    f.subject = "good";
    f.limit = 10;
    EXPECT_EQ(subjects(search_advanced_sql(db(), f)), std::vector<std::string>{"good one"});

    // Comes last because the interrupt stays in force until the end of the scope. A search cut
    // short must give an error, not a list that merely looks shorter.
    testing::InterruptAfter interrupt(db(), 50);
    auto r = search_emails_like(db(), "good", 10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
}

TEST_F(SearchTest, LikeSearchWithEmptyQueryGivesTheNewest) {
    add("2024-01-01T00:00:00Z", "one", "a@x");
    add("2024-01-03T00:00:00Z", "three", "a@x");
    add("2024-01-02T00:00:00Z", "two", "a@x");
    // An empty text here matches everything and the limit cuts the list, whereas the advanced
    // search returns nothing for it. The rows were inserted out of date order, so insertion order
    // cannot pass for newest first.
    EXPECT_EQ(subjects(search_emails_like(db(), "", 2)),
              (std::vector<std::string>{"three", "two"}));
    EXPECT_EQ(subjects(search_emails_like(db(), "ANNA", 5)).size(), 3u);  // the display name
    EXPECT_TRUE(subjects(search_emails_like(db(), "nobody", 5)).empty());
    EXPECT_EQ(subjects(search_emails_like(db(), "A@X", 5)).size(), 3u);
    EXPECT_EQ(subjects(search_emails_like(db(), "hello", 5)).size(), 3u);  // the body
}

TEST_F(SearchTest, HitsAreVisitedWithThePositionEachRowAnswers) {
    const Email a = add("2024-01-01T00:00:00Z", "a", "a@x");
    const Email b = add("2024-01-02T00:00:00Z", "b", "a@x");
    const Uuid unknown = Uuid::random_v4();
    struct Case {
        const char* name;
        std::vector<Uuid> ids;
        std::vector<std::pair<std::int64_t, std::string>> rows;  // position, subject; sorted
    };
    // Positions are indexes into the list asked for and are not renumbered: in the third case the
    // unknown id at 1 leaves a gap, and the first message is answered at both 0 and 3.
    const Case cases[] = {
        {"none", {}, {}},
        {"each once", {b.id, a.id}, {{0, "b"}, {1, "a"}}},
        {"an id without a row is skipped, a repeated id answered at each place",
         {a.id, unknown, b.id, a.id},
         {{0, "a"}, {2, "b"}, {3, "a"}}},
        {"only unknown ids", {unknown, unknown}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::int64_t, std::string>> rows;
        auto visited =
            visit_emails_by_ids(db(), c.ids, [&](const Row& row) -> Result<void, SqlError> {
                WF_TRY(Email e, email_row_mapper(row));
                // The position is an extra column behind those of the email, so its index is the
                // number of email columns.
                WF_TRY(std::int64_t position, row.i64(kEmailColumnCount));
                EXPECT_EQ(e.id, c.ids.at(static_cast<std::size_t>(position)));
                rows.emplace_back(position, e.subject);
                return {};
            });
        ASSERT_TRUE(visited) << format_storage_error(visited.error());
        // The visit promises no order of rows, only the right position with each, so both sides
        // are compared sorted.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows);
    }

    // The rows are read through a map of the file; the connection keeps its own setting after.
    const auto map_size = [&] {
        return query_row(db(), "PRAGMA mmap_size", {}, [](const Row& r) { return r.i64(0); })
            .value();
    };
    for (const char* setting : {"PRAGMA mmap_size=0", "PRAGMA mmap_size=65536"}) {
        ASSERT_TRUE(execute_batch(db(), setting));
        const std::int64_t before = map_size();
        // Stays at -1 if the visitor is not called, which the check below would then catch.
        std::int64_t during = -1;
        ASSERT_TRUE(visit_emails_by_ids(db(), std::vector<Uuid>{a.id},
                                        [&](const Row&) -> Result<void, SqlError> {
                                            during = map_size();
                                            return {};
                                        }));
        // Larger than both starting settings, so the visit itself must have raised the map size.
        EXPECT_GT(during, 65536);
        EXPECT_EQ(map_size(), before);
    }

    // A row the visitor fails ends the visit with that failure, and so does a failing step.
    auto refused = visit_emails_by_ids(db(), std::vector<Uuid>{a.id, b.id}, [](const Row&) {
        return Result<void, SqlError>(Err{SqlError::engine(SQLITE_MISMATCH, "refused")});
    });
    ASSERT_FALSE(refused);
    EXPECT_NE(format_storage_error(refused.error()).find("refused"), std::string::npos);
    testing::InterruptAfter interrupt(db(), 1);
    EXPECT_FALSE(visit_emails_by_ids(db(), std::vector<Uuid>{a.id},
                                     [](const Row&) { return Result<void, SqlError>(); }));
}

}  // namespace
}  // namespace wf::storage
