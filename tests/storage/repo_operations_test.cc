// The operations queue: built records, payload texts, and the exact matching of folder paths
// and Message-IDs when entries are closed or asked about.
#include "storage/repo_operations.h"

#include <gtest/gtest.h>

#include "repo_test_data.h"

namespace wf::storage {
namespace {

using testing::exec;
using testing::rows;
using testing::scalar;

// Follows a queued operation from its record through its JSON payload to its row in
// operations_queue. A new record starts as pending; enqueue_operation stores it, a claim turns it
// to in_progress for one carrier, and from there it is closed as done, refused as failed, or given
// back as pending. Questions about an entry and the closing of entries compare the folder path and
// Message-ID inside the payload, so the exact payload text and its parsing are checked first. The
// queue tests then read the rows back with plain SQL to see which entries changed and which did
// not.
TEST(QueuedOperation, NewRecordIsPendingWithAFreshIdAndNumericUtcOffset) {
    Uuid account = Uuid::random_v4();
    auto op = new_queued_operation(account, QueueOpType::FlagChange,
                                   PendingOp{FlagChangeOp{"INBOX", "<m1@x>", true, std::nullopt}});
    ASSERT_EQ(op.id.size(), 36u);
    auto parsed = Uuid::parse(op.id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->to_string(), op.id);  // lower-case hyphenated
    EXPECT_EQ(parsed->version(), 4);
    EXPECT_EQ(op.account_id, account);
    EXPECT_EQ(op.status, QueueStatus::Pending);
    EXPECT_EQ(op.retry_count, 0u);
    EXPECT_FALSE(op.last_error);
    EXPECT_TRUE(op.created_at.ends_with("+00:00")) << op.created_at;
    EXPECT_EQ(op.created_at.find('Z'), std::string::npos);
    // The date takes the first ten characters, so the separator before the time is at index 10.
    EXPECT_EQ(op.created_at[10], 'T');
    EXPECT_TRUE(parse_rfc3339(op.created_at));
    // The id belongs to the record and does not come from the payload: the same payload gives a
    // different one.
    EXPECT_NE(new_queued_operation(account, QueueOpType::Move, op.payload).id, op.id);
}

TEST(QueuedOperation, PayloadTexts) {
    // Each case is checked in both directions: the operation must give exactly this text, and the
    // text must give back an equal operation.
    struct Case {
        PendingOp op;
        const char* json;
    };
    // Key order and spelling are part of the check. An unset "seen" or "starred" is written as
    // null, while an unset "answered" is left out. The bytes 41 0D 0A FF 00 become QQ0K/wA=; the
    // length 5 is passed so that the final zero byte belongs to the message. The UID 4294967295 is
    // the largest that 32 bits hold. Raw strings with the delimiter j are needed where the JSON
    // itself contains a parenthesis followed by a quotation mark.
    const Case cases[] = {
        {{FlagChangeOp{"INBOX", "<m1@x>", true, std::nullopt}},
         R"({"type":"flag_change","folder_path":"INBOX","message_id":"<m1@x>","seen":true,"starred":null})"},
        {{FlagChangeOp{"A/B", "m2", false, true}},
         R"({"type":"flag_change","folder_path":"A/B","message_id":"m2","seen":false,"starred":true})"},
        // A star alone leaves the read state as the server has it.
        {{FlagChangeOp{"INBOX", "m3", std::nullopt, true}},
         R"({"type":"flag_change","folder_path":"INBOX","message_id":"m3","seen":null,"starred":true})"},
        // The answered mark of a sent reply; entries without it read as before.
        {{FlagChangeOp{"INBOX", "<m4@x>", std::nullopt, std::nullopt, true}},
         R"({"type":"flag_change","folder_path":"INBOX","message_id":"<m4@x>","seen":null,"starred":null,"answered":true})"},
        {{MoveOp{"INBOX", "Archive", {}}},
         R"({"type":"move","source_folder":"INBOX","target_folder":"Archive","uids":[]})"},
        {{DeleteOp{"Trash", {1, 4294967295u}}},
         R"({"type":"delete","folder_path":"Trash","uids":[1,4294967295]})"},
        {{MarkAllSeenOp{"INBOX", false}},
         R"({"type":"mark_all_seen","folder_path":"INBOX","seen":false})"},
        {{EmptyFolderOp{"Spam"}}, R"({"type":"empty_folder","folder_path":"Spam"})"},
        // Minimal escaping: quote, backslash and controls; solidus and non-ASCII unchanged.
        {{EmptyFolderOp{"Q\"b\\s/\tzażółć"}},
         R"({"type":"empty_folder","folder_path":"Q\"b\\s/\tzażółć"})"},
        // The bytes of a message need not be text: they are kept as base64.
        {{AppendOp{"Sent", "<s1@x>", "(\\Seen)", std::string("A\r\n\xff\0", 5)}},
         R"j({"type":"append","folder_path":"Sent","message_id":"<s1@x>","flags":"(\\Seen)","message":"QQ0K/wA="})j"},
        // A draft's newest copy and the earlier ones it replaces, by UID and by Message-ID.
        {{DraftCopyOp{"Drafts", "d-1", "<c2@x>", "A", {3, 9}, 17, {"<c1@x>"}}},
         R"({"type":"draft_copy","folder_path":"Drafts","draft_id":"d-1","message_id":"<c2@x>","message":"QQ==","old_uids":[3,9],"uid_validity":17,"old_message_ids":["<c1@x>"]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_pending_op(c.op), c.json);
        auto back = parse_pending_op(c.json);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, c.op) << c.json;
    }
}

// A payload that does not read says why, in the JSON reader's words: the worker closes the entry
// with that reason. Keys may come in any order, and unknown ones are passed over.
TEST(QueuedOperation, PayloadsThatDoNotReadSayWhy) {
    // A "seen" key that is missing is an error, although null is a valid value for it, as the case
    // after it shows: there the complaint is about "starred". The list of Message-IDs in a delete
    // must be as long as the list of UIDs; one against two is refused. A negative UID is refused
    // as out of range for u32.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "expected ident at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[]", "invalid type: sequence, expected struct PendingOp"},
        {R"({"folder_path":"A"})", "missing field `type`"},
        {R"({"type":"move","source_folder":"A","target_folder":"B"})", "missing field `uids`"},
        {R"({"type":"move","source_folder":"A","target_folder":"B","uids":[-1]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"delete","folder_path":"A","uids":[1,2],"message_ids":["x"]})",
         "message_ids does not match uids"},
        {R"({"type":"flag_change","folder_path":"A","message_id":"m"})", "missing field `seen`"},
        {R"({"type":"flag_change","folder_path":"A","message_id":"m","seen":null,"starred":"y"})",
         "invalid type: string \"y\", expected a boolean"},
        {R"j({"type":"append","folder_path":"S","message_id":"<m@x>","flags":"()","message":"%%"})j",
         "message is not base64"},
    };
    for (const auto& [json, why] : cases) {
        auto op = parse_pending_op(json);
        ASSERT_FALSE(op) << json;
        EXPECT_EQ(op.error().display(), why) << json;
    }
    auto unknown = parse_pending_op(R"({"type":"teleport"})");
    ASSERT_FALSE(unknown);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The names that follow the first variant are left open.
    EXPECT_EQ(unknown.error().display().rfind(
                  "unknown variant `teleport`, expected one of `flag_change`", 0),
              0u)
        << unknown.error().display();

