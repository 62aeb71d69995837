// Searching a mailbox a user has, in the window: 3,000 generated messages in the inbox, of which
// the first sync stores the newest 2,000 and fetches the bodies of 50. A word of the subjects of
// old messages, typed into the search box, shows every stored message whose subject has it; two
// words typed show the messages that hold both, as the server's own search finds them, newest
// first, with how many were searched by their headers only; Escape, and another folder chosen,
// empty the box.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "e2e_fixture.h"
#include "search/index.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/process.h"
#include "util/strings.h"

namespace wf::e2e {
namespace {

constexpr int kCorpus = 3000;

// A count as the window writes it: 1,950.
std::string format_count(std::size_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}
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

    // The stored INBOX messages by their server UIDs.
    std::map<std::uint32_t, Email> stored_by_uid() {
        std::map<std::uint32_t, Email> out;
        auto db = storage::open_database(database());
        EXPECT_TRUE(db);
        if (!db) return out;
        const auto ids = storage::list_unified_inbox_ids(*db).value();
        for (const Uuid& id : ids) {
            Email e = storage::get_email_by_id(*db, id).value();
            if (e.imap_uid) out.emplace(*e.imap_uid, std::move(e));
        }
        return out;
    }

    // The UIDs `doveadm search` finds in the INBOX for the search keys, from `first_uid` on.
    std::set<std::uint32_t> server_search(std::uint32_t first_uid,
                                          const std::vector<std::string>& keys) {
        std::vector<std::string> args = {
            "search", "-u", kUser, "mailbox", "INBOX", "uid", std::to_string(first_uid) + ":*"};
        args.insert(args.end(), keys.begin(), keys.end());
        const auto found = dovecot().doveadm(args);
        EXPECT_EQ(found.status, 0) << found.err;
        std::set<std::uint32_t> uids;
        std::istringstream lines(found.out);
        for (std::string guid, uid; lines >> guid >> uid;) uids.insert(std::stoul(uid));
        return uids;
    }

    // The generated inbox synced by the window, its first 2,000, and the INBOX shown.
    void sync_inbox_in_window() {
        ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 47));
        add_account();
        start_window();
        ASSERT_TRUE(wait_for(role("button", "Sync now")));
        ASSERT_TRUE(click(role("button", "Sync now")));
        ASSERT_TRUE(eventually([&] { return stored_rows() >= kFirstSync; }, 150s))
            << "the first sync stored " << stored_rows() << " rows";
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(click(folder("INBOX")));
    }

    std::string search_box_value() {
        return js("return document.querySelector('input[type=search]')?.value ?? null;");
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
    ASSERT_NO_FATAL_FAILURE(sync_inbox_in_window());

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
    // Said beside a failure: whether the index had the old messages' headers at all.
    const auto index = search::open_index_read_only(database().parent_path() / "search_index");
    ASSERT_TRUE(all_shown) << "the list shows " << listed() << " of " << expected.size()
                           << "; the index holds "
                           << (index ? std::to_string(index->document_count()) : "no")
                           << " documents";
    // A walk through the list while it still changes reads nothing: walked again.
    std::set<std::string> ids;
    ASSERT_TRUE(eventually([&] { return !(ids = listed_ids()).empty(); }, 15s));
    EXPECT_EQ(ids, expected);
    ASSERT_TRUE(wait_for_text(fmt("{} messages", expected.size())));
    idle(300ms);
    screenshot("search-old-subjects-3000");
}

