// Reconciling a folder with the server's UIDs, orphans, attaching UIDs and the other
// synchronisation queries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "repo_test_data.h"
#include "storage/repo_email.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::make_email;
using testing::rows;
using testing::scalar;

class ReconcileTest : public testing::StoreTest {
  protected:
    Email add(std::optional<std::uint32_t> uid, const char* mid = nullptr,
              const Uuid* folder = nullptr, const char* date = "2024-01-01T00:00:00Z") {
        Email e = make_email(account_a(), folder ? *folder : inbox_a(), date, uid,
                             mid ? std::optional<std::string>(mid) : std::nullopt);
        auto r = insert_synced_email(db(), e);
        EXPECT_TRUE(r && *r);
        return e;
    }
    std::vector<std::string> uids_in(const char* folder) {
        return rows(db(), std::string("SELECT quote(imap_uid) FROM emails WHERE folder_id = '") +
                              folder + "' ORDER BY imap_uid");
    }
    std::int64_t temp_tables() { return count(db(), "SELECT COUNT(*) FROM sqlite_temp_master"); }
};

TEST_F(ReconcileTest, RemovesOnlyUidsTheServerNoLongerLists) {
    add(1);
    add(2);
    Email gone = add(3);
    add(std::nullopt);  // a local copy without UID
    const Uuid archive = archive_a();
    add(9, nullptr, &archive);
    const std::vector<std::uint32_t> server = {1, 2, 2, 1};
    auto removed = reconcile_folder_uids(db(), inbox_a(), server);
    ASSERT_TRUE(removed) << format_storage_error(removed.error());
    EXPECT_EQ(*removed, std::vector<Uuid>{gone.id});
    EXPECT_EQ(uids_in(kInboxA), (std::vector<std::string>{"NULL", "1", "2"}));
    EXPECT_EQ(uids_in(kArchiveA), std::vector<std::string>{"9"});
    EXPECT_EQ(temp_tables(), 0);

    // Nothing stale: nothing deleted, settled from the folder's own UIDs without the table.
    testing::SqlTrace trace(db());
    removed = reconcile_folder_uids(db(), inbox_a(), server);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->empty());
    EXPECT_TRUE(trace.matching("DELETE FROM emails").empty());
    EXPECT_TRUE(trace.matching("_valid_uids").empty());
    EXPECT_EQ(temp_tables(), 0);
}

TEST_F(ReconcileTest, EmptyServerListEmptiesTheFolderOfUidRows) {
    Email a = add(1), b = add(2);
    add(std::nullopt);
    const Uuid archive = archive_a();
    add(9, nullptr, &archive);
    auto removed = reconcile_folder_uids(db(), inbox_a(), {});
    ASSERT_TRUE(removed);
    std::vector<Uuid> expected = {a.id, b.id};
    std::vector<Uuid> got = *removed;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(uids_in(kInboxA), std::vector<std::string>{"NULL"});
    EXPECT_EQ(uids_in(kArchiveA), std::vector<std::string>{"9"});
}

// UIDs above what the server's list covered arrived after it was made: they stay, whether the
// list settles the folder at once or names a row to remove.
TEST_F(ReconcileTest, UidsAboveTheCoveredOneStay) {
    add(1);
    Email two = add(2);
    add(50);
    const std::vector<std::uint32_t> all_below = {2, 1};
    auto removed = reconcile_folder_uids(db(), inbox_a(), all_below, 10);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->empty());
    const std::vector<std::uint32_t> without_two = {1};
    removed = reconcile_folder_uids(db(), inbox_a(), without_two, 10);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, std::vector<Uuid>{two.id});
    EXPECT_EQ(uids_in(kInboxA), (std::vector<std::string>{"1", "50"}));
}

// More stale rows than one statement may carry placeholders for.
TEST_F(ReconcileTest, ManyStaleRowsAreDeletedInSeveralStatements) {
    for (std::uint32_t uid = 1; uid <= 25; ++uid) add(uid);
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    const std::vector<std::uint32_t> server = {25};
    auto removed = reconcile_folder_uids(db(), inbox_a(), server);
    ASSERT_TRUE(removed) << format_storage_error(removed.error());
    EXPECT_EQ(removed->size(), 24u);
    EXPECT_EQ(uids_in(kInboxA), std::vector<std::string>{"25"});
}