    // The type comes last here, so the reader cannot choose the operation until it has seen the
    // other keys. "starred" may be missing and is then unset, unlike "seen".
    auto shuffled = parse_pending_op(
        R"({"seen":true,"extra":[{}],"message_id":"m","folder_path":"A","type":"flag_change"})");
    ASSERT_TRUE(shuffled) << shuffled.error().display();
    EXPECT_EQ(*shuffled, (PendingOp{FlagChangeOp{"A", "m", true, std::nullopt}}));
}

// Helpers that enqueue an entry and hand back its id, so a test can later ask for the status of
// exactly that row.
class OperationsTest : public testing::StoreTest {
  protected:
    // Enqueues a flag change and returns its id.
    std::string flag_change(const Uuid& account, const std::string& path, const std::string& mid,
                            QueueStatus status = QueueStatus::Pending) {
        auto op = new_queued_operation(account, QueueOpType::FlagChange,
                                       PendingOp{FlagChangeOp{path, mid, true, std::nullopt}});
        // The record is always made as pending; the status is replaced before it is stored, which
        // lets a test begin with an entry in progress or failed.
        op.status = status;
        auto r = enqueue_operation(db(), op);
        EXPECT_TRUE(r) << format_storage_error(r.error());
        return op.id;
    }
    std::string mark_all(const Uuid& account, const std::string& path) {
        auto op = new_queued_operation(account, QueueOpType::MarkAllSeen,
                                       PendingOp{MarkAllSeenOp{path, true}});
        EXPECT_TRUE(enqueue_operation(db(), op));
        return op.id;
    }
    std::string status_of(const std::string& id) {
        return scalar(db(), "SELECT status FROM operations_queue WHERE id = '" + id + "'");
    }
    // Asks the same question in two ways, for one message and through the folder's whole set, and
    // requires the same answer. Every test that uses it therefore checks both queries, including
    // the cases with wildcards, empty ids and damaged payloads.
    bool pending(const std::string& path, const std::string& mid) {
        auto r = has_pending_flag_change(db(), account_a(), path, mid);
        EXPECT_TRUE(r);
        // The folder's whole set, read at once for the flag merge, answers the same.
        auto all = pending_flag_change_message_ids(db(), account_a(), path);
        EXPECT_TRUE(all);
        if (r && all) EXPECT_EQ(all->count(mid) != 0, *r) << path << " / " << mid;
        return r && *r;
    }
};