// Two words typed key by key show the stored messages that hold both of them, the newest first.
// The server's answer is doveadm's `text` search, a substring search of every header and the
// body: the words are a first and a last name of the generated people, which stand only in the
// From, To and Cc headers (as names and in the addresses) and never in a subject or a body (the
// generator's words are made of syllables that cannot spell them), so a substring of the headers
// and a word of the app's fields mean the same there. The first sync keeps the newest 2,000 by
// UID, so the server is asked from the first stored UID on.
TEST_F(SearchAtScale, SeveralWordsShowTheMessagesHoldingAllOfThemNewestFirst) {
    ASSERT_NO_FATAL_FAILURE(sync_inbox_in_window());
    ASSERT_TRUE(resize({1400, 900}));
    // The inbox's rows (the shield's newsletters are elsewhere), to know it when it comes back:
    // read once the list has held its size for a while, since the sync's last steps can still
    // change it a moment after the rows are stored.
    int inbox_rows = -1;
    ASSERT_TRUE(eventually(
        [&] {
            const int before = listed();
            idle(2s);
            return before > 0 && listed() == before && (inbox_rows = before) > 0;
        },
        40s));

    const auto stored = stored_by_uid();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kFirstSync));
    const std::uint32_t first_uid = stored.begin()->first;
    const struct {
        const char* typed;
        std::vector<std::string> server_keys;
    } searches[] = {
        {"yara kowalski", {"text", "yara", "text", "kowalski"}},
        // The forms: the sender's name and a subject word (the generator's subject words are
        // whole words of its list, none a part of another, and none with another form there).
        {"from:kowalski subject:budget", {"from", "kowalski", "subject", "budget"}},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.typed);
        std::set<std::string> expected;
        for (std::uint32_t uid : server_search(first_uid, search.server_keys)) {
            auto e = stored.find(uid);
            ASSERT_NE(e, stored.end()) << "the server's UID " << uid << " is not stored";
            expected.insert(e->second.id.to_string());
        }
        ASSERT_GE(expected.size(), 5u) << "too few messages to tell";
        ASSERT_LE(expected.size(), 200u);
        std::printf("\"%s\": the server finds %zu of the stored messages\n", search.typed,
                    expected.size());

        // Typed as a person types, into the field / gives the focus to. The index may still be
        // taking in the first sync: typed again (at most five times) while the list differs.
        std::vector<std::string> shown;
        bool same = false;
        for (int attempt = 0; attempt < 5 && !same; ++attempt) {
            focus_window();
            press({XK_Escape});
            press({XK_slash});
            ASSERT_TRUE(eventually([&] { return focused(role("searchbox", "Search mail")); }, 5s));
            press({XK_Control_L, XK_a});
            type(search.typed);
            same = eventually(
                [&] {
                    shown = listed_ids_in_order();
                    return std::set<std::string>(shown.begin(), shown.end()) == expected;
                },
                15s);
        }
        ASSERT_TRUE(same) << "the list shows " << shown.size() << " messages, the server finds "
                          << expected.size();
        EXPECT_EQ(shown.size(), expected.size()) << "a message shown twice";
        std::map<std::string, Instant> date_of;
        for (const auto& [uid, e] : stored) date_of[e.id.to_string()] = e.date;
        for (std::size_t i = 1; i < shown.size(); ++i)
            EXPECT_FALSE(date_of[shown[i - 1]] < date_of[shown[i]])
                << "row " << i + 1 << " is newer than the row above it";
        EXPECT_TRUE(wait_for_text(fmt("{} messages", expected.size())));
    }

    // Most of the stored messages came without their text: the head says how many were searched
    // by their headers only (the last search looked for no word in a text, so type one that does).
    std::size_t without_body = 0;
    for (const auto& [uid, e] : stored) without_body += e.body_fetched ? 0 : 1;
    ASSERT_GT(without_body, 0u);
    press({XK_Control_L, XK_a});
    type("yara kowalski");
    EXPECT_TRUE(wait_for_text(fmt("{} of the {} messages were searched by their headers only",
                                  format_count(without_body), format_count(stored.size())),
                              20s));
    for (const WindowSize size : {WindowSize{1400, 900}, WindowSize{1000, 800}}) {
        ASSERT_TRUE(resize(size));
        for (const char* theme : {"light", "dark"}) {
            js(std::string("document.documentElement.dataset.theme = '") + theme +
               "'; return true;");
            idle(300ms);
            screenshot(fmt("search-several-words-{}x{}-{}", size.width, size.height, theme));
        }
    }
    js("document.documentElement.dataset.theme = 'light'; return true;");
    ASSERT_TRUE(resize({1400, 900}));

    // Escape in the field clears the search: the box empties and the inbox comes back.
    ASSERT_TRUE(focused(role("searchbox", "Search mail")));
    press({XK_Escape});
    EXPECT_TRUE(eventually([&] { return search_box_value() == "\"\""; }, 5s))
        << "Escape left " << search_box_value() << " in the box";
    EXPECT_TRUE(eventually([&] { return listed() == inbox_rows; }, 15s))
        << "Escape did not bring the inbox back; the list shows " << listed();

    // Leaving a search by choosing a folder empties the box too.
    press({XK_slash});
    type("weekly");
    ASSERT_TRUE(eventually([&] { return listed() > 0 && listed() < inbox_rows; }, 15s));
    ASSERT_TRUE(pointer_click(folder("INBOX")));
    EXPECT_TRUE(eventually([&] { return search_box_value() == "\"\""; }, 5s))
        << "choosing the inbox left " << search_box_value() << " in the box";
    EXPECT_TRUE(eventually([&] { return listed() == inbox_rows; }, 15s));
}

}  // namespace
}  // namespace wf::e2e
