// The search commands through the dispatcher, on the program's own database and index in a private
// data directory: the rebuild, the quick and the advanced search with their store fallback, query
// texts that must stay data, and account removal taking its documents with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "account_harness.h"
#include "core/paths.h"
#include "core/search_writer.h"
#include "model/account.h"
#include "model/email.h"
#include "search/index.h"
#include "search/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::app {
namespace {

using wf::testing::CommandHarness;
using wf::testing::LogCapture;
using Ids = std::set<std::string>;

class SearchCommands : public ::testing::Test {
  protected:
    SearchCommands() : db_(storage::open_database(core::app_database_path()).value()) {
        for (int i = 0; i < 2; ++i) {
            Account a;
            a.id = Uuid::random_v4();
            a.name = "acct" + std::to_string(i);
            a.email = a.name + "@example.org";
            a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.name, false};
            a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, a.name, false};
            EXPECT_TRUE(storage::insert_account(db_, a));
            account_[i] = a.id;
            Folder f;
            f.id = Uuid::random_v4();
            f.account_id = a.id;
            f.name = f.path = "INBOX";
            f.special = SpecialFolder::Inbox;
            EXPECT_TRUE(storage::upsert_folder(db_, f));
            folder_[i] = f.id;
        }
    }

    std::string add(int a, std::string subject, std::string body, const char* date,
                    bool seen = true, bool starred = false,
                    const std::function<void(Email&)>& change = {}) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_[a];
        e.folder_id = folder_[a];
        e.from = Address{std::string("Anna Nowak"), "anna.nowak@example.com"};
        e.to = {Address{std::string("Ben"), "ben@example.org"}};
        e.subject = std::move(subject);
        e.body_text = std::move(body);
        e.date = parse_rfc3339(date).value();
        e.flags.seen = seen;
        e.flags.starred = starred;
        e.body_fetched = true;
        if (change) change(e);
        auto r = storage::insert_synced_email(db_, e);
        EXPECT_TRUE(r && *r);
        return e.id.to_string();
    }

    // The ids of the e-mails a search command answered, in answer order; the index has taken in
    // every change handed to it.
    std::vector<std::string> ids_in_order(const std::string& command, const std::string& args) {
        const std::string body = h_.ok(command, args);
        std::vector<std::string> ids;
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        EXPECT_TRUE(parsed.is_object() && parsed.contains("emails") &&
                    parsed["emails"].is_array() && parsed.value("incomplete", true) == false)
            << body;
        if (!parsed.is_object() || !parsed.contains("emails") || !parsed["emails"].is_array())
            return ids;
        for (const auto& e : parsed["emails"]) ids.push_back(e.at("id").get<std::string>());
        return ids;
    }
    Ids ids(const std::string& command, const std::string& args) {
        auto v = ids_in_order(command, args);
        return Ids(v.begin(), v.end());
    }
    Ids quick(const std::string& query, int limit = 50) {
        return ids("search_emails", nlohmann::json{{"query", query}, {"limit", limit}}.dump());
    }
    std::string advanced_args(nlohmann::json filters, int limit = 50) {
        return nlohmann::json{{"filters", std::move(filters)}, {"limit", limit}}.dump();
    }

    std::uint64_t index_documents() {
        EXPECT_TRUE(core::search_writer()->flush(std::chrono::seconds(10)));
        auto index = search::open_index_read_only(core::search_index_dir());
        EXPECT_TRUE(index) << index.error().display();
        return index ? index->document_count() : 0;
    }

    // The writer of this test's index goes before its folder does.
    ~SearchCommands() override { search::stop_shared_index_writer(); }

    CommandHarness h_;  // first: it points the data directory at a private folder
    storage::Connection db_;
    Uuid account_[2];
    Uuid folder_[2];
};

TEST_F(SearchCommands, ReindexCountsEveryStoredEmailAndTheQuickSearchFindsThem) {
    EXPECT_EQ(h_.ok("reindex_search"), "0");  // an empty store gives an empty index
    EXPECT_EQ(index_documents(), 0u);

    const std::string budget = add(0, "Quarterly budget", "numbers inside", "2024-03-01T10:00:00Z");
    const std::string picnic = add(0, "Picnic", "bring the budget sheet", "2024-03-02T10:00:00Z");
    const std::string other = add(1, "Holiday", "beach photos", "2024-03-03T10:00:00Z");
    EXPECT_EQ(h_.ok("reindex_search"), "3");
    EXPECT_EQ(index_documents(), 3u);
    EXPECT_EQ(h_.ok("reindex_search"), "3");  // a second rebuild gives the same documents
    EXPECT_EQ(index_documents(), 3u);

    // Subject and body both count; the best match (the subject word) comes first.
    EXPECT_EQ(quick("budget"), (Ids{budget, picnic}));
    EXPECT_EQ(quick("BEACH"), (Ids{other}));
    EXPECT_EQ(quick("anna.nowak@example.com").size(), 3u);  // the sender's address
    EXPECT_EQ(quick("budget", 1).size(), 1u);
    EXPECT_EQ(h_.ok("search_emails", R"({"query":"budget","limit":0})"),
              R"({"emails":[],"incomplete":false})");
}

