// Searching a mailbox a user has, in the window: 3,000 generated messages in the inbox, of which
// the first sync stores the newest 2,000 and fetches the bodies of 50. A word of the subjects of
// old messages, typed into the search box, shows every stored message whose subject has it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "e2e_fixture.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/process.h"
#include "util/strings.h"

namespace wf::e2e {
namespace {

constexpr int kCorpus = 3000;
constexpr std::int64_t kFirstSync = 2000;

class SearchAtScale : public E2eTest {
  protected:
    std::int64_t stored_rows() {
        auto db = storage::open_database(database());
        if (!db) return -1;
        auto stmt = db->prepare("SELECT count(*) FROM emails");
        if (!stmt) return -1;
        auto n = stmt->query_row({}, [](const storage::Row& r) { return r.i64(0); });
        return n ? *n : -1;
    }

    // The stored messages whose subject has `word` (any case) among its words, and how many of
    // them have their bodies stored.
    std::set<std::string> stored_with_subject_word(const std::string& word, std::size_t& bodies) {
        std::set<std::string> out;
        bodies = 0;
        auto db = storage::open_database(database());
        EXPECT_TRUE(db);
        if (!db) return out;
        const auto ids = storage::list_unified_inbox_ids(*db).value();
        for (const Uuid& id : ids) {
            const Email e = storage::get_email_by_id(*db, id).value();
            std::string words = lower_ascii(e.subject);
            for (char& c : words)
                if (c != ' ' && std::ispunct(static_cast<unsigned char>(c))) c = ' ';
            std::istringstream in(words);
            bool has = false;
            for (std::string w; in >> w && !has;) has = w == word;
            if (!has) continue;
            out.insert(e.id.to_string());
            bodies += e.body_fetched ? 1 : 0;
        }
        return out;
    }

    // The number of rows the list says it holds, -1 while it shows none.
    int listed() {
        const std::string n =
            js("const o = document.querySelector('[role=listbox] [role=option]');"
               " return o ? Number(o.getAttribute('aria-setsize')) : -1;");
        return n.empty() ? -1 : std::atoi(n.c_str());
    }
};

TEST_F(SearchAtScale, AWordOfOldSubjectsShowsEveryStoredMessageWhoseSubjectHasIt) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 47));
    add_account();
    start_window();
    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(eventually([&] { return stored_rows() >= kFirstSync; }, 150s))
        << "the first sync stored " << stored_rows() << " rows";
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));

    // A word the generator puts in newsletter subjects alone (never in a body or a name), held by
    // many old messages and by one of the few whose bodies came with the sync: an index that
    // knew only the fetched bodies would answer with that one alone.
    std::string word;
    std::set<std::string> expected;
    for (const char* candidate :
         {"weekly", "digest", "newsletter", "webinar", "invitation", "shipped", "sale"}) {
        std::size_t bodies = 0;
        expected = stored_with_subject_word(candidate, bodies);
        if (expected.size() >= 20 && expected.size() <= 500 && bodies >= 1 &&
            expected.size() - bodies >= 10) {
            word = candidate;
            break;
        }
    }
    ASSERT_FALSE(word.empty()) << "no newsletter word fits in this corpus";
    std::printf("searching for \"%s\": %zu stored messages have it in the subject\n", word.c_str(),
                expected.size());

    // Results come as the user types; the index may still be taking in the first sync, so the
    // word is typed again (at most five times) while the list shows fewer.
    bool all_shown = false;
    for (int attempt = 0; attempt < 5 && !all_shown; ++attempt) {
        ASSERT_TRUE(fill(role("searchbox", "Search mail"), attempt % 2 ? word + " " : word));
        all_shown = eventually([&] { return listed() == static_cast<int>(expected.size()); }, 15s);
    }
    ASSERT_TRUE(all_shown) << "the list shows " << listed() << " of " << expected.size();
    EXPECT_EQ(listed_ids(), expected);
    ASSERT_TRUE(wait_for_text(fmt("{} messages", expected.size())));
    idle(300ms);
    screenshot("search-old-subjects-3000");
}

}  // namespace
}  // namespace wf::e2e
