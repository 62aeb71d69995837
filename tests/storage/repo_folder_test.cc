// The folder store: upserts, pruning (with child folders and sync state), lookups, counters.
#include "storage/repo_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "repo_test_data.h"
#include "storage/repo_sync_state.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;
using testing::scalar;

// Drives the folder store against a database that already holds four folders, three of the first
// account and the inbox of the second. Folders go in through upsert_folder or a direct insert, and
// messages go in as bare rows, so the stored counters stay put until update_folder_counts is
// called. Results are mostly read back with plain SQL to see the exact stored text. The last tests
// open a second connection to the same file to watch what a recount does to other users of the
// database.
class FolderTest : public testing::StoreTest {
  protected:
    // Each call makes a new random id, so two calls with one path give two records that compete
    // for the same stored folder. The name is the path, and there is no parent.
    Folder folder(const char* path, std::optional<SpecialFolder> role = std::nullopt,
                  std::uint32_t unread = 0, std::uint32_t total = 0) {
        return Folder{Uuid::random_v4(), account_a(), path, path, role, unread, total, {}};
    }
    // Writes the row directly, so the flags can be text that the email store would not write, such
    // as an empty object. The text is pasted between single quotes and must hold none itself.
    void message_in(const char* folder_id, const char* flags) {
        exec(db(), std::string("INSERT INTO emails (id, account_id, folder_id, from_address, "
                               "to_addresses, date, flags) VALUES ('") +
                       Uuid::random_v4().to_string() + "', '" + kAccountA + "', '" + folder_id +
                       "', '{}', '[]', '2024-01-01T00:00:00+00:00', '" + flags + "')");
    }
    // Gives "unread/total" as stored, for example "3/2", so both counters are compared at once.
    std::string counts(const char* folder_id) {
        return scalar(db(), std::string("SELECT unread_count || '/' || total_count FROM folders "
                                        "WHERE id = '") +
                                folder_id + "'");
    }
};

TEST_F(FolderTest, UpsertKeepsIdAndCountersOfTheFirstInsert) {
    Folder first = folder("Projects", SpecialFolder::Archive, 4, 9);
    ASSERT_TRUE(upsert_folder(db(), first));
    // Same account and path as the first record, but another id, role and counts. The name and the
    // role are taken over; the id stays because messages and child folders refer to it, and the
    // counts 4 and 9 stay too.
    Folder second = folder("Projects", SpecialFolder::Junk, 1, 1);
    second.name = "Projekte";
    ASSERT_TRUE(upsert_folder(db(), second));
    auto stored = get_folder_by_path(db(), account_a(), "Projects");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(*stored);
    EXPECT_EQ((*stored)->id, first.id);
    EXPECT_EQ((*stored)->name, "Projekte");
    EXPECT_EQ((*stored)->special, SpecialFolder::Junk);
    EXPECT_EQ((*stored)->unread_count, 4u);
    EXPECT_EQ((*stored)->total_count, 9u);
    // The role is stored as a JSON string, with the quotation marks as part of the text. The
    // lookup by role depends on this form.
    EXPECT_EQ(scalar(db(), "SELECT special_type FROM folders WHERE path = 'Projects'"), "\"Junk\"");

    // No role clears the stored one.
    ASSERT_TRUE(upsert_folder(db(), folder("Projects")));
    EXPECT_EQ(scalar(db(), "SELECT special_type FROM folders WHERE path = 'Projects'"), "NULL");

    // An id already used for another path is refused.
    Folder clash = folder("Elsewhere");
    // The path is new, so there is no stored folder to update, and the insert meets an id that is
    // already taken.
    clash.id = first.id;
    auto refused = upsert_folder(db(), clash);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_database());
}

TEST_F(FolderTest, UpsertStoresParentAndCounters) {
    Folder child = folder("INBOX/Sub", std::nullopt, 2, 3);
    child.parent_id = inbox_a();
    ASSERT_TRUE(upsert_folder(db(), child));
    auto back = get_folder(db(), child.id);
    ASSERT_TRUE(back);
    // Compares the whole record: on a first insert the parent and both counters are stored as
    // given, unlike on a later upsert of the same path.
    EXPECT_EQ(*back, child);
}

TEST_F(FolderTest, PruneWithEmptyListDeletesNothing) {
    // An empty list is not read as "no folder is left"; taken that way it would delete all three
    // folders of the account together with their messages.
    ASSERT_TRUE(prune_missing_folders(db(), account_a(), {}));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM folders"), 4);
}

