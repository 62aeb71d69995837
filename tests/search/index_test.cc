// The index handle over a real index directory: opening and rebuilding, documents, the one
// writer, commits, and both searches.
#include "search/index.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include "search/detail/schema.h"
#include "search/detail/stored_fields.h"
#include "search_fixtures.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "util/strings.h"

namespace wf::search {
namespace {

using testing::at;
using testing::ids_of;
using testing::MailStore;
using testing::sorted;

Result<std::vector<SearchHit>, SearchError> find(const std::filesystem::path& dir,
                                                 std::string_view text, std::size_t limit = 100) {
    auto index = open_index_read_only(dir);
    if (!index) return Err{index.error()};
    return search_free_text(*index, text, limit);
}

std::vector<Uuid> found(const std::filesystem::path& dir, std::string_view text) {
    auto hits = find(dir, text);
    EXPECT_TRUE(hits) << hits.error().display();
    return hits ? ids_of(*hits) : std::vector<Uuid>{};
}

std::vector<Uuid> filtered(const std::filesystem::path& dir, const SearchFilters& f,
                           std::size_t limit = 100) {
    auto index = open_index_read_only(dir);
    EXPECT_TRUE(index) << index.error().display();
    if (!index) return {};
    auto hits = search_advanced(*index, f, limit);
    EXPECT_TRUE(hits) << hits.error().display();
    return hits ? ids_of(*hits) : std::vector<Uuid>{};
}

TEST(SearchIndex, IndexingTwiceLeavesOneDocumentWithTheLaterValues) {
    MailStore s;
    Email e = s.make(0, "first subject", "alpha");
    {
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index);
        ASSERT_TRUE(index_email(*index, e));
        e.subject = "second subject";
        ASSERT_TRUE(index_email(*index, e));  // twice in one batch
        ASSERT_TRUE(commit_search_index(*index));
        EXPECT_EQ(index->document_count(), 1u);
        e.subject = "third subject";
        e.body_text = "omega";
        ASSERT_TRUE(index_email(*index, e));  // again after the commit
        ASSERT_TRUE(commit_search_index(*index));
        EXPECT_EQ(index->document_count(), 1u);
    }
    auto hits = find(s.index_dir, "subject");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].email_id, e.id);
    EXPECT_EQ((*hits)[0].subject, "third subject");
    EXPECT_GT((*hits)[0].score, 0.0f);
    EXPECT_TRUE(found(s.index_dir, "alpha").empty());
    EXPECT_TRUE(found(s.index_dir, "first").empty());
}

TEST(SearchIndex, EachFieldHoldsWhatTheEmailGivesIt) {
    MailStore s;
    Email html = s.make(0, "Plain", "text body");
    html.body_html = "<p>only</p><p>inhtml</p> <b>Hello World</b>";
    Email named = s.make(0, "Other", "x");
    named.from = Address{std::nullopt, "solo.sender@mail.example.net"};
    named.to = {Address{std::string("Ann"), "ann@x.org"}, Address{std::nullopt, "bo@y.org"}};
    named.cc = {Address{std::nullopt, "carbon@copy.org"}};
    testing::index_all(s.index_dir, {html, named});

    const struct {
        const char* query;
        std::vector<Uuid> ids;
    } cases[] = {
        {"inhtml", {html.id}},  // two paragraphs are two words
        {"onlyinhtml", {}},
        {"hello world", {html.id}},
        {"TEXT", {html.id}},
        {"solo.sender@mail.example.net", {named.id}},  // sender name is the address without one
        {"ann", {named.id}},
        {"bo@y.org", {named.id}},
        {"carbon", {named.id}},  // Cc recipients are recipients
        {"anna.nowak@example.com", {html.id}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(s.index_dir, c.query), sorted(c.ids)) << c.query;
}

TEST(SearchIndex, FreeTextWordsMustAllMatchAndQueryTextIsNeverAnError) {
    MailStore s;
    const Email a = s.make(0, "budget review", "numbers");
    const Email b = s.make(0, "lunch", "the REPORT is late");
    const Email c = s.make(0, "unrelated", "nothing here");
    testing::index_all(s.index_dir, {a, b, c});
    EXPECT_EQ(found(s.index_dir, "budget report"), sorted({}));       // no message holds both
    EXPECT_EQ(found(s.index_dir, "budget numbers"), sorted({a.id}));  // subject and body
    EXPECT_EQ(found(s.index_dir, "Budget"), sorted({a.id}));
    EXPECT_EQ(found(s.index_dir, "\"budget review\""), sorted({a.id}));
    EXPECT_EQ(found(s.index_dir, "\"review budget\""), sorted({}));   // a phrase keeps its order
    EXPECT_EQ(found(s.index_dir, "budget -review"), sorted({a.id}));  // no exclusion

    const std::string hostile[] = {"\"",
                                   "(",
                                   ")",
                                   "AND",
                                   "budget AND",
                                   "*",
                                   "budg*",
                                   "-",
                                   "- budget",
                                   "NOT",
                                   "~",
                                   "^2",
                                   ":",
                                   "subject:",
                                   "\\",
                                   "''",
                                   "\"(\"",
                                   std::string(10000, 'a'),
                                   std::string(10000, ' '),
                                   std::string(5000, '(') + "budget"};
    for (const auto& q : hostile) {
        auto hits = find(s.index_dir, q);
        EXPECT_TRUE(hits) << q.substr(0, 40) << ": " << hits.error().display();
    }
    EXPECT_EQ(found(s.index_dir, std::string(5000, '(') + "budget"), sorted({a.id}));
    EXPECT_EQ(found(s.index_dir, "budget AND"), sorted({}));  // "and" is a word to find too
    auto none = find(s.index_dir, "*");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());  // no word: the caller's substring search answers
}