TEST_F(OperationsTest, EnqueueWritesEveryColumn) {
    auto op = new_queued_operation(account_a(), QueueOpType::MarkAllSeen,
                                   PendingOp{MarkAllSeenOp{"INBOX", true}});
    ASSERT_TRUE(enqueue_operation(db(), op));
    // The columns of a row are joined with "|" and a null is shown as NULL, so one text covers the
    // stored defaults as well: pending, no retries, no error.
    EXPECT_EQ(rows(db(),
                   "SELECT id, account_id, op_type, payload, created_at, status, retry_count, "
                   "last_error FROM operations_queue"),
              std::vector<std::string>{
                  op.id + "|" + kAccountA +
                  R"(|mark_all_seen|{"type":"mark_all_seen","folder_path":"INBOX","seen":true}|)" +
                  op.created_at + "|pending|0|NULL"});
    // The id is already in the table, so a second enqueue of one record is an error and not a
    // silent second entry.
    auto again = enqueue_operation(db(), op);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_database());

    // An entry must belong to a stored account; the foreign key refuses a random one.
    auto stranger = new_queued_operation(Uuid::random_v4(), QueueOpType::MarkAllSeen,
                                         PendingOp{MarkAllSeenOp{"INBOX", true}});
    auto refused = enqueue_operation(db(), stranger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_storage_error(refused.error()),
              "database error: FOREIGN KEY constraint failed");
}

TEST_F(OperationsTest, FlagChangesMatchFolderAndMessageExactly) {
    // The entries around this one each differ from it in a single respect: status, folder, letter
    // case, a longer Message-ID, the account or the kind of operation. That way a comparison that
    // is too loose shows up in a particular row.
    const std::string exact = flag_change(account_a(), "INBOX", "<m1@x>");
    const std::string in_progress =
        flag_change(account_a(), "INBOX", "<m1@x>", QueueStatus::InProgress);
    const std::string sub = flag_change(account_a(), "INBOX/Sub", "<m1@x>");
    const std::string lower = flag_change(account_a(), "inbox", "<m1@x>");
    const std::string other_message = flag_change(account_a(), "INBOX", "<m1@x>.2");
    const std::string failed = flag_change(account_a(), "INBOX", "<m1@x>", QueueStatus::Failed);
    const std::string other_account = flag_change(account_b(), "INBOX", "<m1@x>");
    const std::string all = mark_all(account_a(), "INBOX");

    EXPECT_TRUE(pending("INBOX", "<m1@x>"));
    EXPECT_FALSE(pending("INB", "<m1@x>"));
    // Brackets are part of the text here, unlike in the thread lookup, where both forms name the
    // same message.
    EXPECT_FALSE(pending("INBOX", "m1@x"));
    EXPECT_FALSE(pending("INBOX", ""));  // an empty Message-ID matches nothing

    // Closes an entry that is waiting and one that is in progress alike. A failed entry stays
    // failed, so it can still be listed as refused.
    ASSERT_TRUE(supersede_flag_change_ops(db(), account_a(), "INBOX", "<m1@x>"));
    EXPECT_EQ(status_of(exact), "done");
    EXPECT_EQ(status_of(in_progress), "done");
    for (const auto& id : {sub, lower, other_message, other_account, all})
        EXPECT_EQ(status_of(id), "pending") << id;
    EXPECT_EQ(status_of(failed), "failed");
    EXPECT_FALSE(pending("INBOX", "<m1@x>"));
    EXPECT_TRUE(pending("INBOX/Sub", "<m1@x>"));
}