TEST_F(FolderTest, PruneDeletesMissingPathsOfTheAccountWithMessagesAndSyncState) {
    message_in(kArchiveA, "{}");
    message_in(kInboxA, "{}");
    ASSERT_TRUE(set_last_uid(db(), account_a(), "Archive", 10));
    ASSERT_TRUE(set_last_uid(db(), account_a(), "INBOX", 20));
    // The second account has sync state for a path of the same name. It must survive, which shows
    // that the clean-up goes by account as well as by path.
    ASSERT_TRUE(set_last_uid(db(), account_b(), "Archive", 30));

    // "inbox" names no stored folder. An extra path in the list does no harm and creates nothing;
    // only Archive is missing from the list and goes.
    const std::vector<std::string> kept = {"INBOX", "Sent", "inbox"};
    ASSERT_TRUE(prune_missing_folders(db(), account_a(), kept));
    EXPECT_EQ(rows(db(), "SELECT account_id || ':' || path FROM folders ORDER BY 1"),
              (std::vector<std::string>{std::string(kAccountA) + ":INBOX",
                                        std::string(kAccountA) + ":Sent",
                                        std::string(kAccountB) + ":INBOX"}));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 1);
    EXPECT_EQ(rows(db(), "SELECT account_id || ':' || folder_path FROM sync_state ORDER BY 1"),
              (std::vector<std::string>{std::string(kAccountA) + ":INBOX",
                                        std::string(kAccountB) + ":Archive"}));

    // Letter case matters: "inbox" does not keep INBOX.
    const std::vector<std::string> lower = {"inbox", "Sent"};
    // Of the two folders left, INBOX no longer has a match in the list and is deleted, so only
    // Sent remains.
    ASSERT_TRUE(prune_missing_folders(db(), account_a(), lower));
    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM folders WHERE account_id = '") +
                              kAccountA + "'"),
              1);
}

// A remaining folder whose parent goes would block the delete on every pass (parent_id has no
// delete action); it becomes a top-level folder instead.
TEST_F(FolderTest, PruneDetachesChildrenOfDeletedFolders) {
    // The child's own path is in the kept list but its parent's is not.
    testing::insert_folder(db(), "4a4a4a4a-0000-4000-8000-00000000004a", kAccountA, "Archive/2023",
                           nullptr, kArchiveA);
    const std::vector<std::string> kept = {"INBOX", "Sent", "Archive/2023"};
    ASSERT_TRUE(prune_missing_folders(db(), account_a(), kept));
    EXPECT_EQ(rows(db(), "SELECT path, parent_id FROM folders WHERE path LIKE 'Archive%'"),
              std::vector<std::string>{"Archive/2023|NULL"});
}

TEST_F(FolderTest, PruneThatFailsChangesNothing) {
    testing::insert_folder(db(), "4a4a4a4a-0000-4000-8000-00000000004a", kAccountA, "Archive/2023",
                           nullptr, kArchiveA);
    // Gives the prune something to change besides the folders, so that the checks below can tell
    // whether the earlier steps were undone.
    ASSERT_TRUE(set_last_uid(db(), account_a(), "Archive", 10));
    // Deleting folders fails (a trigger stands in for any refusal of the last statement).
    exec(
        db(),
        "CREATE TRIGGER no_delete BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'nope'); END");
    const std::vector<std::string> kept = {"INBOX", "Sent", "Archive/2023"};
    auto pruned = prune_missing_folders(db(), account_a(), kept);
    ASSERT_FALSE(pruned);
    EXPECT_EQ(format_storage_error(pruned.error()), "database error: nope");
    // Detaching the child and deleting the sync state belong to the same transaction as the delete
    // that failed, so both are back as they were. The connection must not be left inside that
    // transaction either, or the next write would join it.
    EXPECT_EQ(scalar(db(), "SELECT parent_id FROM folders WHERE path = 'Archive/2023'"), kArchiveA);
    EXPECT_EQ(*get_last_uid(db(), account_a(), "Archive"), 10u);
    EXPECT_FALSE(db().in_transaction());
}

TEST_F(FolderTest, Lookups) {
    // A lookup by id treats a missing folder as an error, while the lookups by path and by role
    // succeed with an empty value.
    auto missing = get_folder(db(), Uuid::random_v4());
    ASSERT_FALSE(missing);
    EXPECT_EQ(format_storage_error(missing.error()), "database error: Query returned no rows");
    EXPECT_FALSE(*get_folder_by_path(db(), account_a(), "Nope"));
    EXPECT_FALSE(*get_folder_by_path(db(), account_a(), "inbox"));

    auto sent = get_folder_by_special_type(db(), account_a(), SpecialFolder::Sent);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(*sent);
    EXPECT_EQ((*sent)->id, sent_a());
    // Without the quotation marks of the JSON form the text does not match, even though every
    // folder now carries the word.
    exec(db(), "UPDATE folders SET special_type = 'Sent'");  // the bare word is no role
    EXPECT_FALSE(*get_folder_by_special_type(db(), account_a(), SpecialFolder::Sent));
}