TEST(SearchIndex, LimitAndOrder) {
    MailStore s;
    std::vector<Email> emails;
    for (int i = 0; i < 30; ++i)
        emails.push_back(s.make(0, "common", i < 3 ? "rare rare rare common" : "common"));
    testing::index_all(s.index_dir, emails);
    auto hits = find(s.index_dir, "common", 5);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 5u);
    for (std::size_t i = 1; i < hits->size(); ++i)
        EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
    auto both = find(s.index_dir, "common rare", 5);
    ASSERT_TRUE(both);
    EXPECT_EQ(ids_of(*both), sorted({emails[0].id, emails[1].id, emails[2].id}));
    auto zero = find(s.index_dir, "common", 0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->empty());
}

// The hits keep the match's order, best first, when the best were indexed last: their stored
// fields are read in another order than they are answered in.
TEST(SearchIndex, HitsComeBestFirstWhateverOrderTheyWereIndexedIn) {
    MailStore s;
    std::vector<Email> emails;
    constexpr int kCount = 8;
    for (int i = 0; i < kCount; ++i) {
        // Bodies of the same length, the later ones holding the word more often.
        std::string body;
        for (int w = 0; w < kCount; ++w) body += w <= i ? "rare " : "filler ";
        emails.push_back(s.make(0, "subject " + std::to_string(i), body));
    }
    testing::index_all(s.index_dir, emails);
    for (const std::size_t limit : {std::size_t{kCount}, std::size_t{3}}) {
        auto hits = find(s.index_dir, "rare", limit);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), limit);
        for (std::size_t i = 0; i < hits->size(); ++i) {
            const Email& expected = emails[kCount - 1 - i];
            EXPECT_EQ((*hits)[i].email_id, expected.id) << "rank " << i << " of " << limit;
            EXPECT_EQ((*hits)[i].subject, expected.subject) << "rank " << i;
            if (i) EXPECT_GT((*hits)[i - 1].score, (*hits)[i].score) << "rank " << i;
        }
    }
}

