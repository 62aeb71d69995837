// The search answers written straight from the rows against the record searches they stand in
// for (the record path, then the Email writer), on a real database file and index: hits in the
// index's order, stale and unreadable hits, rows in other stored spellings, the advanced
// search's date order and cut, and every fallback to the store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/mail/search_answers.h"
#include "search/index.h"
#include "search/mail_search.h"
#include "search/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "wire/encode/mail.h"

namespace wf::core::mail {
namespace {

class SearchAnswers : public ::testing::Test {
  protected:
    SearchAnswers()
        : paths_{dir_.path() / "search_index", dir_.path() / "mail.db"},
          db_(storage::open_database(paths_.database_path).value()) {
        Account a;
        a.id = account_;
        a.name = a.email = "me@example.org";
        a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.email, false};
        EXPECT_TRUE(storage::insert_account(db_, a));
        for (int i = 0; i < 2; ++i) {
            Folder f;
            f.id = folder_[i];
            f.account_id = account_;
            f.name = f.path = i == 0 ? "INBOX" : "Work";
            EXPECT_TRUE(storage::upsert_folder(db_, f));
        }
    }

    // A message with most members set; `n` makes it distinct.
    Uuid add(int n, const std::string& subject, const char* date, int folder = 0) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_;
        e.folder_id = folder_[folder];
        e.from = Address{"Cleo \"C\" Ñ", "cleo" + std::to_string(n) + "@example.net"};
        e.to = {Address{std::nullopt, "me@example.org"}};
        e.cc = {Address{"tab\there", "t@example.org"}};
        e.subject = subject;
        e.body_text = "line one\nline two\t" + std::to_string(n) + " \xF0\x9F\x98\x80";
        e.body_html = "<p>html " + std::to_string(n) + "</p>";
        e.date = parse_rfc3339(date).value();
        e.attachments = {Attachment{"a.pdf", "application/pdf", 42, "cid1"}};
        e.flags.seen = n % 2 == 0;
        e.flags.starred = n % 3 == 0;
        e.message_id = "<m" + std::to_string(n) + "@example.com>";
        e.references = {"<root@example.com>"};
        e.imap_uid = static_cast<std::uint32_t>(100 + n);
        e.body_fetched = true;
        e.keywords = {"Work"};
        e.snippet = "snippet " + std::to_string(n);
        auto stored = storage::insert_synced_email(db_, e);
        EXPECT_TRUE(stored && *stored);
        emails_.push_back(e);
        return e.id;
    }

    void index_all() {
        auto index = search::open_index_writable(paths_.index_dir);
        ASSERT_TRUE(index) << index.error().display();
        for (const Email& e : emails_) ASSERT_TRUE(search::index_email(*index, e));
        ASSERT_TRUE(search::commit_search_index(*index));
    }

    void change(const std::string& assignment, const Uuid& id) {
        ASSERT_TRUE(
            storage::execute(db_, "UPDATE emails SET " + assignment + " WHERE id = ?1", {id}));
    }