TEST_F(FolderTest, ListingsOrderByteWiseAndFailOnABadRow) {
    testing::insert_folder(db(), "5a5a5a5a-0000-4000-8000-00000000005a", kAccountA, "archive");
    auto folders = list_account_folders(db(), account_a());
    ASSERT_TRUE(folders);
    std::vector<std::string> names;
    for (const auto& f : *folders) names.push_back(f.name);
    // Capital letters sort before small ones in byte order, so "archive" comes after "Sent" and
    // not beside "Archive".
    EXPECT_EQ(names, (std::vector<std::string>{"Archive", "INBOX", "Sent", "archive"}));
    auto all = load_all_folder_rows(db());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5u);
    EXPECT_EQ(all->back().account_id, account_b());

    // The counter is unsigned in the record, so -1 cannot be mapped. One such row fails the
    // listing of its account and the lookup of that folder, but the other account's listing does
    // not read it and still works.
    exec(db(), std::string("UPDATE folders SET unread_count = -1 WHERE id = '") + kSentA + "'");
    auto failed = list_account_folders(db(), account_a());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_database());
    EXPECT_FALSE(get_folder(db(), sent_a()));
    EXPECT_TRUE(list_account_folders(db(), account_b()));
}

TEST_F(FolderTest, Counters) {
    // Server counts are stored as given, even with more unread than total. For a folder id that
    // has no row, the call succeeds and changes nothing.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::FromServer{inbox_a(), 3, 2}));
    EXPECT_EQ(counts(kInboxA), "3/2");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::FromServer{Uuid::random_v4(), 1, 1}));
    // A change is added to the stored count and the result stops at zero: 3 - 5 gives 0, not -2.
    // The next change starts from that zero, so 0 + 5 is 5, and 5 - 4 is 1.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{inbox_a(), -5}));
    EXPECT_EQ(counts(kInboxA), "0/2");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{inbox_a(), 5}));
    EXPECT_EQ(counts(kInboxA), "5/2");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{inbox_a(), -4}));
    EXPECT_EQ(counts(kInboxA), "1/2");

    // Flags without a "seen" member count as unread. Together with the message marked false that
    // makes 2 unread of 3.
    message_in(kInboxA, "{}");
    message_in(kInboxA,
               R"({"seen":false,"starred":false,"answered":false,"draft":false,"deleted":false})");
    message_in(kInboxA,
               R"({"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})");
    message_in(kArchiveA, R"({"seen":true})");
    // Without the second value only the unread count is written, so the total stays at the 2 the
    // server gave; with it set, the total becomes the 3 rows present.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::Recount{inbox_a()}));
    EXPECT_EQ(counts(kInboxA), "2/2");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::Recount{inbox_a(), true}));
    EXPECT_EQ(counts(kInboxA), "2/3");
    exec(db(), "UPDATE folders SET unread_count = 7");
    // Without a folder id every folder is recounted, again the unread count only. The archive
    // therefore shows "0/0" although it holds one read message.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::Recount{}));
    EXPECT_EQ(counts(kInboxA), "2/3");
    EXPECT_EQ(counts(kArchiveA), "0/0");
    EXPECT_EQ(counts(kInboxB), "0/0");

    // The third value is the change to the total, which follows the same rule as the unread count:
    // 3 + 1 is 4, and 4 - 5 stops at 0.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{inbox_a(), 0, 1}));
    EXPECT_EQ(counts(kInboxA), "2/4");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{Uuid::random_v4(), 0, 1}));
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::RowsChanged{inbox_a(), 0, -5}));
    EXPECT_EQ(counts(kInboxA), "2/0");
}