TEST_F(OperationsTest, WildcardAndEscapedCharactersAreOrdinary) {
    const std::string percent = flag_change(account_a(), "Pro%jects", "a_b@x");
    const std::string quoted = flag_change(account_a(), "Say \"hi\"", "<c\\d@x>");
    // As LIKE patterns, "Pro%jects" would match this folder and "a_b@x" this Message-ID. The entry
    // must still be pending at the end.
    const std::string plain = flag_change(account_a(), "Projects", "axb@x");

    EXPECT_FALSE(pending("Pro%", "a_b@x"));
    EXPECT_FALSE(pending("Projects", "a_b@x"));
    EXPECT_FALSE(pending("Pro%jects", "a%"));
    EXPECT_TRUE(pending("Pro%jects", "a_b@x"));
    // The payload holds these characters escaped; the comparison is on the JSON values.
    EXPECT_TRUE(pending("Say \"hi\"", "<c\\d@x>"));

    ASSERT_TRUE(supersede_flag_change_ops(db(), account_a(), "Pro%jects", "a_b@x"));
    ASSERT_TRUE(supersede_flag_change_ops(db(), account_a(), "Say \"hi\"", "<c\\d@x>"));
    EXPECT_EQ(status_of(percent), "done");
    EXPECT_EQ(status_of(quoted), "done");
    EXPECT_EQ(status_of(plain), "pending");
}

TEST_F(OperationsTest, MarkAllSeenClosesOnlyThatFolder) {
    const std::string inbox = mark_all(account_a(), "INBOX");
    const std::string sub = mark_all(account_a(), "INBOX/Sub");
    const std::string other = mark_all(account_b(), "INBOX");
    // Same account and folder, but another kind of operation, so closing the mark-all entries
    // leaves it open.
    const std::string flag = flag_change(account_a(), "INBOX", "<m1@x>");
    ASSERT_TRUE(supersede_mark_all_seen_ops(db(), account_a(), "INBOX"));
    EXPECT_EQ(status_of(inbox), "done");
    EXPECT_EQ(status_of(sub), "pending");
    EXPECT_EQ(status_of(other), "pending");
    EXPECT_EQ(status_of(flag), "pending");
}

// A message without a Message-ID is queued with "" in the payload; the sync asking about (or the
// worker closing) another such message of the folder must not find or close that entry.
TEST_F(OperationsTest, AnEmptyMessageIdMatchesNoEntryNotEvenAnEmptyOne) {
    const std::string no_id = flag_change(account_a(), "INBOX", "");
    const std::string with_id = flag_change(account_a(), "INBOX", "<m1@x>");

    EXPECT_FALSE(pending("INBOX", ""));
    // Succeeds without closing anything, not even the entry whose stored id is also empty, since
    // two messages without an id cannot be told apart by it.
    ASSERT_TRUE(supersede_flag_change_ops(db(), account_a(), "INBOX", ""));
    EXPECT_EQ(status_of(no_id), "pending");
    EXPECT_EQ(status_of(with_id), "pending");
    EXPECT_TRUE(pending("INBOX", "<m1@x>"));
}

// A payload that is not JSON (a damaged row) must not make every question fail.
TEST_F(OperationsTest, DamagedPayloadMatchesNothing) {
    flag_change(account_a(), "INBOX", "<m1@x>");
    // Leaves out the status, which the table fills in as pending. The row is therefore among those
    // that a question or a closing has to pass over without failing.
    exec(db(), std::string("INSERT INTO operations_queue (id, account_id, op_type, payload) VALUES "
                           "('x', '") +
                   kAccountA + "', 'flag_change', 'not json')");
    // A Message-ID stored as a number is no text the question could name.
    exec(db(), std::string("INSERT INTO operations_queue (id, account_id, op_type, payload) VALUES "
                           "('n', '") +
                   kAccountA +
                   "', 'flag_change', "
                   "'{\"type\":\"flag_change\",\"folder_path\":\"INBOX\",\"message_id\":5}')");
    EXPECT_TRUE(pending("INBOX", "<m1@x>"));
    // The stored value is the number 5. A comparison that turned it into text first would find it
    // here.
    EXPECT_FALSE(pending("INBOX", "5"));
    EXPECT_TRUE(supersede_flag_change_ops(db(), account_a(), "INBOX", "<m1@x>"));
    // The damaged entry is neither matched nor closed while the good one beside it is handled.
    EXPECT_EQ(status_of("x"), "pending");
}