TEST_F(SearchCommands, QueryTextIsNeverSyntax) {
    const std::string a =
        add(0, "Report AND summary", "see (draft) - \"final\" *", "2024-03-01T10:00:00Z");
    add(0, "Unrelated", "nothing here", "2024-03-02T10:00:00Z");
    ASSERT_EQ(h_.ok("reindex_search"), "2");
    // A text without a word finds nothing in the index; the store's substring search answers it.
    const struct {
        std::string query;
        bool finds_a;
    } cases[] = {
        {"\"", true},
        {"(", true},
        {"AND", true},
        {"*", true},
        {"-", true},
        {"report -summary", true},   // both words must match; no exclusion
        {"subject:report", true},    // a field form
        {"subjects:report", false},  // no such form: the two words must stand together
        {"\"final", true},
        {std::string(10000, 'x'), false},
        {std::string(5000, '(') + "draft", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 40));
        EXPECT_EQ(quick(c.query, 10).count(a), c.finds_a ? 1u : 0u);
        const auto adv = h_.call("search_emails_advanced",
                                 advanced_args({{"query", c.query}, {"from", c.query}}));
        EXPECT_TRUE(adv.ok) << adv.body;
    }
}

TEST_F(SearchCommands, TheStoreAnswersWhenTheIndexCannot) {
    const std::string a = add(0, "Invoice 42", "please pay", "2024-03-01T10:00:00Z");
    const std::string b = add(0, "Other", "nothing", "2024-03-02T10:00:00Z");

    // No index at all: the substring search of the store answers.
    EXPECT_EQ(quick("nvoice"), (Ids{a}));

    // The index knows only `b`'s old text and `b` is gone from the store: the store answers.
    ASSERT_EQ(h_.ok("reindex_search"), "2");
    ASSERT_TRUE(storage::delete_email(db_, Uuid::parse(b).value()));
    EXPECT_EQ(quick("nothing"), Ids{});
    EXPECT_EQ(quick("please"), (Ids{a}));
    EXPECT_EQ(quick("leas"), (Ids{a}));  // no such word in the index; a substring in the store

    // An index folder holding something else: still answered, then rebuilt with a warning.
    search::stop_shared_index_writer();  // it may hold the index open
    std::filesystem::remove_all(core::search_index_dir());
    std::filesystem::create_directories(core::search_index_dir());
    wf::testing::write_file(core::search_index_dir() / "iamglass", "not an index");
    EXPECT_EQ(quick("please"), (Ids{a}));
    LogCapture log;
    core::search_writer()->remove({Uuid::parse(b).value()});
    EXPECT_TRUE(core::search_writer()->flush(std::chrono::seconds(10)));
    EXPECT_EQ(log.count("Search index unreadable, rebuilding index: "), 1u) << log.text();
    EXPECT_EQ(h_.ok("reindex_search"), "1");
    EXPECT_EQ(index_documents(), 1u);
    EXPECT_EQ(quick("please"), (Ids{a}));
}

