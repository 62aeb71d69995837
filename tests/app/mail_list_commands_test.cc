// The listing, reading and folder commands through the dispatcher on a private data directory:
// which selection each argument shape chooses, snoozed and shield mail, threads, one message,
// and the folder counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "account_harness.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::app {
namespace {

using wf::testing::CommandHarness;

// Two accounts with an INBOX each, and a second folder of the first account:
//   i1 .. i4 in INBOX A (i3 snoozed until tomorrow, i4 snoozed until a minute ago),
//   n1 (newsletter) and t1 (transactional) in INBOX A, j1 in INBOX B, f1 in Work.
class MailLists : public ::testing::Test {
  protected:
    MailLists() : db_(storage::open_database(core::app_database_path()).value()) {
        for (int i = 0; i < 2; ++i) {
            Account a;
            a.id = Uuid::random_v4();
            a.name = "acct" + std::to_string(i);
            a.email = a.name + "@example.org";
            a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.name, false};
            EXPECT_TRUE(storage::insert_account(db_, a));
            account_[i] = a.id;
            inbox_[i] = folder(a.id, "INBOX", SpecialFolder::Inbox);
        }
        work_ = folder(account_[0], "Work", std::nullopt);
        const Instant now = Instant::now();
        add("i1", inbox_[0], "2026-01-01T10:00:00Z");
        add("i2", inbox_[0], "2026-01-02T10:00:00Z");
        add("i3", inbox_[0], "2026-01-03T10:00:00Z", Instant{now.unix_seconds + 86400, 0});
        add("i4", inbox_[0], "2026-01-04T10:00:00Z", Instant{now.unix_seconds - 60, 0});
        add("n1", inbox_[0], "2026-01-05T10:00:00Z");
        add("t1", inbox_[0], "2026-01-06T10:00:00Z");
        add("j1", inbox_[1], "2026-01-07T10:00:00Z");
        add("f1", work_, "2026-01-08T10:00:00Z");
        EXPECT_TRUE(storage::save_classified_category(db_, id_of("n1"), "x@example.com",
                                                      EmailCategory::Newsletter));
        EXPECT_TRUE(storage::save_classified_category(db_, id_of("t1"), "x@example.com",
                                                      EmailCategory::Transactional));
    }

    Uuid folder(const Uuid& account, const std::string& path, std::optional<SpecialFolder> role) {
        Folder f;
        f.id = Uuid::random_v4();
        f.account_id = account;
        f.name = f.path = path;
        f.special = role;
        EXPECT_TRUE(storage::upsert_folder(db_, f));
        return f.id;
    }

    void add(const std::string& name, const Uuid& folder_id, const char* date,
             std::optional<Instant> snooze = std::nullopt) {
        Email e;
        e.id = Uuid::random_v4();
        e.folder_id = folder_id;
        e.account_id = folder_id == inbox_[1] ? account_[1] : account_[0];
        e.from = Address{std::nullopt, "x@example.com"};
        e.subject = name;
        e.date = parse_rfc3339(date).value();
        e.snooze_until = snooze;
        e.message_id = "<" + name + "@example.com>";
        if (name == "i2") e.in_reply_to = "<i1@example.com>";
        if (name == "i4") e.references = {"<i2@example.com>"};
        e.flags.seen = name == "i1";
        auto r = storage::insert_synced_email(db_, e);
        EXPECT_TRUE(r && *r);
        names_[e.id.to_string()] = name;
        ids_[name] = e.id.to_string();
    }
    std::string id_of(const std::string& name) { return ids_.at(name); }

    // The subjects of an answered list of e-mails (or the names of an id list), in order.
    std::vector<std::string> names(const std::string& command, const std::string& args) {
        auto parsed = nlohmann::json::parse(h_.ok(command, args), nullptr, false);
        std::vector<std::string> out;
        EXPECT_TRUE(parsed.is_array());
        if (!parsed.is_array()) return out;
        for (const auto& e : parsed)
            out.push_back(e.is_string() ? names_[e.get<std::string>()]
                                        : e.at("subject").get<std::string>());
        return out;
    }

    CommandHarness h_;
    storage::Connection db_;
    Uuid account_[2];
    Uuid inbox_[2];
    Uuid work_;
    std::map<std::string, std::string> names_;
    std::map<std::string, std::string> ids_;
};

