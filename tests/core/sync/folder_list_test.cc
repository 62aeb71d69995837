// Folder roles, the stored folder list and the order and choice of folders for a cycle.
#include "core/sync/folder_list.h"

#include <gtest/gtest.h>

#include <functional>

#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

using SF = SpecialFolder;

TEST(FolderRoles, NamesAndPathsInSeveralLanguages) {
    struct Case {
        const char* text;
        std::optional<SpecialFolder> role;
    };
    const Case cases[] = {
        {"INBOX", SF::Inbox},
        {"[Gmail]/Sent Mail", SF::Sent},
        {"PAPIERKORB", SF::Trash},
        {"Entwürfe", SF::Drafts},
        {"ENTWÜRFE", SF::Drafts},  // full Unicode lower-casing, not ASCII only
        {"Oznaczone gwiazdką", SF::Starred},
        {"[Gmail]/Ważne", SF::Important},
        {"Bulk Mail", SF::Junk},
        {"Archived", SF::Archive},
        {"Zurückgestellt", SF::Snoozed},
        {" Papierkorb", std::nullopt},  // exact: no trimming
        {"INBOX.Sent", std::nullopt},   // no part of a path matches
        {"Archives/2023", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(special_folder_from_name(c.text), c.role) << c.text;

    imap::ListedFolder listed{"Spam", "Spam", false, SF::Trash, '/'};
    EXPECT_EQ(role_of(listed), SF::Trash);  // the attribute comes first
    listed = {"INBOX.Sent", "Sent", false, std::nullopt, '.'};
    EXPECT_EQ(role_of(listed), SF::Sent);  // then the path, then the display name
}

Folder folder(const char* name, std::optional<SpecialFolder> role) {
    Folder f;
    f.id = Uuid::random_v4();
    f.name = name;
    f.path = name;
    f.special = role;
    return f;
}

std::vector<std::string> names(const std::vector<Folder>& folders) {
    std::vector<std::string> out;
    for (const Folder& f : folders) out.push_back(f.name);
    return out;
}

TEST(FolderOrder, PriorityThenNameAndTheCycleChoosesTheGroups) {
    // As the store returns them: by name, byte order.
    const std::vector<Folder> stored = {
        folder("Archive", SF::Archive),     folder("Bulk", SF::Junk),
        folder("Deleted", SF::Trash),       folder("Drafts", SF::Drafts),
        folder("INBOX", SF::Inbox),         folder("Sent", SF::Sent),
        folder("Snoozed", SF::Snoozed),     folder("Starred", SF::Starred),
        folder("Zeta", std::nullopt),       folder("alpha", std::nullopt),
        folder("Important", SF::Important),
    };
    struct Case {
        std::uint32_t cycle;
        std::uint32_t normal;
        std::uint32_t low;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all = {"INBOX",   "Starred", "Important", "Sent",
                                          "Drafts",  "Archive", "Bulk",      "Deleted",
                                          "Snoozed", "Zeta",    "alpha"};
    const std::vector<std::string> always = {"INBOX", "Starred", "Important", "Sent", "Drafts"};
    std::vector<std::string> with_normal = always;
    for (const char* n : {"Snoozed", "Zeta", "alpha"}) with_normal.push_back(n);
    const Case cases[] = {
        {0, 3, 6, all},
        {1, 3, 6, always},
        {4, 3, 6, always},
        {3, 3, 6, with_normal},
        {6, 3, 6, all},
        {5, 1, 6, with_normal},
        // A frequency of 0 counts as 1 instead of dividing by zero.
        {7, 0, 0, all},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(choose_folders_for_cycle(stored, c.cycle, c.normal, c.low)), c.expected)
            << "cycle " << c.cycle;
}

class StoredFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(storage::open_database(dir_.path() / "wrenfold.db").value());
        Account a;
        a.id = account_;
        a.name = "A";
        a.email = "a@example.org";
        a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "a", false};
        ASSERT_TRUE(storage::insert_account(*db_, a));
    }
    std::vector<Folder> stored() { return storage::list_account_folders(*db_, account_).value(); }

    testing::TempDir dir_;
    std::optional<storage::Connection> db_;
    Uuid account_ = Uuid::random_v4();
};