    // Both paths of one search: the JSON answer and the record answer's writing, or the error
    // texts; with the log each wrote (time stamps cut off).
    struct Both {
        std::string fast, slow, fast_log, slow_log;
    };
    template <class Fast, class Slow>
    Both both(Fast&& fast, Slow&& slow) {
        Both b;
        {
            wf::testing::LogCapture log;
            auto r = fast();
            b.fast = r ? *r : "error: " + storage::format_storage_error(r.error());
            b.fast_log = without_times(log.text());
        }
        {
            wf::testing::LogCapture log;
            auto r = slow();
            b.slow = r ? wire::encode(*r) : "error: " + storage::format_storage_error(r.error());
            b.slow_log = without_times(log.text());
        }
        return b;
    }
    Both quick(const std::string& query, std::size_t limit) {
        return both([&] { return search_emails_json(paths_, query, limit); },
                    [&] { return search::search_emails(paths_, query, limit); });
    }
    Both advanced(const nlohmann::json& filters, std::size_t limit) {
        SearchFiltersInput f;
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!filters.contains(key)) return std::nullopt;
            return filters[key].get<std::string>();
        };
        auto flag = [&](const char* key) -> std::optional<bool> {
            if (!filters.contains(key)) return std::nullopt;
            return filters[key].get<bool>();
        };
        f.query = text("query");
        f.from = text("from");
        f.subject = text("subject");
        f.folder_id = text("folderId");
        f.is_unread = flag("isUnread");
        f.sort_asc = flag("sortAsc");
        return both([&] { return search_emails_advanced_json(paths_, f, limit); },
                    [&] { return search::search_emails_advanced(paths_, f, limit); });
    }

    static std::string without_times(const std::string& log) {
        std::string out;
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            const std::size_t space = line.find(' ');
            out += space == std::string::npos ? line : line.substr(space);
            out += '\n';
            at = end + 1;
        }
        return out;
    }

    static std::vector<std::string> subjects(const std::string& answer) {
        std::vector<std::string> out;
        auto parsed = nlohmann::json::parse(answer, nullptr, false);
        if (!parsed.is_array()) return {"not a list: " + answer.substr(0, 80)};
        for (const auto& e : parsed) out.push_back(e.at("subject").get<std::string>());
        return out;
    }

    wf::testing::TempDir dir_;
    search::MailSearchPaths paths_;
    storage::Connection db_;
    Uuid account_ = Uuid::random_v4();
    Uuid folder_[2] = {Uuid::random_v4(), Uuid::random_v4()};
    std::vector<Email> emails_;
};

TEST_F(SearchAnswers, AgreeWithTheRecordSearchesOnEveryPath) {
    add(0, "budget plan", "2024-01-01T10:00:00Z");
    add(1, "budget review", "2024-01-03T10:00:00Z");
    add(2, "budget budget budget", "2024-01-02T10:00:00Z");
    add(3, "budget same day one", "2024-01-04T10:00:00Z");
    add(4, "budget same day two", "2024-01-04T10:00:00Z");
    const Uuid respelled = add(5, "budget respelled", "2024-01-05T10:00:00Z");
    const Uuid unreadable = add(6, "budget unreadable", "2024-01-06T10:00:00Z");
    const Uuid deleted = add(7, "budget deleted", "2024-01-07T10:00:00Z");
    const Uuid mangled = add(8, "budget mangled", "2024-01-08T10:00:00Z", 1);
    add(9, "holiday", "2024-01-09T10:00:00Z", 1);
    index_all();
    // After indexing: stored forms the writer does not write, a row no reader takes, a hit no
    // longer stored, and lenient columns holding other types.
    change(R"(flags = '{ "seen" : true, "starred":false, "answered":false, "draft":false, )"
           R"("deleted":false }', from_address = '{"email":"x@y","name":null}')",
           respelled);
    change("flags = 'x'", unreadable);
    ASSERT_TRUE(storage::delete_email(db_, deleted));
    change("body_text = 'budget ' || char(1, 0x7f), snippet = 7, keywords = NULL", mangled);

    struct Case {
        const char* name;
        Both answers;
        std::optional<std::size_t> count;  // e-mails answered, where the case fixes it
    };
    const Case cases[] = {
        {"index hits, best first, the unreadable and the deleted left out", quick("budget", 50), 7},
        {"index hits cut by the limit", quick("budget", 3), std::nullopt},
        {"no hit left: the store's substring search", quick("deleted", 50), 0},
        {"a word the index lacks: the store's substring search", quick("oliday", 50), 1},
        {"limit 0", quick("budget", 0), 0},
        {"advanced over the index, newest first", advanced({{"query", "budget"}}, 50), 7},
        {"advanced, oldest first, equal dates in hit order",
         advanced({{"query", "budget"}, {"sortAsc", true}}, 50), 7},
        {"advanced, cut after the order", advanced({{"subject", "budget"}}, 2), 2},
        {"advanced in a folder: the store's filters",
         advanced({{"query", "budget"}, {"folderId", folder_[1].to_string()}}, 50), 1},
        {"advanced without free text: the store's filters", advanced({{"isUnread", true}}, 50), 4},
        {"advanced with no hit left: the store's filters", advanced({{"from", "nobody"}}, 50), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answers.fast, c.answers.slow);
        EXPECT_EQ(c.answers.fast_log, c.answers.slow_log);
        if (c.count)
            EXPECT_EQ(subjects(c.answers.fast).size(), *c.count) << c.answers.fast.substr(0, 300);
    }
    // The stale hits are counted alike: the deleted one and the one that does not read.
    EXPECT_NE(cases[5].answers.fast_log.find(
                  "search_emails_advanced: 2 of 9 index hits not found in the database"),
              std::string::npos)
        << cases[5].answers.fast_log;
    const auto oldest = subjects(cases[6].answers.fast);
    ASSERT_EQ(oldest.size(), 7u);
    EXPECT_EQ(oldest[3], "budget same day one");
    EXPECT_EQ(oldest[4], "budget same day two");
}