using Names = std::vector<std::string>;

TEST_F(MailLists, EachArgumentShapeChoosesItsSelection) {
    const std::string a = inbox_[0].to_string(), w = work_.to_string();
    struct Case {
        std::string args;  // without the paging keys
        Names list;        // list_emails, newest first
        Names ids;         // list_email_ids
    };
    const std::vector<Case> cases = {
        // Nothing given: the unified inbox of both accounts, snoozed mail hidden from the list.
        {"", {"j1", "t1", "n1", "i4", "i2", "i1"}, {"j1", "t1", "n1", "i4", "i3", "i2", "i1"}},
        {R"("folderId":")" + w + "\"", {"f1"}, {"f1"}},
        // An empty folderIds: the list falls back to folderId, the id list to the unified inbox.
        {R"("folderId":")" + w + R"(","folderIds":[])",
         {"f1"},
         {"j1", "t1", "n1", "i4", "i3", "i2", "i1"}},
        // Entries that are not UUIDs are dropped; none left is an empty selection, no fallback.
        {R"("folderIds":["nope"])", {}, {}},
        {R"("folderIds":["nope",")" + w + "\"]", {"f1"}, {"f1"}},
        {R"("folderIds":[")" + a + R"(",")" + w + "\"]",
         {"f1", "t1", "n1", "i4", "i2", "i1"},
         {"f1", "t1", "n1", "i4", "i3", "i2", "i1"}},
    };
    for (const Case& c : cases) {
        const std::string sep = c.args.empty() ? "" : ",";
        EXPECT_EQ(names("list_emails", "{" + c.args + sep + R"("pageSize":50,"offset":0})"), c.list)
            << c.args;
        EXPECT_EQ(h_.ok("count_emails", "{" + c.args + "}"), std::to_string(c.list.size()))
            << c.args;
        EXPECT_EQ(names("list_email_ids", "{" + c.args + "}"), c.ids) << c.args;
    }
}

TEST_F(MailLists, PagingOrderAndShield) {
    const std::string a = R"("folderId":")" + inbox_[0].to_string() + "\"";
    EXPECT_EQ(names("list_emails", "{" + a + R"(,"pageSize":2,"offset":1,"sortAsc":true})"),
              (Names{"i2", "i4"}));
    EXPECT_EQ(names("list_emails", "{" + a + R"(,"pageSize":2,"offset":0,"sortAsc":null})"),
              (Names{"t1", "n1"}));
    EXPECT_EQ(names("list_emails", "{" + a + R"(,"pageSize":0,"offset":0})"), Names{});
    EXPECT_EQ(names("list_emails", "{" + a + R"(,"pageSize":5,"offset":99})"), Names{});
    // Newsletter mail goes with the shield on; transactional and uncategorised mail stays.
    EXPECT_EQ(names("list_emails", "{" + a + R"(,"pageSize":9,"offset":0,"excludeShield":true})"),
              (Names{"t1", "i4", "i2", "i1"}));
    EXPECT_EQ(h_.ok("count_emails", "{" + a + R"(,"excludeShield":true})"), "4");
    EXPECT_EQ(h_.ok("count_emails", R"({"excludeShield":true})"), "5");
}

// Select all takes the list's own rows, as many as its count says: snoozed mail and, with the
// shield, newsletters stay out of the selection as they stay out of the list.
TEST_F(MailLists, TheIdsAsListedAreTheListsOwnRows) {
    const std::string a = inbox_[0].to_string(), w = work_.to_string();
    for (const std::string& selection : {std::string(), R"("folderId":")" + a + "\"",
                                         R"("folderIds":[")" + a + R"(",")" + w + "\"]"}) {
        for (const char* shield : {"false", "true"}) {
            const std::string sep = selection.empty() ? "" : ",";
            const std::string args = "{" + selection + sep + R"("excludeShield":)" + shield;
            const Names listed = names("list_emails", args + R"(,"pageSize":99,"offset":0})");
            EXPECT_EQ(names("list_email_ids", args + R"(,"asListed":true})"), listed) << args;
            EXPECT_EQ(h_.ok("count_emails", args + "}"), std::to_string(listed.size())) << args;
        }
    }
    // Without it, every id of the folder, the snoozed i3 and the newsletter n1 too.
    EXPECT_EQ(names("list_email_ids", R"({"folderId":")" + a + R"(","excludeShield":true})"),
              (Names{"t1", "n1", "i4", "i3", "i2", "i1"}));
}