TEST_F(SearchCommands, AdvancedSearchTakesTheIndexOnlyForFreeTextWithoutFolders) {
    const std::string old_unread =
        add(0, "Budget plan", "draft", "2024-01-01T10:00:00Z", /*seen=*/false);
    const std::string new_starred =
        add(0, "Budget final", "done", "2024-02-01T10:00:00Z", /*seen=*/true, /*starred=*/true);
    const std::string other_account = add(1, "Budget", "theirs", "2024-03-01T10:00:00Z");
    ASSERT_EQ(h_.ok("reindex_search"), "3");

    struct Case {
        const char* name;
        nlohmann::json filters;
        std::vector<std::string> expected;  // in answer order
        const char* path_log;               // the line that tells which path answered
    };
    const std::string acct0 = account_[0].to_string();
    const std::string folder0 = folder_[0].to_string();
    const Case cases[] = {
        {"index, newest first",
         {{"query", "budget"}},
         {other_account, new_starred, old_unread},
         "search_emails_advanced: returning 3 emails to frontend"},
        {"index, oldest first",
         {{"query", "budget"}, {"sortAsc", true}},
         {old_unread, new_starred, other_account},
         "search_emails_advanced: returning 3 emails to frontend"},
        {"index with account and flags",
         {{"subject", "budget"}, {"accountId", acct0}, {"isStarred", true}},
         {new_starred},
         "search_emails_advanced: returning 1 emails to frontend"},
        {"index with a date range that holds one day",
         {{"query", "budget"}, {"after", "2024-02-01"}, {"before", "2024-02-01"}},
         {new_starred},
         "search_emails_advanced: returning 1 emails to frontend"},
        {"a folder sends free text to the store",
         {{"query", "budget"}, {"folderId", folder0}},
         {new_starred, old_unread},
         "search: using SQL (free_text=true, folder_filter=true)"},
        {"an empty folder list is a folder filter",
         {{"query", "budget"}, {"folderIds", nlohmann::json::array()}},
         {other_account, new_starred, old_unread},
         "search: using SQL (free_text=true, folder_filter=true)"},
        {"flags alone go to the store",
         {{"isUnread", true}},
         {old_unread},
         "search: using SQL (free_text=false, folder_filter=false)"},
        {"false flags restrict nothing",
         {{"isUnread", false}, {"accountId", acct0}},
         {new_starred, old_unread},
         "search: using SQL (free_text=false, folder_filter=false)"},
        {"blanks are no free text",
         {{"query", "   "}},
         {},
         "search: using SQL (free_text=false, folder_filter=false)"},
        {"an unusable date bound is ignored",
         {{"query", "budget"}, {"after", "last tuesday"}},
         {other_account, new_starred, old_unread},
         "search_emails_advanced: returning 3 emails to frontend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(ids_in_order("search_emails_advanced", advanced_args(c.filters)), c.expected);
        EXPECT_EQ(log.count(c.path_log), 1u) << log.text();
    }
    EXPECT_EQ(h_.ok("search_emails_advanced", advanced_args({{"query", "budget"}}, 0)),
              R"({"emails":[],"incomplete":false})");
    EXPECT_EQ(ids_in_order("search_emails_advanced", advanced_args({{"query", "budget"}}, 1)),
              std::vector<std::string>{other_account});
}

TEST_F(SearchCommands, ArgumentsAreCheckedBeforeTheHandlerRuns) {
    const struct {
        const char* command;
        const char* args;
        const char* text;
    } cases[] = {
        {"search_emails", R"({"query":"x","limit":-1})",
         "invalid args `limit` for command `search_emails`: "},
        {"search_emails", R"({"limit":5})", "invalid args `query` for command `search_emails`: "},
        {"search_emails_advanced", R"({"filters":{"isUnread":"yes"},"limit":5})",
         "invalid args `filters` for command `search_emails_advanced`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_TRUE(h_.rejected(c.command, c.args).starts_with(c.text));
    }
}

// The quick search's words, phrases and forms, answered newest first by the index and, with the
// same criteria as substrings, by the store when there is no index.
TEST_F(SearchCommands, AQuickSearchFindsMessagesHoldingEveryWordNewestFirst) {
    const auto from = [](const char* name, const char* email) {
        return [=](Email& e) { e.from = Address{std::string(name), email}; };
    };
    const std::string yara_k = add(0, "Budget draft", "numbers", "2025-01-10T09:00:00Z", true,
                                   false, from("Yara Kowalski", "yara.k@example.pl"));
    const std::string jonas_k = add(0, "Budget final", "ask Yara", "2025-03-02T09:00:00Z", true,
                                    false, from("Jonas Kowalski", "jonas@example.pl"));
    const std::string yara_n = add(1, "Kowalski photos", "trip", "2025-06-20T09:00:00Z", false,
                                   true, from("Yara Novak", "yara@novak.example.cz"));
    const std::string list =
        add(0, "Weekly patches", "notes", "2024-12-30T09:00:00Z", true, false, [](Email& e) {
            e.cc = {Address{std::nullopt, "dev-list@lists.example.org"}};
        });
    const struct {
        const char* query;
        std::vector<std::string> newest_first;
    } cases[] = {
        {"yara kowalski", {yara_n, jonas_k, yara_k}},
        {"from:yara from:kowalski", {yara_k}},
        {"from:\"Yara Kowalski\"", {yara_k}},
        {"budget yara", {jonas_k, yara_k}},
        {"to:dev-list@lists.example.org", {list}},
        {"subject:budget", {jonas_k, yara_k}},
        {"is:unread", {yara_n}},
        {"is:starred kowalski", {yara_n}},
        {"after:2025-03-02 kowalski", {yara_n, jonas_k}},
        {"before:2025-01-10 budget", {yara_k}},
    };
    const auto in_order = [&](const std::string& query) {
        return ids_in_order("search_emails",
                            nlohmann::json{{"query", query}, {"limit", 50}}.dump());
    };
    for (const auto& c : cases) EXPECT_EQ(in_order(c.query), c.newest_first) << c.query;
    // The newest of them when the limit cuts.
    EXPECT_EQ(ids_in_order("search_emails", R"({"query":"kowalski","limit":2})"),
              (std::vector<std::string>{yara_n, jonas_k}));

    ASSERT_EQ(h_.ok("reindex_search"), "4");
    for (const auto& c : cases) EXPECT_EQ(in_order(c.query), c.newest_first) << c.query;
    // Word forms of the interface's language (English unless the settings say otherwise): no
    // substring of the stored texts holds "patched".
    EXPECT_EQ(in_order("patched"), std::vector<std::string>{list});

    // The advanced sender filter means every word too, and the recipients include Cc, from the
    // index and from the store alike (a folder sends it there).
    for (const bool store : {false, true}) {
        nlohmann::json by_sender{{"from", "Yara Kowalski"}};
        nlohmann::json by_list{{"to", "dev-list@lists.example.org"}};
        if (store) {
            by_sender["folderIds"] = {folder_[0].to_string(), folder_[1].to_string()};
            by_list["folderIds"] = by_sender["folderIds"];
        }
        EXPECT_EQ(ids_in_order("search_emails_advanced", advanced_args(by_sender)),
                  std::vector<std::string>{yara_k})
            << store;
        EXPECT_EQ(ids_in_order("search_emails_advanced", advanced_args(by_list)),
                  std::vector<std::string>{list})
            << store;
    }
}

// How many messages a search covered, and how many of them by their headers alone (a body not
// yet downloaded); null where the index does not answer.
TEST_F(SearchCommands, SearchCoverageSaysHowManyMessagesWereSearchedByTheirHeadersOnly) {
    add(0, "Weekly report", "numbers", "2025-01-10T09:00:00Z");
    add(0, "Weekly digest", "", "2025-01-11T09:00:00Z", true, false, [](Email& e) {
        e.body_text.reset();
        e.body_fetched = false;
    });
    add(1, "Lunch", "the weekly menu", "2025-01-12T09:00:00Z", false);
    EXPECT_EQ(h_.ok("search_coverage", R"({"query":"weekly"})"), "null");  // no index yet
    ASSERT_EQ(h_.ok("reindex_search"), "3");
    EXPECT_EQ(h_.ok("search_coverage", R"({"query":"weekly"})"),
              R"({"matches":3,"searched":3,"headers_only":1})");
    EXPECT_EQ(h_.ok("search_coverage", R"({"query":"subject:weekly"})"),
              R"({"matches":2,"searched":3,"headers_only":0})");
    EXPECT_EQ(h_.ok("search_coverage", R"({"query":"weekly is:unread"})"),
              R"({"matches":1,"searched":1,"headers_only":0})");
    EXPECT_EQ(h_.ok("search_coverage",
                    advanced_args({{"query", "weekly"}, {"accountId", account_[0].to_string()}})),
              R"({"matches":2,"searched":2,"headers_only":1})");
    // The store answers searches of folders: the index covered none of it.
    EXPECT_EQ(h_.ok("search_coverage",
                    advanced_args({{"query", "weekly"}, {"folderId", folder_[0].to_string()}})),
              "null");
    EXPECT_FALSE(h_.call("search_coverage", "{}").ok);
}

TEST_F(SearchCommands, DeletingAnAccountRemovesItsDocuments) {
    add(0, "Mine", "alpha", "2024-03-01T10:00:00Z");
    add(0, "Mine too", "alpha", "2024-03-02T10:00:00Z");
    const std::string kept = add(1, "Theirs", "alpha", "2024-03-03T10:00:00Z");
    ASSERT_EQ(h_.ok("reindex_search"), "3");
    ASSERT_EQ(index_documents(), 3u);

    EXPECT_EQ(h_.ok("delete_account", R"({"accountId":")" + account_[0].to_string() + R"("})"),
              "null");
    EXPECT_EQ(index_documents(), 1u);
    EXPECT_EQ(quick("alpha"), (Ids{kept}));
    EXPECT_EQ(h_.ok("reindex_search"), "1");
    EXPECT_EQ(index_documents(), 1u);
}

}  // namespace
}  // namespace wf::app