// The refused entries of one account, newest first and at most as many as asked, a payload that
// no longer reads listed without it; only a refused entry can be deleted this way.
TEST_F(OperationsTest, RefusedEntriesAreListedNewestFirstAndOnlyTheyAreDropped) {
    const std::string first = flag_change(account_a(), "INBOX", "<m1@x>");
    const std::string second = flag_change(account_a(), "INBOX", "<m2@x>");
    const std::string open = flag_change(account_a(), "INBOX", "<m3@x>");
    const std::string other = flag_change(account_b(), "INBOX", "<m4@x>");
    for (const auto& id : {first, second, other})
        ASSERT_TRUE(fail_operation(db(), id, "refused " + id, 1));
    // Inserted last and without an error text, so it comes first in the list, with no payload and
    // an empty error.
    exec(db(),
         std::string("INSERT INTO operations_queue (id, account_id, op_type, payload, status) "
                     "VALUES ('damaged', '") +
             kAccountA + "', 'flag_change', 'not json', 'failed')");

    auto listed = list_failed_operations(db(), account_a(), 10);
    ASSERT_TRUE(listed);
    // The entry that is still open and the refused one of the other account are not listed.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, "damaged");
    EXPECT_EQ((*listed)[0].payload, std::nullopt);
    EXPECT_EQ((*listed)[0].error, "");
    EXPECT_EQ((*listed)[1].id, second);
    EXPECT_EQ((*listed)[1].error, "refused " + second);
    EXPECT_EQ((*listed)[1].payload,
              (PendingOp{FlagChangeOp{"INBOX", "<m2@x>", true, std::nullopt}}));
    EXPECT_EQ((*listed)[2].id, first);
    EXPECT_EQ(list_failed_operations(db(), account_a(), 1).value().size(), 1u);

    // The result is the account of the deleted entry, or nothing when no failed entry has that id.
    // An open entry is left in the queue.
    EXPECT_EQ(delete_failed_operation(db(), open).value(), std::nullopt);
    EXPECT_EQ(status_of(open), "pending");
    EXPECT_EQ(delete_failed_operation(db(), second).value(), account_a());
    EXPECT_EQ(delete_failed_operation(db(), other).value(), account_b());
    // Of the three refused entries one is gone, which leaves the damaged one and the first.
    EXPECT_EQ(list_failed_operations(db(), account_a(), 10).value().size(), 2u);
}