TEST_F(MailLists, BadArgumentsAreRejectedWithTheDecodingTexts) {
    for (const std::string& args :
         {std::string(R"({"folderId":"abc","pageSize":1,"offset":0})"),
          std::string(R"({"offset":0})"), std::string(R"({"pageSize":-1,"offset":0})"),
          std::string(R"({"pageSize":1,"offset":0,"sortAsc":"yes"})")}) {
        const std::string text = h_.rejected("list_emails", args);
        EXPECT_TRUE(text.starts_with("invalid args `")) << args << " -> " << text;
    }
    EXPECT_TRUE(
        h_.rejected("get_email", R"({"emailId":"x"})").starts_with("invalid args `emailId`"));
    EXPECT_TRUE(h_.rejected("list_thread", "{}").starts_with("invalid args `messageIds`"));
}

TEST_F(MailLists, ThreadsAndSingleMessages) {
    // i1 <- i2 (In-Reply-To) <- i4 (References), found from any member, brackets or not.
    EXPECT_EQ(names("list_thread", R"({"messageIds":["i1@example.com"]})"),
              (Names{"i1", "i2", "i4"}));
    EXPECT_EQ(h_.ok("thread_count", R"({"messageIds":["<i4@example.com>"]})"), "3");
    EXPECT_EQ(names("list_thread", R"({"messageIds":[]})"), Names{});
    EXPECT_EQ(h_.ok("thread_count", R"({"messageIds":["<none@x>"]})"), "0");

    auto one = nlohmann::json::parse(h_.ok("get_email", R"({"emailId":")" + id_of("i1") + "\"}"));
    EXPECT_EQ(one.at("subject"), "i1");
    EXPECT_EQ(one.at("flags").at("seen"), true);
    EXPECT_EQ(h_.rejected("get_email", R"({"emailId":")" + Uuid::random_v4().to_string() + "\"}"),
              "not found");
}

TEST_F(MailLists, FolderListsAndTheUnreadRecount) {
    // The stored counters as they are: with the shield off an inbox counts all its unread mail
    // (with it on, what its list shows: TriageCommands.TheInboxCountsWhatItsListShows).
    AppSettings settings = load_settings_json(core::data_dir_path());
    settings.inbox_shield_enabled = false;
    ASSERT_TRUE(save_settings_json(core::data_dir_path(), settings));
    // A stale counter, and a message whose flags hold no seen entry at all.
    EXPECT_TRUE(
        storage::execute(db_, "UPDATE folders SET unread_count = 40 WHERE id = ?1", {inbox_[0]}));
    EXPECT_TRUE(
        storage::execute(db_, "UPDATE emails SET flags = '{}' WHERE id = ?1", {id_of("f1")}));
    EXPECT_TRUE(storage::execute(db_,
                                 "UPDATE folders SET unread_count = 0, total_count = 17 WHERE "
                                 "account_id = ?1 AND path = 'Work'",
                                 {account_[0]}));

    auto listed = nlohmann::json::parse(
        h_.ok("list_folders", R"({"accountId":")" + account_[0].to_string() + "\"}"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("name"), "INBOX");  // byte order: upper case first
    EXPECT_EQ(listed[0].at("unread_count"), 40);
    EXPECT_EQ(h_.ok("list_folders", R"({"accountId":")" + Uuid::random_v4().to_string() + "\"}"),
              "[]");

    auto all = nlohmann::json::parse(h_.ok("refresh_folder_counts"));
    ASSERT_EQ(all.size(), 3u);
    std::map<std::string, std::pair<int, int>> counts;  // folder id -> unread, total
    for (const auto& f : all)
        counts[f.at("id").get<std::string>()] = {f.at("unread_count"), f.at("total_count")};
    EXPECT_EQ(counts[inbox_[0].to_string()].first, 5);            // i1 is the only seen one of six
    EXPECT_EQ(counts[work_.to_string()], std::make_pair(1, 17));  // total left alone
    EXPECT_EQ(counts[inbox_[1].to_string()].first, 1);
    EXPECT_EQ(h_.ok("list_all_folders"), h_.ok("refresh_folder_counts"));
}

}  // namespace
}  // namespace wf::app