// When the TEMP table cannot be dropped the rows are gone all the same: the ids are returned
// and the failure is logged.
TEST_F(ReconcileTest, FailedDropStillReturnsTheDeletedIds) {
    Email gone = add(3);
    add(1);
    sqlite3_set_authorizer(
        db().handle(),
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_DROP_TEMP_TABLE ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    testing::LogCapture log;
    const std::vector<std::uint32_t> server = {1};
    auto removed = reconcile_folder_uids(db(), inbox_a(), server);
    sqlite3_set_authorizer(db().handle(), nullptr, nullptr);
    ASSERT_TRUE(removed) << format_storage_error(removed.error());
    EXPECT_EQ(*removed, std::vector<Uuid>{gone.id});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
    EXPECT_NE(lines[0].find("wrenfold_storage::repo_email: reconcile_folder_uids: could not drop "
                            "_valid_uids: database error: not authorized"),
              std::string::npos)
        << lines[0];
    // The next call clears the left-over rows (which name UID 1) before it fills the table.
    Email kept = add(7);
    const std::vector<std::uint32_t> only_seven = {kept.imap_uid.value()};
    removed = reconcile_folder_uids(db(), inbox_a(), only_seven);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 1u);
    EXPECT_EQ(uids_in(kInboxA), std::vector<std::string>{"7"});
    EXPECT_EQ(temp_tables(), 0);
}

TEST_F(ReconcileTest, OrphanGivenAUidAgainSurvivesTheCleanUp) {
    Email back = add(4, "<back@x>");
    Email lost = add(5, "<lost@x>");
    Email recent = add(6, "<recent@x>");
    for (const Email* e : {&back, &lost, &recent}) ASSERT_TRUE(mark_email_orphaned(db(), e->id));
    EXPECT_EQ(rows(db(), "SELECT COUNT(*), COUNT(orphaned_at), COUNT(imap_uid) FROM emails"),
              std::vector<std::string>{"3|3|0"});
    EXPECT_EQ(count(db(),
                    "SELECT COUNT(*) FROM emails WHERE orphaned_at GLOB "
                    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:*'"),
              3);
    exec(db(),
         "UPDATE emails SET orphaned_at = datetime('now', '-8 days') WHERE message_id IN "
         "('<back@x>', '<lost@x>')");
    ASSERT_TRUE(set_email_imap_uid(db(), back.id, 40));
    EXPECT_EQ(scalar(db(), "SELECT orphaned_at FROM emails WHERE message_id = '<back@x>'"), "NULL");

    EXPECT_EQ(*delete_expired_orphaned_emails(db()), 1u);
    EXPECT_EQ(rows(db(), "SELECT message_id FROM emails ORDER BY message_id"),
              (std::vector<std::string>{"<back@x>", "<recent@x>"}));

    // Even a row whose orphan mark was left behind is kept once it has a UID.
    exec(db(), "UPDATE emails SET orphaned_at = datetime('now', '-30 days')");
    EXPECT_EQ(*delete_expired_orphaned_emails(db()), 1u);
    EXPECT_EQ(rows(db(), "SELECT message_id FROM emails"), std::vector<std::string>{"<back@x>"});
}

TEST_F(ReconcileTest, AttachFindsTheUidLessCopyInEitherBracketForm) {
    add(std::nullopt, "<m1@x>");
    add(7, "m2@x");
    const std::string flags =
        R"({"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})";
    EXPECT_TRUE(*attach_uid_by_message_id(db(), inbox_a(), "m1@x", 11, flags));
    EXPECT_EQ(rows(db(), "SELECT imap_uid, flags FROM emails WHERE message_id = '<m1@x>'"),
              std::vector<std::string>{"11|" + flags});
    // A row that has a UID is not touched.
    EXPECT_FALSE(*attach_uid_by_message_id(db(), inbox_a(), "<m2@x>", 12, flags));
    EXPECT_FALSE(*attach_uid_by_message_id(db(), archive_a(), "<m1@x>", 13, flags));
    EXPECT_EQ(uids_in(kInboxA), (std::vector<std::string>{"7", "11"}));
}

// A message without a usable Message-ID must be stored as itself, never take over another
// Message-ID-less row (which would swallow the new mail).
TEST_F(ReconcileTest, AttachWithoutAMessageIdMatchesNothing) {
    add(std::nullopt, "<>");
    add(std::nullopt, "");
    for (const char* mid : {"", "<>", "<<>>", "><"}) {
        SCOPED_TRACE(mid);
        EXPECT_FALSE(*attach_uid_by_message_id(db(), inbox_a(), mid, 30, "{}"));
    }
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails WHERE imap_uid IS NOT NULL"), 0);
}

