// What the search box's text finds, over a real index: every word must match, quoted phrases,
// the field forms (from:, to:, cc:, subject:, has:, is:, before:, after:), word forms by the
// interface's language, the recipients in Cc, the newest first, and how many messages were
// searched by their headers alone.
#include <gtest/gtest.h>

#include "search/index.h"
#include "search/quick_query.h"
#include "search_fixtures.h"

namespace wf::search {
namespace {

namespace fixtures = testing;
using fixtures::ids_of;
using fixtures::sorted;

Address person(const char* name, const char* email) {
    return Address{std::string(name), email};
}

// People who share first or last names, a list that reaches its members in Cc, word forms, and
// messages whose bodies the index does not hold.
class QueryForms : public ::testing::Test {
  protected:
    QueryForms() {
        yara_k =
            s.make(0, "Weekly patch review", "I reviewed the patches.", "2025-01-10T09:00:00Z");
        yara_k.from = person("Yara Kowalski", "yara.kowalski@example.pl");
        yara_k.flags.seen = false;

        jonas_k = s.make(0, "Release notes", "Yara asked for a patch.", "2025-03-02T09:00:00Z");
        jonas_k.from = person("Jonas Kowalski", "jonas@example.pl");

        yara_n = s.make(1, "Kowalski family photos", "From the trip.", "2025-06-20T09:00:00Z");
        yara_n.from = person("Yara Novák", "yara@novak.example.cz");
        yara_n.flags.starred = true;
        yara_n.attachments = {Attachment{"trip.jpg", "image/jpeg", 10, std::nullopt}};

        list_cc = s.make(0, "Patching the build", "See the weekly notes.", "2024-12-30T23:30:00Z");
        list_cc.from = person("Tomás Kowalski", "tomas@example.pl");
        list_cc.to = {person("Ben", "ben@example.org")};
        list_cc.cc = {Address{std::nullopt, "dev-list@lists.example.org"}};

        // Stored from its header block alone: only its subject and names are known.
        headers = s.make(1, "Weekly digest", "", "2025-02-14T08:00:00Z");
        headers.body_text.reset();
        headers.body_fetched = false;
        headers.from = person("Digest Bot", "bot@news.example.com");

        testing::index_all(s.index_dir, {yara_k, jonas_k, yara_n, list_cc, headers});
    }

    std::vector<Uuid> found(std::string_view text, std::string language = "en") {
        auto index = open_index_read_only(s.index_dir);
        EXPECT_TRUE(index) << index.error().display();
        if (!index) return {};
        auto hits = search_free_text(*index, text, 100,
                                     SearchOptions{HitOrder::BestFirst, std::move(language)});
        EXPECT_TRUE(hits) << hits.error().display();
        return hits ? ids_of(*hits) : std::vector<Uuid>{};
    }