// The unread recount of a big folder reads every row. A writer that comes meanwhile gets in
// at once (no write lock held while counting), and its change is in the count stored: for one
// folder and for every folder.
TEST_F(FolderTest, RecountLetsAWriterInMidCountAndCountsItsChange) {
    // One transaction around the 320 inserts saves a commit for each of them.
    exec(db(), "BEGIN");
    // The writer below picks its rows by comparing this flags text as it stands, so the two
    // spellings must stay the same.
    for (int i = 0; i < 300; ++i) message_in(kInboxA, R"({"seen":false})");
    for (int i = 0; i < 20; ++i) message_in(kArchiveA, R"({"seen":false})");
    exec(db(), "COMMIT");
    auto other = Connection::open(dir_.path() / "wrenfold.db");
    ASSERT_TRUE(other);
    exec(*other, "PRAGMA busy_timeout=0");  // a held lock is refused at once, not waited for
    // Carries the second connection into the C callback, which cannot capture variables. A result
    // of -1 means that the write was not tried.
    struct Writer {
        sqlite3* db;
        int calls = 0;
        int result = -1;
    };
    const struct {
        const char* name;
        std::function<Result<void, StorageError>()> recount;
    } recounts[] = {
        {"one folder",
         [&] { return update_folder_counts(db(), folder_counts::Recount{inbox_a()}); }},
        {"every folder", [&] { return update_folder_counts(db(), folder_counts::Recount{}); }},
    };
    // Adds up over both rounds, since messages read in the first stay read in the second: the
    // inbox must show 290 and then 280.
    int read = 0;
    for (const auto& r : recounts) {
        SCOPED_TRACE(r.name);
        Writer writer{other->handle()};
        // Called every 1,000 instructions of the counting connection: the first call is inside
        // the first count. Ten more of the inbox are read.
        sqlite3_progress_handler(
            db().handle(), 1000,
            [](void* p) {
                auto* w = static_cast<Writer*>(p);
                // Writes on the first call only; later calls just count. It uses the other
                // connection, because a progress handler must not work on the connection that is
                // calling it.
                if (w->calls++ == 0)
                    w->result = sqlite3_exec(
                        w->db,
                        "UPDATE emails SET flags = '{\"seen\":true}' WHERE rowid IN (SELECT rowid "
                        "FROM emails WHERE flags = '{\"seen\":false}' AND folder_id = "
                        "'1a1a1a1a-0000-4000-8000-00000000001a' LIMIT 10)",
                        nullptr, nullptr, nullptr);
                // Any other value would make SQLite interrupt the count.
                return 0;
            },
            &writer);
        const auto recounted = r.recount();
        // The handler points at a local variable of this round, so it has to be removed before
        // that goes out of scope and before the queries below run on the same connection.
        sqlite3_progress_handler(db().handle(), 0, nullptr, nullptr);
        ASSERT_TRUE(recounted);
        read += 10;
        EXPECT_GE(writer.calls, 1);
        EXPECT_EQ(writer.result, SQLITE_OK) << sqlite3_errmsg(writer.db);
        EXPECT_EQ(counts(kInboxA), std::to_string(300 - read) + "/0");
    }
    EXPECT_EQ(counts(kArchiveA), "20/0");
}

// A background pass sets and recounts every folder's counts, and most passes change nothing:
// then nothing is committed (another connection sees no new version of the file, so its cached
// pages stay good and no commit waits for the disk); a count that is wrong is still written.
TEST_F(FolderTest, CountsThatAreRightAlreadyCommitNothing) {
    message_in(kInboxA, R"({"seen":false})");
    message_in(kInboxA, R"({"seen":true})");
    message_in(kArchiveA, R"({"seen":false})");
    // This and the next call bring the counters to their right values, so the calls under test
    // have nothing left to change.
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::Recount{}));
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::FromServer{inbox_a(), 1, 2}));
    auto other = Connection::open(dir_.path() / "wrenfold.db");
    ASSERT_TRUE(other);
    auto version = [&] { return scalar(*other, "PRAGMA data_version"); };
    const struct {
        const char* name;
        std::function<Result<void, StorageError>()> call;
    } unchanged[] = {
        {"counts set again",
         [&] {
             return update_folder_counts(db(), folder_counts::FromServer{inbox_a(), 1, 2});
         }},
        {"one folder recounted",
         [&] { return update_folder_counts(db(), folder_counts::Recount{inbox_a()}); }},
        {"every folder recounted",
         [&] { return update_folder_counts(db(), folder_counts::Recount{}); }},
    };
    for (const auto& u : unchanged) {
        SCOPED_TRACE(u.name);
        const std::string before = version();
        ASSERT_TRUE(u.call());
        EXPECT_EQ(version(), before);
    }
    EXPECT_EQ(counts(kInboxA), "1/2");
    EXPECT_EQ(counts(kArchiveA), "1/0");

    // Spoils one counter from outside. The recount must compare with what is stored now, not with
    // what it wrote last, and put 1 back.
    exec(*other, "UPDATE folders SET unread_count = 9 WHERE id = '" + std::string(kArchiveA) + "'");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::Recount{}));
    EXPECT_EQ(counts(kArchiveA), "1/0");
    EXPECT_EQ(counts(kInboxA), "1/2");
    ASSERT_TRUE(update_folder_counts(db(), folder_counts::FromServer{inbox_a(), 0, 3}));
    EXPECT_EQ(counts(kInboxA), "0/3");
}

}  // namespace
}  // namespace wf::storage