// Two UID-less copies of one message (<m1> and m1) cannot both take one UID; one of them is
// attached instead of the statement failing on every pass.
TEST_F(ReconcileTest, AttachWithTwoCandidatesAttachesOne) {
    Email first = add(std::nullopt, "<m1@x>");
    Email second = add(std::nullopt, "m1@x");
    ASSERT_TRUE(mark_email_orphaned(db(), first.id));
    EXPECT_TRUE(*attach_uid_by_message_id(db(), inbox_a(), "<<m1@x>>", 20, "{}"));
    EXPECT_EQ(rows(db(),
                   "SELECT message_id, quote(imap_uid), quote(orphaned_at) FROM emails "
                   "ORDER BY rowid"),
              (std::vector<std::string>{"<m1@x>|20|NULL", "m1@x|NULL|NULL"}));
    EXPECT_TRUE(*attach_uid_by_message_id(db(), inbox_a(), "m1@x", 21, "{}"));
    EXPECT_FALSE(*attach_uid_by_message_id(db(), inbox_a(), "m1@x", 22, "{}"));
    (void)second;
}

// The attach finds its candidates through the Message-ID index; whatever stored form it meets,
// it must attach exactly the rows that the trimmed comparison names, no more and no fewer.
TEST_F(ReconcileTest, AttachMatchesExactlyTheRowsThatTrimToTheMessageId) {
    const std::vector<std::string> stored = {
        "m1@x",   "<m1@x>",  "<<m1@x>>",  ">m1@x<",  "<>m1@x><",  "<><m1@x>",    "m1@x>>",
        ">>m1@x", "m1@x<>",  "m1@xy",     "<m1@xy>", "m1@",       "<m1@",        "xm1@x",
        "M1@X",   "",        "<>",        "<",       "m\xc3\xa9", "<m\xc3\xa9>", "m\xc3\xaa",
        "m\xff",  "<m\xff>", "m\xff\xff", "n",       "\xff",      "<\xff>",      "m1@x%",
    };
    const std::vector<std::string> asked = {"m1@x", "<m1@x>", "<<>m1@x", "m\xc3\xa9", "m\xff",
                                            "m",    "<>",     "\xff",    "m1@x%",     "zz"};
    for (const auto& mid : stored) {
        ASSERT_TRUE(execute(db(),
                            "INSERT INTO emails (id, account_id, folder_id, from_address, "
                            "to_addresses, date, message_id) VALUES (?1, ?2, ?3, '{}', '[]', "
                            "'2024-01-01T00:00:00+00:00', ?4)",
                            {Uuid::random_v4(), account_a(), inbox_a(), std::string_view(mid)}));
    }
    // The same forms with a UID in the archive: never attached from another folder or twice.
    exec(db(),
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
         "message_id, imap_uid) SELECT lower(hex(randomblob(16))), account_id, '" +
             std::string(kArchiveA) + "', '{}', '[]', date, message_id, rowid FROM emails");
    for (const auto& arg : asked) {
        SCOPED_TRACE(::testing::PrintToString(arg));
        exec(db(),
             "UPDATE emails SET imap_uid = NULL WHERE folder_id = '" + std::string(kInboxA) + "'");
        std::string norm = arg;
        while (!norm.empty() && (norm.front() == '<' || norm.front() == '>')) norm.erase(0, 1);
        while (!norm.empty() && (norm.back() == '<' || norm.back() == '>')) norm.pop_back();
        auto expected =
            query_row(db(),
                      "SELECT COUNT(*) FROM emails WHERE folder_id = ?1 AND "
                      "TRIM(TRIM(message_id, '<'), '>') = ?2",
                      {inbox_a(), std::string_view(norm)}, [](const Row& r) { return r.i64(0); });
        ASSERT_TRUE(expected);
        if (norm.empty()) *expected = 0;  // no usable Message-ID: the same as no other message
        // One row per call, until none is left.
        std::int64_t attached = 0;
        for (std::uint32_t uid = 1000; uid < 1100; ++uid) {
            auto r = attach_uid_by_message_id(db(), inbox_a(), arg, uid, "{}");
            ASSERT_TRUE(r) << format_storage_error(r.error());
            if (!*r) break;
            ++attached;
        }
        EXPECT_EQ(attached, *expected);
        auto wrong = query_row(
            db(),
            "SELECT COUNT(*) FROM emails WHERE folder_id = ?1 AND imap_uid IS NOT NULL AND "
            "TRIM(TRIM(message_id, '<'), '>') IS NOT ?2",
            {inbox_a(), std::string_view(norm)}, [](const Row& r) { return r.i64(0); });
        ASSERT_TRUE(wrong);
        EXPECT_EQ(*wrong, 0);
    }
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails WHERE folder_id = '" +
                              std::string(kArchiveA) + "' AND imap_uid >= 1000"),
              0);
}