TEST(SearchIndex, AdvancedCriteriaAllMustMatch) {
    MailStore s;
    Email plain = s.make(0, "budget", "one", "2024-03-05T10:00:00Z");
    Email unread = s.make(0, "budget", "two", "2024-03-06T10:00:00Z");
    unread.flags.seen = false;
    Email starred = s.make(1, "meeting", "three", "2024-03-07T10:00:00Z");
    starred.flags.starred = true;
    starred.from = Address{std::string("Chloé Durand"), "chloe@firma.example.pl"};
    Email attached = s.make(1, "meeting", "four", "2024-03-08T10:00:00Z");
    attached.attachments = {Attachment{"a.pdf", "application/pdf", 10, std::nullopt}};
    attached.to = {Address{std::nullopt, "team@example.org"}};
    Email inline_image = s.make(1, "meeting", "five", "2024-03-09T10:00:00Z");
    inline_image.attachments = {Attachment{"l.png", "image/png", 10, std::string("logo")}};
    testing::index_all(s.index_dir, {plain, unread, starred, attached, inline_image});

    const std::string acct1 = s.account[1].to_string();
    std::string upper = acct1;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SearchFilters none;
    const auto with = [](auto change) {
        SearchFilters f;
        change(f);
        return f;
    };
    const struct {
        const char* what;
        SearchFilters filters;
        std::vector<Uuid> ids;
    } cases[] = {
        {"nothing set", none, {plain.id, unread.id, starred.id, attached.id, inline_image.id}},
        {"query", with([](auto& f) { f.query = "budget"; }), {plain.id, unread.id}},
        {"blank query",
         with([](auto& f) { f.query = "   "; }),
         {plain.id, unread.id, starred.id, attached.id, inline_image.id}},
        {"from", with([](auto& f) { f.from = "chloé"; }), {starred.id}},
        {"from address", with([](auto& f) { f.from = "chloe@firma.example.pl"; }), {starred.id}},
        {"blank from matches nothing", with([](auto& f) { f.from = "  "; }), {}},
        {"to", with([](auto& f) { f.to = "team"; }), {attached.id}},
        {"subject",
         with([](auto& f) { f.subject = "meeting"; }),
         {starred.id, attached.id, inline_image.id}},
        {"subject is not body", with([](auto& f) { f.subject = "three"; }), {}},
        {"unread", with([](auto& f) { f.is_unread = true; }), {unread.id}},
        {"unread false",
         with([](auto& f) { f.is_unread = false; }),
         {plain.id, unread.id, starred.id, attached.id, inline_image.id}},
        {"starred", with([](auto& f) { f.is_starred = true; }), {starred.id}},
        {"attachment", with([](auto& f) { f.has_attachment = true; }), {attached.id}},
        {"account",
         with([&](auto& f) { f.account_id = acct1; }),
         {starred.id, attached.id, inline_image.id}},
        {"account in upper case", with([&](auto& f) { f.account_id = upper; }), {}},
        {"same second both ends",
         with([](auto& f) { f.after = f.before = at("2024-03-07T10:00:00Z"); }),
         {starred.id}},
        {"after",
         with([](auto& f) { f.after = at("2024-03-08T10:00:00.900Z"); }),
         {attached.id, inline_image.id}},  // whole seconds
        {"before", with([](auto& f) { f.before = at("2024-03-05T23:59:59Z"); }), {plain.id}},
        {"query and account",
         with([&](auto& f) {
             f.query = "meeting";
             f.account_id = acct1;
             f.is_starred = true;
         }),
         {starred.id}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filtered(s.index_dir, c.filters), sorted(c.ids)) << c.what;
}

TEST(SearchIndex, AdvancedSearchLogsItsSteps) {
    MailStore s;
    testing::index_all(s.index_dir, {s.make(0, "budget", "x")});
    wf::testing::LogCapture logs("wrenfold=debug");
    SearchFilters f;
    f.from = "a\"b";
    f.is_unread = true;
    filtered(s.index_dir, f);
    filtered(s.index_dir, SearchFilters{});
    EXPECT_EQ(logs.count("search_advanced: filters=SearchFilters { query: None, from: "
                         "Some(\"a\\\"b\"), to: None, subject: None, after: None, before: None, "
                         "has_attachment: None, account_id: None, is_unread: Some(true), "
                         "is_starred: None }, limit=100"),
              1u);
    EXPECT_EQ(logs.count("search_advanced: index has 1 documents across 1 segments"), 2u);
    EXPECT_EQ(logs.count("search_advanced: from clause for \"a\\\"b\""), 1u);
    EXPECT_EQ(logs.count("search_advanced: is_unread clause"), 1u);
    EXPECT_EQ(logs.count("search_advanced: built 2 clauses total"), 1u);
    EXPECT_EQ(logs.count("search_advanced: no clauses, using AllQuery"), 1u);
    EXPECT_EQ(logs.count("search_advanced: xapian returned 0 hits"), 1u);
    EXPECT_EQ(logs.count("search_advanced: xapian returned 1 hits"), 1u);
}

// A record as the header step stores it: no body, not fetched.
Email header_only(Email e) {
    e.body_text.reset();
    e.body_html.reset();
    e.body_fetched = false;
    return e;
}

Result<void, SearchError> index_headers(SearchIndex& index, const std::vector<Email>& emails) {
    HeaderDocs docs;
    for (const Email& e : emails) docs.add(e);
    for (std::size_t i = 0; i < docs.size(); ++i) WF_TRY_VOID(index_header_doc(index, docs[i]));
    return {};
}

TEST(SearchIndex, AHeaderDocumentIsFoundByItsHeadersFlagsAndAnnouncedAttachments) {
    MailStore s;
    Email digest = header_only(s.make(0, "Weekly digest 12", ""));
    digest.flags = EmailFlags{.seen = false, .starred = true};
    digest.bodystructure = std::string(kAnnouncedAttachments);
    digest.to = {Address{std::string("Cleo"), "cleo@example.net"}};
    Email notes = header_only(s.make(1, "weekly notes", ""));
    {
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index);
        ASSERT_TRUE(index_headers(*index, {digest, notes}));
        ASSERT_TRUE(commit_search_index(*index));
    }
    const struct {
        SearchFilters filters;
        std::vector<Uuid> ids;
    } cases[] = {
        {{.subject = "weekly"}, {digest.id, notes.id}},
        {{.query = "digest"}, {digest.id}},
        {{.from = "anna.nowak@example.com"}, {digest.id, notes.id}},
        {{.to = "cleo"}, {digest.id}},
        {{.subject = "weekly", .is_unread = true}, {digest.id}},
        {{.subject = "weekly", .is_starred = true}, {digest.id}},
        {{.subject = "weekly", .has_attachment = true}, {digest.id}},
        {{.subject = "weekly", .account_id = s.account[1].to_string()}, {notes.id}},
        {{.subject = "weekly", .after = at("2024-03-05T10:00:01Z")}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filtered(s.index_dir, c.filters), sorted(c.ids)) << debug_form(c.filters);
    auto hits = find(s.index_dir, "weekly");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    for (const SearchHit& h : *hits)
        EXPECT_EQ(h.subject, h.email_id == digest.id ? "Weekly digest 12" : "weekly notes");
}

// The body joins the document of the header step; what comes later without a body keeps it, in
// a later batch as in the same one.
TEST(SearchIndex, ABodyJoinsTheHeaderDocumentAndLaterHeaderOnlyIndexingKeepsIt) {
    for (const bool one_batch : {false, true}) {
        SCOPED_TRACE(one_batch ? "one batch" : "a commit after each step");
        MailStore s;
        Email e = header_only(s.make(0, "ledger quokka", ""));
        e.flags.seen = false;
        e.bodystructure = std::string(kAnnouncedAttachments);
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index);
        auto step = [&](auto&& write) {
            ASSERT_TRUE(write());
            if (!one_batch) ASSERT_TRUE(commit_search_index(*index));
        };
        step([&] { return index_headers(*index, {e}); });

        Email whole = e;
        whole.body_text = "the zebracorn grazes";
        whole.body_html = "<p>striped <b>mane</b></p>";
        whole.body_fetched = true;
        whole.bodystructure.clear();  // as the body writers store it; no attachment in it
        step([&] { return index_email(*index, whole); });

        Email later = header_only(whole);  // a body the store let go, flags changed meanwhile
        later.flags = EmailFlags{.seen = true, .starred = true};
        step([&] { return index_email(*index, later); });
        Email renamed = e;  // the header step's record once more, under another subject
        renamed.subject = "ledger wombat";
        renamed.flags = later.flags;
        renamed.bodystructure.clear();
        step([&] { return index_headers(*index, {renamed}); });
        ASSERT_TRUE(commit_search_index(*index));
        EXPECT_EQ(index->document_count(), 1u);

        const std::vector<Uuid> just_e = {e.id};
        for (const char* word : {"zebracorn", "\"zebracorn grazes\"", "\"striped mane\"", "wombat"})
            EXPECT_EQ(found(s.index_dir, word), just_e) << word;
        EXPECT_TRUE(found(s.index_dir, "quokka").empty());
        EXPECT_EQ(filtered(s.index_dir, {.query = "ledger", .is_starred = true}), just_e);
        EXPECT_TRUE(filtered(s.index_dir, {.query = "ledger", .is_unread = true}).empty());
        EXPECT_TRUE(filtered(s.index_dir, {.query = "ledger", .has_attachment = true}).empty());
    }
}