TEST_F(StoredFolders, SaveKeepsIdsPrunesAndNeverEmptiesTheAccountOnAnEmptyList) {
    using LF = imap::ListedFolder;
    std::vector<LF> first = {{"INBOX", "INBOX", false, std::nullopt, '/'},
                             {"[Gmail]", "[Gmail]", true, std::nullopt, '/'},
                             {"[Gmail]/Sent Mail", "Sent Mail", false, std::nullopt, '/'},
                             {"Old", "Old", false, std::nullopt, '/'},
                             {"Outbox", "Outbox", false, SF::Sent, '/'}};
    auto saved = save_folder_list(*db_, account_, first);
    ASSERT_TRUE(saved);
    ASSERT_EQ(names(*saved), (std::vector<std::string>{"INBOX", "Old", "Outbox", "Sent Mail"}));
    const Uuid inbox_id = saved->front().id;
    ASSERT_TRUE(
        storage::update_folder_counts(*db_, storage::folder_counts::FromServer{inbox_id, 3, 9}));

    // Old is gone on the server; Outbox lost the attribute that made it Sent.
    std::vector<LF> second = {{"INBOX", "INBOX", false, std::nullopt, '/'},
                              {"[Gmail]/Sent Mail", "Sent Mail", false, std::nullopt, '/'},
                              {"Outbox", "Outbox", false, std::nullopt, '/'}};
    auto again = save_folder_list(*db_, account_, second).value();
    ASSERT_EQ(names(again), (std::vector<std::string>{"INBOX", "Outbox", "Sent Mail"}));
    EXPECT_EQ(again[0].id, inbox_id);
    EXPECT_EQ(again[0].total_count, 9u);
    EXPECT_EQ(again[1].special, std::nullopt);
    EXPECT_EQ(again[2].special, SF::Sent);

    // Nothing selectable listed: nothing is deleted.
    std::vector<LF> only_noselect = {{"[Gmail]", "[Gmail]", true, std::nullopt, '/'}};
    EXPECT_EQ(names(save_folder_list(*db_, account_, only_noselect).value()),
              (std::vector<std::string>{"INBOX", "Outbox", "Sent Mail"}));
    EXPECT_EQ(names(save_folder_list(*db_, account_, {}).value()),
              (std::vector<std::string>{"INBOX", "Outbox", "Sent Mail"}));
}