// Run before every new message is stored, the attach must not walk the folder's rows.
TEST_F(ReconcileTest, AttachLooksUpTheMessageIdIndex) {
    exec(db(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date, "
         "message_id, imap_uid) SELECT lower(hex(randomblob(16))), '" +
             std::string(kAccountA) + "', '" + kInboxA +
             "', '{}', '[]', '2024-01-01T00:00:00+00:00', '<m' || i || '@x>', "
             "CASE WHEN i % 10 = 0 THEN NULL ELSE i END FROM n");
    testing::SqlTrace trace(db());
    EXPECT_TRUE(*attach_uid_by_message_id(db(), inbox_a(), "m10@x", 5000, "{}"));
    EXPECT_FALSE(*attach_uid_by_message_id(db(), inbox_a(), "m11@x", 5001, "{}"));
    auto updates = trace.matching("UPDATE emails SET imap_uid");
    ASSERT_EQ(updates.size(), 2u);
    for (const auto& sql : updates) {
        const auto plan = rows(db(), "EXPLAIN QUERY PLAN " + sql);
        std::string text;
        for (const auto& line : plan) text += line + "\n";
        EXPECT_NE(text.find("idx_emails_message_id"), std::string::npos) << text;
        EXPECT_EQ(text.find("SCAN emails"), std::string::npos) << text;
        EXPECT_EQ(text.find("folder_id=?"), std::string::npos) << text;
    }
}

TEST_F(ReconcileTest, UidMapUnsizedAndExistingMessageIds) {
    Email a = add(1, "<a@x>");
    Email b = add(2);
    add(std::nullopt, "<c@x>");
    add(3, "<d@x>");
    ASSERT_TRUE(update_email_size(db(), std::vector<std::pair<Uuid, std::uint64_t>>{{a.id, 10}}));
    exec(db(), "UPDATE emails SET id = 'bad' WHERE imap_uid = 3");  // left out of both lists

    auto map = list_folder_uid_map(db(), inbox_a());
    ASSERT_TRUE(map);
    std::sort(map->begin(), map->end(), [](auto& x, auto& y) { return x.uid < y.uid; });
    EXPECT_EQ(*map,
              (std::vector<UidMapEntry>{{a.id, 1, std::string("<a@x>")}, {b.id, 2, std::nullopt}}));
    auto unsized = list_unsized_uids(db(), inbox_a());
    ASSERT_TRUE(unsized);
    EXPECT_EQ(*unsized, (std::vector<std::pair<Uuid, std::uint32_t>>{{b.id, 2}}));

    testing::SqlTrace trace(db());
    EXPECT_TRUE(find_existing_message_ids(db(), inbox_a(), {})->empty());
    EXPECT_TRUE(trace.statements().empty());
    const std::vector<std::string> asked = {"a@x", "<c@x>", "<zz@x>"};
    EXPECT_EQ(*find_existing_message_ids(db(), inbox_a(), asked), std::set<std::string>{"<c@x>"});
    EXPECT_EQ(trace.statements(),
              std::vector<std::string>{"SELECT message_id FROM emails WHERE folder_id = ?1 AND "
                                       "message_id IN (?2,?3,?4) AND message_id IS NOT NULL"});
}

TEST_F(ReconcileTest, UnthreadedNewestFirstAndThreadIds) {
    Email older = add(1, "<a@x>", nullptr, "2024-01-01T00:00:00Z");
    Email newer = add(2, "<b@x>", nullptr, "2024-02-01T00:00:00Z");
    add(3, nullptr, nullptr, "2024-03-01T00:00:00Z");  // no Message-ID
    const Uuid inbox_b_id = inbox_b();
    Email other =
        make_email(account_b(), inbox_b_id, "2024-01-15T00:00:00Z", 1, std::string("<o@x>"));
    ASSERT_TRUE(*insert_synced_email(db(), other));

    auto list = list_unthreaded_emails(db(), 10);
    ASSERT_TRUE(list);
    std::vector<Uuid> ids;
    for (const auto& e : *list) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{newer.id, other.id, older.id}));
    EXPECT_TRUE(list_unthreaded_emails(db(), 0)->empty());

    ASSERT_TRUE(set_email_thread_id(db(), newer.id, "thread-1"));
    EXPECT_EQ(list_unthreaded_emails(db(), 10)->size(), 2u);
    EXPECT_EQ(get_email_by_id(db(), newer.id)->thread_id, "thread-1");

    const Uuid nobody = Uuid::random_v4();
    EXPECT_TRUE(set_email_thread_id(db(), nobody, "t"));
    EXPECT_TRUE(set_email_imap_uid(db(), nobody, 5));
    EXPECT_TRUE(mark_email_orphaned(db(), nobody));
}