TEST(SearchIndex, ABodyThatTurnsOutEmptyReplacesAnEarlierOne) {
    MailStore s;
    Email e = s.make(0, "notes", "zebracorn");
    testing::index_all(s.index_dir, {e});
    e.body_text.reset();  // fetched, and nothing in it
    testing::index_all(s.index_dir, {e});
    EXPECT_TRUE(found(s.index_dir, "zebracorn").empty());
    EXPECT_EQ(found(s.index_dir, "notes"), std::vector<Uuid>{e.id});
}

TEST(SearchIndex, FlagUpdatesChangeTheFlagsAlone) {
    MailStore s;
    const Email e = s.make(0, "ledger", "zebracorn grazes");  // seen, not starred
    testing::index_all(s.index_dir, {e});
    const std::vector<Uuid> just_e = {e.id};
    const struct {
        bool unread, starred;
    } states[] = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (const auto& st : states) {
        {
            auto index = open_index_writable(s.index_dir);
            ASSERT_TRUE(index);
            auto set = set_email_flags(*index, {e.id, st.unread, st.starred});
            ASSERT_TRUE(set);
            EXPECT_TRUE(*set);
            ASSERT_TRUE(commit_search_index(*index));
            EXPECT_EQ(index->document_count(), 1u);
        }
        const std::string state = fmt("unread {} starred {}", st.unread, st.starred);
        EXPECT_EQ(filtered(s.index_dir, {.query = "ledger", .is_unread = true}),
                  st.unread ? just_e : std::vector<Uuid>{})
            << state;
        EXPECT_EQ(filtered(s.index_dir, {.query = "ledger", .is_starred = true}),
                  st.starred ? just_e : std::vector<Uuid>{})
            << state;
        EXPECT_EQ(found(s.index_dir, "\"zebracorn grazes\""), just_e) << state;
    }
    auto index = open_index_writable(s.index_dir);
    ASSERT_TRUE(index);
    auto none = set_email_flags(*index, {Uuid::random_v4(), true, true});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto read_only = open_index_read_only(s.index_dir);
    ASSERT_TRUE(read_only);
    EXPECT_FALSE(set_email_flags(*read_only, {e.id, true, true}));
    HeaderDocs docs;
    docs.add(e);
    EXPECT_FALSE(index_header_doc(*read_only, docs[0]));
}