// A claim is one conditional write: it takes a free entry, one this carrier holds already, one
// whose holder is named as ended, or one held since before the stale time; it leaves one that
// another holds, and one that is no longer open.
TEST_F(OperationsTest, AClaimTakesOnlyWhatNoLiveCarrierHolds) {
    const std::string me = "boot/ns/100/1", other = "boot/ns/200/2";
    // The stale time is 1799998200. A claim of 1799998199 is one second older and can be taken;
    // one of exactly 1799998200 still holds, so the comparison is strict.
    constexpr std::int64_t kNow = 1'800'000'000, kStaleBefore = kNow - 1800;
    // The two claim columns are pasted into the UPDATE as SQL, so a text brings its own quotation
    // marks and NULL stays a real null. The optional name is the carrier known to have ended; it
    // frees a claim only if it is the very holder.
    struct Case {
        const char* what;
        const char* claimed_by;  // SQL value
        const char* claimed_at;
        const char* status;
        std::optional<std::string> ended;
        bool taken;
    } cases[] = {
        {"free", "NULL", "NULL", "pending", std::nullopt, true},
        {"left in progress by a run before claims", "NULL", "NULL", "in_progress", std::nullopt,
         true},
        {"held by this carrier", "'boot/ns/100/1'", "1799999990", "in_progress", std::nullopt,
         true},
        {"held by another", "'boot/ns/200/2'", "1799999990", "in_progress", std::nullopt, false},
        {"held by another, a different one ended", "'boot/ns/200/2'", "1799999990", "in_progress",
         std::string("boot/ns/300/3"), false},
        {"held by one that ended", "'boot/ns/200/2'", "1799999990", "in_progress", other, true},
        {"held since before the stale time", "'boot/ns/200/2'", "1799998199", "in_progress",
         std::nullopt, true},
        {"held at the stale time exactly", "'boot/ns/200/2'", "1799998200", "in_progress",
         std::nullopt, false},
        {"held with no time", "'boot/ns/200/2'", "NULL", "in_progress", std::nullopt, true},
        {"failed", "NULL", "NULL", "failed", std::nullopt, false},
        {"done", "NULL", "NULL", "done", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case makes its own entry and empties the queue at the end, so no claim is carried
        // into the next case.
        const std::string id = flag_change(account_a(), "INBOX", "<m1@x>");
        exec(db(), std::string("UPDATE operations_queue SET claimed_by = ") + c.claimed_by +
                       ", claimed_at = " + c.claimed_at + ", status = '" + c.status +
                       "' WHERE id = '" + id + "'");
        auto taken = claim_operation(db(), id, me, kNow, kStaleBefore, c.ended);
        ASSERT_TRUE(taken) << format_storage_error(taken.error());
        EXPECT_EQ(*taken, c.taken);
        // Joining a null with text gives null in SQL; ifnull puts "-" in its place so that the
        // rest of the row can still be read.
        const std::string row =
            scalar(db(),
                   "SELECT status || ' ' || ifnull(claimed_by, '-') || ' ' || "
                   "ifnull(claimed_at, '-') FROM operations_queue WHERE id = '" +
                       id + "'");
        // Taking an entry writes both the holder and the new time. This holds for one the carrier
        // already had: its time moves from 1799999990 to 1800000000, so it goes stale later.
        if (c.taken) EXPECT_EQ(row, "in_progress " + me + " " + std::to_string(kNow));
        exec(db(), "DELETE FROM operations_queue");
    }
    // An id without a row is an ordinary "not taken" and no error, because the entry may have been
    // finished between listing and claiming.
    EXPECT_FALSE(*claim_operation(db(), "gone", me, kNow, kStaleBefore, std::nullopt))
        << "an entry carried meanwhile";
}

// What the worker reads of a claim, and the two ways a claim ends without the entry: given up
// by its holder (only by it), and a failure noted for a later try.
TEST_F(OperationsTest, AClaimIsReadAndGivenUp) {
    const std::string me = "boot/ns/100/1";
    const std::string held = flag_change(account_a(), "INBOX", "<m1@x>");
    const std::string failing = flag_change(account_a(), "INBOX", "<m2@x>");
    const std::string free = flag_change(account_a(), "INBOX", "<m3@x>");
    // With a stale time of 0 no claim counts as old, so the small times 1000 and 1001 serve only
    // to tell the two claims apart.
    ASSERT_TRUE(*claim_operation(db(), held, me, 1000, 0, std::nullopt));
    ASSERT_TRUE(*claim_operation(db(), failing, me, 1001, 0, std::nullopt));
    auto open = list_open_operations(db(), account_a()).value();
    // The open entries include those in progress and come in the order they were enqueued, which
    // the indexes below rely on. The entry that nobody claimed has no claim value at all.
    ASSERT_EQ(open.readable.size(), 3u);
    EXPECT_EQ(open.readable[0].claim, (OperationClaim{me, 1000}));
    EXPECT_EQ(open.readable[0].status, QueueStatus::InProgress);
    EXPECT_EQ(open.readable[1].claim, (OperationClaim{me, 1001}));
    EXPECT_FALSE(open.readable[2].claim);

    // The call succeeds although the name is not the holder's; the condition on the holder simply
    // leaves the row alone. Otherwise one carrier could free an entry that another is working on.
    ASSERT_TRUE(release_operation_claim(db(), held, "boot/ns/200/2"));
    EXPECT_EQ(scalar(db(), "SELECT claimed_by FROM operations_queue WHERE id = '" + held + "'"), me)
        << "another's claim is not given up";
    ASSERT_TRUE(release_operation_claim(db(), held, me));
    // Noting a failure also ends the claim and puts the entry back to pending, so that it can be
    // tried again. fail_operation is the other way out and puts the entry among the refused ones.
    ASSERT_TRUE(note_operation_failure(db(), failing, "Connection failed: refused", 2));
    for (const std::string& id : {held, failing})
        EXPECT_EQ(scalar(db(),
                         "SELECT status || ' ' || ifnull(claimed_by, '-') || ' ' || "
                         "ifnull(claimed_at, '-') FROM operations_queue WHERE id = '" +
                             id + "'"),
                  "pending - -");
    // The entry that was never claimed is untouched by both calls.
    EXPECT_EQ(status_of(free), "pending");
}

}  // namespace
}  // namespace wf::storage