TEST_F(SearchAnswers, HitsAreReadOneByOneWhenTheirStatementFails) {
    add(0, "budget one", "2024-01-01T10:00:00Z");
    add(1, "budget two", "2024-01-02T10:00:00Z");
    index_all();
    const std::string expected = quick("budget", 50).slow;
    ASSERT_EQ(subjects(expected).size(), 2u);

    // The connection the search borrows stops the first statement it steps: the one that reads
    // every hit. Each hit is then read on its own.
    static int interrupts;
    interrupts = 0;
    const auto once = [](void*) -> int { return interrupts++ == 0 ? 1 : 0; };
    {
        auto lent = storage::borrow_database(paths_.database_path);
        ASSERT_TRUE(lent);
        sqlite3_progress_handler(lent->connection().handle(), 1, once, nullptr);
    }
    auto answer = search_emails_json(paths_, "budget", 50);
    ASSERT_TRUE(answer) << storage::format_storage_error(answer.error());
    EXPECT_EQ(*answer, expected);
    EXPECT_GE(interrupts, 2);
    {
        auto lent = storage::borrow_database(paths_.database_path);
        ASSERT_TRUE(lent);
        sqlite3_progress_handler(lent->connection().handle(), 0, nullptr, nullptr);
    }
}

// The commands' answers carry the list and whether the index may lack changes handed over to it:
// some recorded for a redo (by this program or another), or a rebuild under way.
TEST_F(SearchAnswers, TheCommandsAnswersSayWhenTheIndexMayLackChanges) {
    add(1, "Budget", "2024-03-01T10:00:00Z");
    add(2, "Budget review", "2024-03-02T10:00:00Z");
    index_all();
    SearchFiltersInput filters;
    filters.query = "budget";
    const std::string quick_list = search_emails_json(paths_, "budget", 50).value();
    const std::string advanced_list = search_emails_advanced_json(paths_, filters, 50).value();
    ASSERT_EQ(subjects(quick_list).size(), 2u);

    const auto pending = search::pending_file_of(paths_.index_dir);
    const auto marker = search::rebuild_marker_of(paths_.index_dir);
    const struct {
        const char* state;
        std::function<void()> make;
        bool incomplete;
    } states[] = {
        {"nothing waits", [] {}, false},
        {"a change recorded for a redo",
         [&] { wf::testing::write_file(pending, "email " + Uuid::random_v4().to_string() + "\n"); },
         true},
        {"a rebuild under way",
         [&] {
             std::filesystem::remove(pending);
             wf::testing::write_file(marker, "");
         },
         true},
        {"all taken in", [&] { std::filesystem::remove(marker); }, false},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.state);
        state.make();
        const std::string tail =
            std::string(",\"incomplete\":") + (state.incomplete ? "true" : "false") + "}";
        auto quick = search_emails_answer(paths_, "budget", 50);
        ASSERT_TRUE(quick);
        EXPECT_EQ(*quick, "{\"emails\":" + quick_list + tail);
        auto advanced = search_emails_advanced_answer(paths_, filters, 50);
        ASSERT_TRUE(advanced);
        EXPECT_EQ(*advanced, "{\"emails\":" + advanced_list + tail);
    }
}

}  // namespace
}  // namespace wf::core::mail