TEST(SearchIndex, ReadOnlyHandlesChangeNothing) {
    MailStore s;
    const Email e = s.make(0, "kept", "x");
    testing::index_all(s.index_dir, {e});
    auto ro = open_index_read_only(s.index_dir);
    ASSERT_TRUE(ro);
    EXPECT_FALSE(ro->writable());
    const Result<void, SearchError> refusals[] = {
        index_email(*ro, s.make(0, "new", "y")), remove_email_from_index(*ro, e.id),
        remove_account_from_index(*ro, s.account[0]), commit_search_index(*ro)};
    for (const auto& r : refusals) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "index error: index opened in read-only mode");
    }
    EXPECT_EQ(found(s.index_dir, "kept"), sorted({e.id}));
    EXPECT_EQ(found(s.index_dir, "new"), sorted({}));
}

TEST(SearchIndex, RemovalsByIdAndByAccount) {
    MailStore s;
    const Email a = s.make(0, "word", "x"), b = s.make(0, "word", "y"), c = s.make(1, "word", "z");
    testing::index_all(s.index_dir, {a, b, c});
    auto index = open_index_writable(s.index_dir);
    ASSERT_TRUE(index);
    ASSERT_TRUE(remove_email_from_index(*index, a.id));
    ASSERT_TRUE(remove_email_from_index(*index, Uuid::random_v4()));  // never indexed
    ASSERT_TRUE(commit_search_index(*index));
    EXPECT_EQ(found(s.index_dir, "word"), sorted({b.id, c.id}));
    ASSERT_TRUE(remove_account_from_index(*index, s.account[0]));
    ASSERT_TRUE(commit_search_index(*index));
    EXPECT_EQ(found(s.index_dir, "word"), sorted({c.id}));
    EXPECT_EQ(index->document_count(), 1u);
}