// The paths the program makes are joined as each server joins them: with the delimiter LIST gave
// (kept with the folder list), under the personal namespace's prefix, never with a "/" of ours.
TEST_F(StoredFolders, PathsTheProgramMakesAreJoinedAsTheServerJoinsThem) {
    using LF = imap::ListedFolder;
    struct Layout {
        const char* what;
        std::optional<std::string> prefix;  // none: no pass has told it
        std::vector<LF> listed;
    };
    const Layout dovecot{"Dovecot's Maildir layout",
                         "",
                         {{"INBOX", "INBOX", false, SF::Inbox, '.'},
                          {"Projects", "Projects", false, std::nullopt, '.'},
                          {"Projects.Old", "Old", false, std::nullopt, '.'},
                          {"Plans", "Plans", false, std::nullopt, '.'},
                          {"Entw&APw-rfe", "Entwürfe", false, std::nullopt, '.'}}};
    const Layout courier{"Courier's INBOX. layout",
                         "INBOX.",
                         {{"INBOX", "INBOX", false, SF::Inbox, '.'},
                          {"INBOX.Projects", "Projects", false, std::nullopt, '.'},
                          {"INBOX.Projects.Old", "Old", false, std::nullopt, '.'}}};
    const Layout slash{"a slash server, its Archive a level of its own",
                       "",
                       {{"INBOX", "INBOX", false, SF::Inbox, '/'},
                        {"Archive", "Archive", false, SF::Archive, '|'},
                        {"Projects", "Projects", false, std::nullopt, '/'},
                        {"Projects/Old", "Old", false, std::nullopt, '/'}}};
    const Layout flat{"a server without a hierarchy",
                      "",
                      {{"INBOX", "INBOX", false, SF::Inbox, std::nullopt},
                       {"Projects", "Projects", false, std::nullopt, std::nullopt}}};
    using Path = Result<std::string, CoreError>;
    struct Case {
        const Layout* layout;
        std::function<Path(storage::Connection&, const Uuid&)> make;
        std::optional<std::string> path;  // none: refused
        ErrorCategory refused = ErrorCategory::BadInput;
    };
    auto archive = [](int year) {
        return [year](storage::Connection& db, const Uuid& a) -> Path {
            WF_TRY(auto p, archive_year_path(db, a, year));
            if (!p) return Err{CoreError::other("no delimiter known")};
            return *p;
        };
    };
    auto inside = [](const char* parent, const char* name) {
        return [=](storage::Connection& db, const Uuid& a) {
            return subfolder_path(db, a, parent, name);
        };
    };
    auto moved = [](const char* old, std::optional<std::string> name,
                    std::optional<std::string> parent) {
        return [=](storage::Connection& db, const Uuid& a) {
            return moved_folder_path(db, a, old, name, parent);
        };
    };
    auto top = [](const char* name) {
        return [=](storage::Connection& db, const Uuid& a) {
            return top_level_folder_path(db, a, name);
        };
    };
    const Case cases[] = {
        {&dovecot, archive(2026), "Archive.2026"},
        {&dovecot, inside("Projects", "Q3"), "Projects.Q3"},
        {&dovecot, inside("Entw&APw-rfe", "Neu"), "Entwürfe.Neu"},  // plain form
        {&dovecot, inside("Projects", "Q3.2026"), std::nullopt},
        {&dovecot, inside("Nowhere", "Q3"), std::nullopt, ErrorCategory::NotFound},
        {&dovecot, moved("Projects.Old", "Older", std::nullopt), "Projects.Older"},
        {&dovecot, moved("Projects.Old", std::nullopt, "Plans"), "Plans.Old"},
        {&dovecot, moved("Projects.Old", std::nullopt, ""), "Old"},
        {&dovecot, moved("Plans", "Plans 2.0", std::nullopt), std::nullopt},
        {&courier, archive(2026), "INBOX.Archive.2026"},
        {&courier, top("Starred"), "INBOX.Starred"},
        {&courier, inside("INBOX.Projects", "Q3"), "INBOX.Projects.Q3"},
        {&courier, moved("INBOX.Projects.Old", std::nullopt, ""), "INBOX.Old"},
        {&courier, moved("INBOX.Projects.Old", "Older", std::nullopt), "INBOX.Projects.Older"},
        {&slash, archive(2025), "Archive|2025"},
        {&slash, inside("Projects", "Q3"), "Projects/Q3"},
        {&slash, moved("Projects/Old", std::nullopt, "Archive"), "Archive|Old"},
        {&flat, inside("Projects", "Q3"), std::nullopt},
        {&flat, archive(2026), std::nullopt, ErrorCategory::Permanent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout->what);
        ASSERT_TRUE(save_folder_list(*db_, account_, c.layout->listed));
        if (c.layout->prefix) {
            ASSERT_TRUE(storage::set_personal_namespace_prefix(*db_, account_, *c.layout->prefix));
        }
        auto made = c.make(*db_, account_);
        if (c.path) {
            ASSERT_TRUE(made) << made.error().display();
            EXPECT_EQ(*made, *c.path);
        } else {
            ASSERT_FALSE(made) << *made;
            EXPECT_EQ(made.error().category(), c.refused) << made.error().display();
        }
    }
    // The delimiter is kept with each folder, and a list without it (a flat server) clears it.
    ASSERT_TRUE(save_folder_list(*db_, account_, dovecot.listed));
    EXPECT_EQ(stored().front().delimiter, ".");
    ASSERT_TRUE(save_folder_list(*db_, account_, flat.listed));
    for (const Folder& f : stored()) EXPECT_EQ(f.delimiter, std::nullopt) << f.path;
}

// A store not told any delimiter yet (a folder list kept before delimiters were): no archive
// path is made up; the caller reads the list first.
TEST_F(StoredFolders, NoArchivePathWithoutAKnownDelimiter) {
    Folder inbox;
    inbox.id = Uuid::random_v4();
    inbox.account_id = account_;
    inbox.name = inbox.path = "INBOX";
    ASSERT_TRUE(storage::upsert_folder(*db_, inbox));
    auto path = archive_year_path(*db_, account_, 2026);
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, std::nullopt);
}

}  // namespace
}  // namespace wf::core::sync