TEST_F(ReconcileTest, AUidAlreadyTakenInTheFolderIsRefused) {
    add(1, "<a@x>");
    Email b = add(2, "<b@x>");
    auto r = set_email_imap_uid(db(), b.id, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
}

TEST_F(ReconcileTest, AFailingStepIsAnErrorNotAShortList) {
    for (std::uint32_t uid = 1; uid <= 30; ++uid) add(uid);
    testing::InterruptAfter interrupt(db(), 200);
    auto map = list_folder_uid_map(db(), inbox_a());
    ASSERT_FALSE(map);
    EXPECT_TRUE(map.error().is_database());
    EXPECT_FALSE(list_unsized_uids(db(), inbox_a()));
}

// A draft's copy landing: the row takes its UID only while it still names that copy; a row a
// folder pass stored from the same copy meanwhile makes way, and the draft is never left without
// its row or with two.
TEST_F(ReconcileTest, ADraftRowTakesTheUidOfTheCopyItNames) {
    struct Case {
        const char* name;
        const char* row_names;  // the draft row's Message-ID; nullptr: no draft row at all
        bool pass_stored_it;    // a folder pass stored the landed copy as a row of its own
        std::optional<std::uint32_t> landed;
        DraftCopyRecord expected;
        std::vector<std::string> uids_after;  // the folder's UIDs afterwards
    };
    const Case cases[] = {
        {"names it", "<c2@x>", false, 12, DraftCopyRecord::Recorded, {"12"}},
        {"names it without brackets", "c2@x", false, 12, DraftCopyRecord::Recorded, {"12"}},
        {"a pass stored it first", "<c2@x>", true, 12, DraftCopyRecord::Recorded, {"12"}},
        {"no UID reported", "<c2@x>", false, std::nullopt, DraftCopyRecord::Recorded, {"NULL"}},
        {"replaced by a later save", "<c3@x>", false, 12, DraftCopyRecord::Superseded, {"5"}},
        {"deleted", nullptr, false, 12, DraftCopyRecord::Gone, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db(), "DELETE FROM emails");
        const Uuid sent = sent_a();
        Email draft =
            make_email(account_a(), sent, "2024-01-01T00:00:00Z", 5,
                       c.row_names ? std::optional<std::string>(c.row_names) : std::nullopt);
        if (c.row_names) ASSERT_TRUE(insert_synced_email(db(), draft));
        // Stored in the other spelling: the same one would clash with the draft's own row.
        if (c.pass_stored_it) add(12, "c2@x", &sent);
        auto recorded = record_draft_copy_uid(db(), draft.id, "<c2@x>", c.landed);
        ASSERT_TRUE(recorded) << format_storage_error(recorded.error());
        EXPECT_EQ(*recorded, c.expected);
        EXPECT_EQ(uids_in(kSentA), c.uids_after);
    }
}

// The rows a pass stored for copies of a draft that were removed go; the draft's own row and
// other messages stay.
TEST_F(ReconcileTest, RowsOfRemovedDraftCopiesGo) {
    const Uuid sent = sent_a();
    Email draft = add(7, "<c3@x>", &sent);
    add(5, "<c1@x>", &sent);
    add(6, "c2@x", &sent);
    add(8, "<other@x>", &sent);
    const std::vector<std::uint32_t> uids = {5, 7};
    const std::vector<std::string> ids = {"<c2@x>", "<c3@x>", ""};
    auto removed = delete_draft_copy_rows(db(), sent, draft.id, uids, ids);
    ASSERT_TRUE(removed) << format_storage_error(removed.error());
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(uids_in(kSentA), (std::vector<std::string>{"7", "8"}));
}

}  // namespace
}  // namespace wf::storage