TEST(SearchIndex, OneWriterAtATime) {
    MailStore s;
    auto first = open_index_writable(s.index_dir);
    ASSERT_TRUE(first);
    auto second = open_index_writable(s.index_dir);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is_writer_locked());
    EXPECT_TRUE(second.error().display().starts_with("xapian error: DatabaseLockError"))
        << second.error().display();
    EXPECT_TRUE(open_index_read_only(s.index_dir));  // readers beside the writer
    first = Err{SearchError::index("dropped")};
    EXPECT_TRUE(open_index_writable(s.index_dir));
}

// A commit that finds the disk full fails with that kind, not only its text, and leaves the index
// as it was committed before; once there is room the same handle's successor commits.
TEST(SearchIndex, ACommitOnAFullDiskFailsAsNoSpace) {
    WF_NEEDS(testing::SmallDisk::missing());
    MailStore s;
    testing::SmallDisk disk(s.dir.path() / "small", 2 << 20);
    const auto dir = disk.path() / "search_index";
    const Email kept = s.make(0, "kept", "x"), late = s.make(0, "late", "x");
    testing::index_all(dir, {kept});
    disk.fill();
    {
        auto index = open_index_writable(dir);
        ASSERT_TRUE(index) << index.error().display();
        ASSERT_TRUE(index_email(*index, late));
        auto committed = commit_search_index(*index);
        ASSERT_FALSE(committed);
        EXPECT_TRUE(committed.error().is_no_space()) << committed.error().display();
        EXPECT_FALSE(committed.error().is_writer_locked());
    }
    EXPECT_EQ(found(dir, "kept"), sorted({kept.id}));
    disk.make_room();
    testing::index_all(dir, {late});
    EXPECT_EQ(found(dir, "late"), sorted({late.id}));
}

TEST(SearchIndex, NothingIsVisibleBeforeTheCommitAndDroppedChangesAreGone) {
    MailStore s;
    const Email kept = s.make(0, "kept", "x"), lost = s.make(0, "lost", "x");
    testing::index_all(s.index_dir, {kept});
    {
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index);
        ASSERT_TRUE(index_email(*index, lost));
        ASSERT_TRUE(remove_email_from_index(*index, kept.id));
        EXPECT_EQ(found(s.index_dir, "lost"), sorted({}));
        auto own = search_free_text(*index, "kept", 10);  // the handle's own reader too
        ASSERT_TRUE(own);
        EXPECT_EQ(ids_of(*own), sorted({kept.id}));
        own = search_free_text(*index, "lost", 10);
        ASSERT_TRUE(own);
        EXPECT_EQ(ids_of(*own), sorted({}));
    }
    EXPECT_EQ(found(s.index_dir, "lost"), sorted({}));
    EXPECT_EQ(found(s.index_dir, "kept"), sorted({kept.id}));
}

TEST(SearchIndex, AHitWhoseStoredIdIsNoUuidIsSkipped) {
    MailStore s;
    const Email good = s.make(0, "shared", "x");
    testing::index_all(s.index_dir, {good});
    {
        Xapian::WritableDatabase db(s.index_dir.string(), Xapian::DB_OPEN);
        const char* foreign[] = {"not-a-uuid", ""};
        for (const char* id : foreign) {
            Xapian::Document d;
            d.add_posting("Sshared", 1);
            d.set_data(detail::encode_stored_fields({id, "foreign", "", 0}));
            db.add_document(d);
        }
        Xapian::Document raw;
        raw.add_posting("Sshared", 1);
        raw.set_data("data of another program");
        db.add_document(raw);
        db.commit();
    }
    auto hits = find(s.index_dir, "shared", 10);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].email_id, good.id);
}