    fixtures::MailStore s;
    Email yara_k, jonas_k, yara_n, list_cc, headers;
};

TEST_F(QueryForms, EachFormFindsWhatItSays) {
    const struct {
        const char* query;
        std::vector<Uuid> ids;
    } cases[] = {
        // Every word: not the messages that hold one of them.
        {"yara kowalski", {yara_k.id, jonas_k.id, yara_n.id}},
        {"from:yara from:kowalski", {yara_k.id}},
        {"from:\"Yara Kowalski\"", {yara_k.id}},
        {"\"kowalski family\"", {yara_n.id}},
        {"\"family kowalski\"", {}},
        {"weekly review", {yara_k.id}},
        // The recipients are To and Cc alike; cc: is Cc alone.
        {"to:dev-list@lists.example.org", {list_cc.id}},
        {"to:ben", {yara_k.id, jonas_k.id, yara_n.id, list_cc.id, headers.id}},
        {"cc:dev-list@lists.example.org", {list_cc.id}},
        {"cc:ben", {}},
        {"dev-list@lists.example.org", {list_cc.id}},
        {"subject:weekly", {yara_k.id, headers.id}},
        {"SUBJECT:Weekly from:digest", {headers.id}},
        {"subject:trip", {}},  // a body word
        {"has:attachment", {yara_n.id}},
        {"is:unread", {yara_k.id}},
        {"is:starred yara", {yara_n.id}},
        {"is:unread is:starred", {}},
        // Dates in the app's forms, both ends' days included, in UTC.
        {"after:2025-03-02", {jonas_k.id, yara_n.id}},
        {"before:2024-12-30", {list_cc.id}},
        {"after:2025-01-01 before:2025-02-14 weekly", {yara_k.id, headers.id}},
        {"after:2025-02-14T08:00:01Z before:2025-06-20T09:00:00Z", {jonas_k.id, yara_n.id}},
        // Word forms of the interface's language, in the subject and the body; never in a phrase.
        {"patches", {yara_k.id, jonas_k.id, list_cc.id}},
        {"patch", {yara_k.id, jonas_k.id, list_cc.id}},
        {"subject:patching", {yara_k.id, list_cc.id}},
        {"\"patches\"", {yara_k.id}},
        {"review", {yara_k.id}},  // "reviewed" in its body, "review" in its subject
        // Forms that are not the table's, or not finished, are text or nothing.
        {"is:important", {}},
        {"from:", {}},
        {"from: yara", {yara_k.id, jonas_k.id, yara_n.id}},
        {"after:yesterday yara", {yara_k.id, jonas_k.id, yara_n.id}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.query), sorted(c.ids)) << c.query;

    // Without a stemmer for the language, words match as written.
    EXPECT_EQ(found("patches", "xx"), sorted({yara_k.id}));
    EXPECT_EQ(found("patches", ""), sorted({yara_k.id}));
}

// As the words are typed: a last word that finds nothing is taken as the start of a longer one,
// unless a space or a closing quote ends it.
TEST_F(QueryForms, AWordStillBeingTypedIsCompletedOnlyWhenNothingMatchesIt) {
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    const auto typed = [&](const char* text, bool complete = true) {
        auto hits =
            search_free_text(*index, text, 100, SearchOptions{HitOrder::BestFirst, "en", complete});
        EXPECT_TRUE(hits) << text;
        return hits ? ids_of(*hits) : std::vector<Uuid>{};
    };
    const struct {
        const char* text;
        std::vector<Uuid> ids;
    } cases[] = {
        {"kowalsk", {yara_k.id, jonas_k.id, yara_n.id, list_cc.id}},
        {"yara kowa", {yara_k.id, jonas_k.id, yara_n.id}},
        {"from:kowalsk", {yara_k.id, jonas_k.id, list_cc.id}},
        {"dev-list@lists.example.o", {list_cc.id}},  // the last word of a split one
        {"\"kowalski fam", {yara_n.id}},             // of a phrase still open
        {"\"kowalski fam\"", {}},
        {"kowalsk ", {}},
        {"kowalsk is:unread", {}},  // the text ends in a form, not the word
        {"zzz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(typed(c.text), sorted(c.ids)) << c.text;
    EXPECT_EQ(typed("kowalsk", false), sorted({}));
}

TEST(QuickQueryCompletion, AWordFoundAsWrittenIsNotWidened) {
    fixtures::MailStore s;
    const Email patch = s.make(0, "Patch", "x"), quilt = s.make(0, "Patchwork quilt", "x");
    fixtures::index_all(s.index_dir, {patch, quilt});
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    const SearchOptions typing{HitOrder::BestFirst, "en", true};
    auto hits = search_free_text(*index, "patch", 10, typing);
    ASSERT_TRUE(hits);
    EXPECT_EQ(ids_of(*hits), sorted({patch.id}));
    hits = search_free_text(*index, "patchw", 10, typing);
    ASSERT_TRUE(hits);
    EXPECT_EQ(ids_of(*hits), sorted({quilt.id}));
}

TEST_F(QueryForms, TheNewestComeFirstAndTheLimitKeepsTheNewest) {
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    for (const HitOrder order : {HitOrder::NewestFirst, HitOrder::OldestFirst}) {
        auto hits = search_free_text(*index, "kowalski", 2, SearchOptions{order, "en"});
        ASSERT_TRUE(hits);
        std::vector<Uuid> got;
        for (const SearchHit& h : *hits) got.push_back(h.email_id);
        // Dates: list_cc 2024-12-30, yara_k 2025-01-10, jonas_k 2025-03-02, yara_n 2025-06-20.
        if (order == HitOrder::NewestFirst)
            EXPECT_EQ(got, (std::vector<Uuid>{yara_n.id, jonas_k.id}));
        else
            EXPECT_EQ(got, (std::vector<Uuid>{list_cc.id, yara_k.id}));
    }
    SearchFilters f;
    f.from = "kowalski";
    auto hits = search_advanced(*index, f, 10, SearchOptions{HitOrder::NewestFirst, "en"});
    ASSERT_TRUE(hits);
    std::vector<Uuid> got;
    for (const SearchHit& h : *hits) got.push_back(h.email_id);
    EXPECT_EQ(got, (std::vector<Uuid>{jonas_k.id, yara_k.id, list_cc.id}));
}

TEST_F(QueryForms, TheAdvancedFiltersMeanEveryWordAndTheRecipientsIncludeCc) {
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    const auto filtered = [&](SearchFilters f) {
        auto hits = search_advanced(*index, f, 10, SearchOptions{HitOrder::BestFirst, "en"});
        EXPECT_TRUE(hits);
        return hits ? ids_of(*hits) : std::vector<Uuid>{};
    };
    SearchFilters from;
    from.from = "Yara Kowalski";
    EXPECT_EQ(filtered(from), sorted({yara_k.id}));
    SearchFilters to;
    to.to = "dev-list@lists.example.org";
    EXPECT_EQ(filtered(to), sorted({list_cc.id}));
    SearchFilters query;
    query.query = "from:kowalski is:unread";
    EXPECT_EQ(filtered(query), sorted({yara_k.id}));
    SearchFilters subject;
    subject.subject = "patches";
    EXPECT_EQ(filtered(subject), sorted({yara_k.id, list_cc.id}));
}

TEST_F(QueryForms, CoverageCountsTheMatchesAndTheMessagesSearchedByTheirHeadersOnly) {
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    const SearchOptions en{HitOrder::BestFirst, "en"};
    const struct {
        const char* query;
        SearchCoverage coverage;
    } cases[] = {
        {"weekly", {3, 5, 1}},            // the digest's body is not known
        {"subject:weekly", {2, 5, 0}},    // no word was looked for in a body
        {"weekly is:unread", {1, 1, 0}},  // the one unread message has its body
        {"after:2025-02-01 weekly", {1, 3, 1}},
        {"", {0, 5, 0}},
    };
    for (const auto& c : cases) {
        auto got = free_text_coverage(*index, c.query, en);
        ASSERT_TRUE(got) << c.query;
        EXPECT_EQ(*got, c.coverage)
            << c.query << ": " << got->matches << " " << got->searched << " " << got->headers_only;
    }
    SearchFilters f;
    f.query = "weekly";
    f.account_id = s.account[1].to_string();
    auto got = advanced_coverage(*index, f, en);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (SearchCoverage{1, 2, 1}));
}

// A body that arrives later makes its message searched in full; a header-only re-index of it
// keeps the body.
TEST_F(QueryForms, ABodyIndexedLaterCountsAsSearchedInFull) {
    {
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index);
        Email with_body = headers;
        with_body.body_text = "Ten links this week.";
        with_body.body_fetched = true;
        ASSERT_TRUE(index_email(*index, with_body));
        HeaderDocs docs;
        docs.add(headers);
        ASSERT_TRUE(index_header_doc(*index, docs[0]));
        ASSERT_TRUE(commit_search_index(*index));
    }
    auto index = open_index_read_only(s.index_dir);
    ASSERT_TRUE(index);
    auto got = free_text_coverage(*index, "links", SearchOptions{HitOrder::BestFirst, "en"});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (SearchCoverage{1, 5, 0}));
}

TEST(QuickQuery, ReadsWordsPhrasesAndFormsAsData) {
    using F = TextField;
    auto words = [](std::initializer_list<const char*> w) {
        return std::vector<std::string>(w.begin(), w.end());
    };
    const struct {
        const char* text;
        std::vector<TextCriterion> texts;
    } cases[] = {
        {"Yara  Kowalski",
         {{F::Anywhere, words({"yara"}), false, "Yara"},
          {F::Anywhere, words({"kowalski"}), false, "Kowalski"}}},
        {"from:\"Yara K\" to:list@x.org",
         {{F::From, words({"yara", "k"}), true, "Yara K"},
          {F::To, words({"list", "x", "org"}), true, "list@x.org"}}},
        {"from: \"Yara K\"",  // a space after the colon: the phrase stands alone
         {{F::Anywhere, words({"yara", "k"}), true, "Yara K"}}},
        {"re:meeting 10:30",
         {{F::Anywhere, words({"re", "meeting"}), true, "re:meeting"},
          {F::Anywhere, words({"10", "30"}), true, "10:30"}}},
        {"CC:ann has:pdf",
         {{F::Cc, words({"ann"}), false, "ann"},
          {F::Anywhere, words({"has", "pdf"}), true, "has:pdf"}}},
        {"subject:", {}},
        {":x", {{F::Anywhere, words({"x"}), false, ":x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_quick_query(c.text).texts, c.texts) << c.text;

    const QuickQuery forms = read_quick_query(
        "has:Attachments IS:UNREAD is:starred after:2025-01-01 after:2025-02-01 "
        "before:2025-03-31 before:2025-03-01 before:someday");
    EXPECT_TRUE(forms.texts.empty());
    EXPECT_TRUE(forms.has_attachment && forms.is_unread && forms.is_starred);
    EXPECT_EQ(forms.after, fixtures::at("2025-02-01T00:00:00Z"));   // the later of two
    EXPECT_EQ(forms.before, fixtures::at("2025-03-01T23:59:59Z"));  // the earlier, to the day's end
    EXPECT_FALSE(forms.searches_bodies());
    EXPECT_TRUE(read_quick_query("").empty());
    EXPECT_TRUE(read_quick_query("before:someday").empty());
    EXPECT_TRUE(read_quick_query("from:x weekly").searches_bodies());
    for (const char* open : {"yara kowa", "from:kowa", "\"kowalski fam", "from:\"Yara K", "a@b.c"})
        EXPECT_TRUE(read_quick_query(open).last_word_open) << open;
    for (const char* closed :
         {"yara ", "\"kowalski\"", "from:\"Yara K\"", "yara is:unread", "yara from:", ""})
        EXPECT_FALSE(read_quick_query(closed).last_word_open) << closed;
}

}  // namespace
}  // namespace wf::search