// What an unusable index directory holds, and whether opening it warns.
TEST(SearchIndex, AnUnusableIndexIsEmptiedAndRecreatedWithAWarning) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* warning;
    } cases[] = {
        {"another schema",
         [](const std::filesystem::path& dir) {
             Xapian::WritableDatabase db(dir.string(), Xapian::DB_OPEN);
             db.set_metadata(std::string(detail::kSchemaKey), "0;email_id=Q/id/stored");
             db.commit();
         },
         "Search index schema changed, rebuilding index: schema does not match"},
        {"no schema stamp but documents",
         [](const std::filesystem::path& dir) {
             Xapian::WritableDatabase db(dir.string(), Xapian::DB_OPEN);
             db.set_metadata(std::string(detail::kSchemaKey), "");
             db.commit();
         },
         "Search index schema changed, rebuilding index: schema does not match"},
        {"files of another program",
         [](const std::filesystem::path& dir) {
             std::filesystem::remove_all(dir);
             std::filesystem::create_directories(dir / "sub");
             wf::testing::write_file(dir / "segments_1", "not an index");
         },
         "Search index unreadable, rebuilding index: "},
        {"damaged version file",
         [](const std::filesystem::path& dir) {
             wf::testing::write_file(dir / "iamglass", "garbage garbage garbage");
         },
         "Search index unreadable, rebuilding index: "},
        {"a file where the folder belongs",
         [](const std::filesystem::path& dir) {
             std::filesystem::remove_all(dir);
             wf::testing::write_file(dir, "x");
         },
         "Search index folder is not a folder, rebuilding index: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailStore s;
        const Email e = s.make(0, "old", "x");
        testing::index_all(s.index_dir, {e});
        c.spoil(s.index_dir);
        wf::testing::LogCapture logs;
        auto index = open_index_writable(s.index_dir);
        ASSERT_TRUE(index) << index.error().display();
        EXPECT_TRUE(index->was_rebuilt());
        EXPECT_EQ(index->document_count(), 0u);
        EXPECT_EQ(logs.count(c.warning), 1u) << logs.text();
        ASSERT_TRUE(index_email(*index, e));
        ASSERT_TRUE(commit_search_index(*index));
        index = Err{SearchError::index("closed")};
        EXPECT_EQ(found(s.index_dir, "old"), sorted({e.id}));
        EXPECT_FALSE(open_index_writable(s.index_dir)->was_rebuilt());
    }
}

TEST(SearchIndex, ReadOnlyOpensNeverCreateOrRebuild) {
    MailStore s;
    auto missing = open_index_read_only(s.index_dir);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), SearchError::Kind::Engine);
    EXPECT_FALSE(std::filesystem::exists(s.index_dir));

    testing::index_all(s.index_dir, {s.make(0, "x", "y")});
    {
        Xapian::WritableDatabase db(s.index_dir.string(), Xapian::DB_OPEN);
        db.set_metadata(std::string(detail::kSchemaKey), "0;older");
        db.commit();
    }
    auto other = open_index_read_only(s.index_dir);
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().display().starts_with("index error: schema does not match"));
    EXPECT_EQ(Xapian::Database(s.index_dir.string()).get_doccount(), 1u);  // left as it was
}

TEST(SearchError, DisplayTexts) {
    EXPECT_EQ(SearchError::engine("DatabaseError: x").display(), "xapian error: DatabaseError: x");
    EXPECT_EQ(SearchError::query_parse("bad").display(), "query parse error: bad");
    EXPECT_EQ(SearchError::directory("gone").display(), "directory error: gone");
    EXPECT_EQ(SearchError::index("read-only").display(), "index error: read-only");
    EXPECT_FALSE(SearchError::engine("x").is_writer_locked());
    EXPECT_TRUE(SearchError::writer_locked("x").is_writer_locked());
    EXPECT_FALSE(SearchError::engine("x").is_no_space());
    const SearchError full = SearchError::no_space(SearchError::Kind::Engine, "DatabaseError: x");
    EXPECT_TRUE(full.is_no_space());
    EXPECT_EQ(full.display(), "xapian error: DatabaseError: x");
}

}  // namespace
}  // namespace wf::search
