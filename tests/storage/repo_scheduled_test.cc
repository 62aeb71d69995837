// The scheduled e-mail store, including a cancel racing a send on two connections.
#include "storage/repo_scheduled.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "storage_fixtures.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;
using testing::scalar;

const Uuid kScheduledAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");
const Uuid kScheduledOtherAccount = *Uuid::parse("11111111-0000-4000-8000-000000000002");

// The text must be a valid RFC 3339 time, because the parse result is dereferenced without a
// check.
Instant at(const char* text) {
    return *parse_rfc3339(text);
}

std::string err(const StorageError& e) {
    return format_storage_error(e);
}

// Each test gets a new database file in its own temporary directory. The path is exposed so that a
// test can open more connections to the same file. No account rows are inserted here, and the
// scheduled e-mail inserts succeed without them.
class ScheduledStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_database(path());
        ASSERT_TRUE(opened) << err(opened.error());
        db_.emplace(std::move(opened).value());
    }
    std::filesystem::path path() const { return dir_.path() / "wrenfold.db"; }
    Connection& db() { return *db_; }

    // Plants a row directly in the wanted status, without going through claim, mark or cancel. The
    // returned record is a snapshot: later changes in the table do not reach it, and callers
    // mostly use its id.
    ScheduledEmailRecord add(const char* scheduled_at,
                             ScheduledEmailStatus status = ScheduledEmailStatus::Pending,
                             const Uuid& account = kScheduledAccount) {
        ScheduledEmailRecord r = new_scheduled_email_record(account, at(scheduled_at), "{}");
        r.status = status;
        auto ok = insert_scheduled_email(db(), r);
        EXPECT_TRUE(ok) << err(ok.error());
        return r;
    }
    // Reads the column with plain SQL and not through the store, so it also works for rows that
    // the store cannot decode.
    std::string status_of(const Uuid& id) {
        return scalar(db(),
                      "SELECT status FROM scheduled_emails WHERE id = '" + id.to_string() + "'");
    }

    wf::testing::TempDir dir_;
    // Declared after dir_ so that it is destroyed first: the connection closes before the
    // directory that holds its file is removed.
    std::optional<Connection> db_;
};

// The record combines a failed status with a sent_at and a retry note, to show that insert stores
// what it is given and does not adjust one field to suit another.
TEST_F(ScheduledStoreTest, InsertWritesTheRecordAsGivenAndReadsItBack) {
    ScheduledEmailRecord r;
    r.id = Uuid::random_v4();
    r.account_id = kScheduledAccount;
    // One hour ahead of UTC with a fraction: 14:07:09.250+01:00 must be stored as
    // 13:07:09.250+00:00. The times without a fraction are stored with no decimals at all.
    r.scheduled_at = at("2024-03-05T14:07:09.250+01:00");
    r.raw_email_json = R"({"subject":"Hi"})";
    r.status = ScheduledEmailStatus::Failed;
    r.error_message = "retry:3:boom";
    r.created_at = at("2024-03-01T00:00:00Z");
    r.sent_at = at("2024-03-05T13:07:10Z");
    ASSERT_TRUE(insert_scheduled_email(db(), r));
    EXPECT_EQ(rows(db(), "SELECT scheduled_at, status, created_at, sent_at FROM scheduled_emails"),
              std::vector<std::string>{"2024-03-05T13:07:09.250+00:00|failed|"
                                       "2024-03-01T00:00:00+00:00|2024-03-05T13:07:10+00:00"});
    auto back = get_scheduled_email(db(), r.id);
    ASSERT_TRUE(back) << err(back.error());
    EXPECT_EQ(*back, r);

    auto missing = get_scheduled_email(db(), Uuid::random_v4());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    auto duplicate = insert_scheduled_email(db(), r);
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(duplicate.error().is_database());
}

// Now is 11:00:00. The row due at exactly that second is included and the one due a second later
// is not. The two 08:00 rows are the earliest of all but are left out for their status. The due
// rows go in as 11:00 then 09:00 and must come back the other way round.
TEST_F(ScheduledStoreTest, DueMeansPendingAndAtOrBeforeNowEarliestFirst) {
    auto later = add("2024-03-05T12:00:00Z");
    auto exact = add("2024-03-05T11:00:00Z");
    auto earlier = add("2024-03-05T09:00:00Z");
    add("2024-03-05T11:00:01Z");
    add("2024-03-05T08:00:00Z", ScheduledEmailStatus::Sent);
    add("2024-03-05T08:00:00Z", ScheduledEmailStatus::Cancelled);
    auto due = list_due_scheduled_emails(db(), at("2024-03-05T11:00:00Z"));
    ASSERT_TRUE(due) << err(due.error());
    ASSERT_EQ(due->size(), 2u);
    EXPECT_EQ((*due)[0].id, earlier.id);
    EXPECT_EQ((*due)[1].id, exact.id);
    (void)later;
}

TEST_F(ScheduledStoreTest, AnUnreadableDueRowIsSkippedAndMarkedFailed) {
    // Must exist before the listing runs, since the warning is written during that call.
    testing::LogCapture log;
    auto good = add("2024-03-05T09:00:00Z");
    auto bad = add("2024-03-05T08:00:00Z");
    // This still sorts as due when compared as text: after the shared date, the space comes before
    // the "T" of 2024-03-05T11:00:00. The row is therefore picked up first and found unreadable
    // afterwards.
    exec(db(), "UPDATE scheduled_emails SET scheduled_at = '2024-03-05 junk' WHERE id = '" +
                   bad.id.to_string() + "'");
    // After the update the table holds "not-a-uuid" while this record keeps the old id, so the row
    // must be marked failed by something other than a parsed id.
    auto bad_id = add("2024-03-05T07:00:00Z");
    exec(db(), "UPDATE scheduled_emails SET id = 'not-a-uuid' WHERE id = '" +
                   bad_id.id.to_string() + "'");

    auto due = list_due_scheduled_emails(db(), at("2024-03-05T11:00:00Z"));
    ASSERT_TRUE(due) << err(due.error());
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ((*due)[0].id, good.id);
    // The order is fixed although one id is random: a UUID starts with a digit or a letter from a
    // to f, and both sort before the "n" of "not-a-uuid".
    EXPECT_EQ(rows(db(),
                   "SELECT id, status, error_message FROM scheduled_emails "
                   "WHERE status = 'failed' ORDER BY id"),
              (std::vector<std::string>{bad.id.to_string() + "|failed|bad scheduled_at",
                                        "not-a-uuid|failed|bad id uuid"}));
    // The level and the full message have to be on the same line; a warning about something else
    // does not count.
    bool logged = false;
    for (const auto& line : log.lines())
        if (line.find("WARN") != std::string::npos &&
            line.find("Scheduled email " + bad.id.to_string() +
                      " cannot be read (bad scheduled_at); marked failed") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);

    // Once failed, the row no longer stands in the way of the next tick.
    auto again = list_due_scheduled_emails(db(), at("2024-03-05T11:00:00Z"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
}

// Text that is no date at all may sort after every due time ("garbage" > "2024-..."); such a
// row must still reach the failed path instead of staying pending for ever.
TEST_F(ScheduledStoreTest, ADueTimeThatIsNoDateIsMarkedFailedWhateverItSortsAs) {
    auto good = add("2024-03-05T09:00:00Z");
    auto future = add("2024-03-05T12:00:00Z");
    auto garbage = add("2024-03-05T08:00:00Z");
    // The opposite extreme to "garbage": an empty string sorts before every date. Both must end as
    // failed.
    auto empty = add("2024-03-05T08:30:00Z");
    exec(db(), "UPDATE scheduled_emails SET scheduled_at = 'garbage' WHERE id = '" +
                   garbage.id.to_string() + "'");
    exec(db(),
         "UPDATE scheduled_emails SET scheduled_at = '' WHERE id = '" + empty.id.to_string() + "'");

    auto due = list_due_scheduled_emails(db(), at("2024-03-05T11:00:00Z"));
    ASSERT_TRUE(due) << err(due.error());
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ((*due)[0].id, good.id);
    EXPECT_EQ(status_of(garbage.id), "failed");
    EXPECT_EQ(status_of(empty.id), "failed");
    EXPECT_EQ(scalar(db(), "SELECT error_message FROM scheduled_emails WHERE id = '" +
                               garbage.id.to_string() + "'"),
              "bad scheduled_at");
    // Listing does not claim anything. The good row stays pending, and the future row is left
    // alone because its time can be read and has not come yet.
    EXPECT_EQ(status_of(good.id), "pending");
    EXPECT_EQ(status_of(future.id), "pending");

    // At 12:00 the future row is due as well, and the good row is returned a second time because
    // nobody has claimed it.
    auto later = list_due_scheduled_emails(db(), at("2024-03-05T12:00:00Z"));
    ASSERT_TRUE(later) << err(later.error());
    ASSERT_EQ(later->size(), 2u);
    EXPECT_EQ((*later)[0].id, good.id);
    EXPECT_EQ((*later)[1].id, future.id);
}

TEST_F(ScheduledStoreTest, UserListingHidesCancelledRowsAndFailsOnAnUnreadableOne) {
    auto a = add("2024-03-05T09:00:00Z");
    // There is no WHERE clause because "a" is the only row so far. This has to run before the
    // other rows are added, or they would all share the old creation time and the order would no
    // longer be settled.
    exec(db(), "UPDATE scheduled_emails SET created_at = '2024-03-01T00:00:00+00:00'");
    auto b = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent);
    add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Cancelled);
    auto other = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Failed, kScheduledOtherAccount);

    auto all = list_scheduled_email_records(db(), std::nullopt);
    ASSERT_TRUE(all);
    // Three of the four rows: "a", "b" and the other account's. With std::nullopt the listing
    // covers all accounts, and the cancelled row is hidden.
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ(all->back().id, a.id);  // oldest created last
    auto mine = list_scheduled_email_records(db(), kScheduledAccount);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 2u);
    EXPECT_EQ((*mine)[0].id, b.id);

    // A sent_at that does not parse reads as absent; a bad scheduled_at fails the listing.
    exec(db(),
         "UPDATE scheduled_emails SET sent_at = 'yesterday' WHERE id = '" + b.id.to_string() + "'");
    auto lenient = list_scheduled_email_records(db(), kScheduledAccount);
    ASSERT_TRUE(lenient);
    EXPECT_EQ((*lenient)[0].sent_at, std::nullopt);
    // The damaged row belongs to the other account, so the unfiltered listing is the one that
    // meets it. The whole call fails, unlike the due listing, which skips such a row and marks it
    // failed.
    exec(db(), "UPDATE scheduled_emails SET scheduled_at = 'soon' WHERE id = '" +
                   other.id.to_string() + "'");
    auto failed = list_scheduled_email_records(db(), std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(err(failed.error()), "database error: Invalid parameter name: bad scheduled_at");
}

TEST_F(ScheduledStoreTest, RowDecodingNamesTheFirstBadValue) {
    struct Case {
        const char* column;
        const char* value;
        const char* message;
    };
    // Each case damages a single column, so the message can be tied to it. The dates look
    // plausible: one has the month 13, the other is a date with no time.
    const Case cases[] = {
        {"id", "x", "database error: Invalid parameter name: bad id uuid"},
        {"account_id", "x", "database error: Invalid parameter name: bad account_id uuid"},
        {"scheduled_at", "2024-13-01T00:00:00Z",
         "database error: Invalid parameter name: bad scheduled_at"},
        {"created_at", "2024-03-01", "database error: Invalid parameter name: bad created_at"},
    };
    for (const Case& c : cases) {
        // Leaves exactly one row per case, so the UPDATE needs no WHERE clause and damage from the
        // previous case cannot answer for this one.
        exec(db(), "DELETE FROM scheduled_emails");
        add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent);
        exec(db(), fmt("UPDATE scheduled_emails SET {} = '{}'", c.column, c.value));
        auto listed = list_scheduled_email_records(db(), std::nullopt);
        // The column name is printed to show which case of the loop failed.
        ASSERT_FALSE(listed) << c.column;
        EXPECT_EQ(err(listed.error()), c.message);
    }
}

// The refusal quotes the status that the row has at that moment, so a second cancel names
// 'cancelled'. An unknown id gives not found instead of a status text.
TEST_F(ScheduledStoreTest, CancelTextsAreExact) {
    auto pending = add("2024-03-05T09:00:00Z");
    ASSERT_TRUE(cancel_scheduled_email_record(db(), pending.id));
    EXPECT_EQ(status_of(pending.id), "cancelled");
    auto again = cancel_scheduled_email_record(db(), pending.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(err(again.error()), "cannot cancel scheduled email with status 'cancelled'");

    auto sent = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent);
    auto refused = cancel_scheduled_email_record(db(), sent.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(err(refused.error()), "cannot cancel scheduled email with status 'sent'");

    auto missing = cancel_scheduled_email_record(db(), Uuid::random_v4());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());

    // Two rows exist, but the cancelled one is hidden from the listing, which leaves the sent one.
    EXPECT_TRUE(list_scheduled_email_records(db(), std::nullopt)->size() == 1u);
}

TEST_F(ScheduledStoreTest, AClaimedRowCannotBeCancelledAndOnlyAClaimedRowIsMarked) {
    auto r = add("2024-03-05T09:00:00Z");
    // Unclaimed: the outcome updates find no row.
    EXPECT_TRUE(mark_scheduled_sent(db(), r.id, Instant::now()).error().is_not_found());
    EXPECT_TRUE(mark_scheduled_failed(db(), r.id, "x").error().is_not_found());
    EXPECT_EQ(status_of(r.id), "pending");

    // The answer has two levels: the outer result says whether the database call worked, the inner
    // bool whether this caller got the row. Losing the claim is a normal false, not an error.
    auto claimed = claim_scheduled_email(db(), r.id, Instant::now());
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(*claimed);
    EXPECT_FALSE(*claim_scheduled_email(db(), r.id, Instant::now()));  // already claimed
    auto refused = cancel_scheduled_email_record(db(), r.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(err(refused.error()), "cannot cancel scheduled email with status 'sending'");
    // A row in 'sending' is not finished either, so it is refused with the same text as a pending
    // one.
    auto del = delete_finished_scheduled_email(db(), r.id);
    ASSERT_FALSE(del);
    EXPECT_EQ(err(del.error()), "email not found or is still pending (use cancel instead)");

    Instant sent_time = at("2024-03-05T09:00:05Z");
    // The stored sent_at is the time passed here, not the time of the claim made above.
    ASSERT_TRUE(mark_scheduled_sent(db(), r.id, sent_time));
    EXPECT_EQ(rows(db(), "SELECT status, sent_at, error_message FROM scheduled_emails"),
              std::vector<std::string>{"sent|2024-03-05T09:00:05+00:00|NULL"});
    // Marking needs a row in 'sending'. The first mark moved it on to 'sent', so a repeat, or a
    // late failure report, finds no row and cannot overwrite the outcome.
    EXPECT_TRUE(mark_scheduled_sent(db(), r.id, sent_time).error().is_not_found());
    EXPECT_TRUE(mark_scheduled_failed(db(), r.id, "late").error().is_not_found());
    EXPECT_EQ(status_of(r.id), "sent");

    // A cancelled row can no longer be claimed, so it can never be sent.
    auto c = add("2024-03-05T09:00:00Z");
    ASSERT_TRUE(cancel_scheduled_email_record(db(), c.id));
    EXPECT_FALSE(*claim_scheduled_email(db(), c.id, Instant::now()));
    // An id that does not exist also gives false and not an error, so a caller cannot tell it from
    // a row that somebody else holds.
    EXPECT_FALSE(*claim_scheduled_email(db(), Uuid::random_v4(), Instant::now()));
}

TEST_F(ScheduledStoreTest, RetryNoteReleasesTheClaimAndFailureClearsSentAt) {
    auto r = add("2024-03-05T09:00:00Z");
    ASSERT_TRUE(*claim_scheduled_email(db(), r.id, Instant::now()));
    // Noting an error ends the attempt: the row goes back to pending with sent_at cleared, and the
    // next due listing returns it together with the note.
    ASSERT_TRUE(set_scheduled_error_note(db(), r.id, "retry:1:timeout"));
    EXPECT_EQ(rows(db(), "SELECT status, sent_at, error_message FROM scheduled_emails"),
              std::vector<std::string>{"pending|NULL|retry:1:timeout"});
    auto due = list_due_scheduled_emails(db(), at("2024-03-05T10:00:00Z"));
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ((*due)[0].error_message, "retry:1:timeout");

    // The row has to be claimed again, because the note released the first claim and marking a row
    // failed works only on a claimed one.
    ASSERT_TRUE(*claim_scheduled_email(db(), r.id, Instant::now()));
    ASSERT_TRUE(mark_scheduled_failed(db(), r.id, "retry:3:timeout"));
    EXPECT_EQ(rows(db(), "SELECT status, sent_at, error_message FROM scheduled_emails"),
              std::vector<std::string>{"failed|NULL|retry:3:timeout"});
    // The row has already failed, so the note is refused. Accepting it would put a finished e-mail
    // back to pending, and the final error text would be lost.
    auto late = set_scheduled_error_note(db(), r.id, "retry:4:x");
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is_not_found());
    EXPECT_EQ(scalar(db(), "SELECT error_message FROM scheduled_emails"), "retry:3:timeout");
}

// A sender that stops between the claim and the mark would leave its row in 'sending'. A claim
// that is old enough therefore no longer protects the row, either from a new claim or from a
// cancel.
TEST_F(ScheduledStoreTest, AnAbandonedClaimCanBeClaimedAgainOrCancelled) {
    auto r = add("2024-03-05T09:00:00Z");
    Instant long_ago = Instant::now();
    // The claim time is set back 31 minutes, or 1,860 seconds, which counts as abandoned. A claim
    // made just now does not, as the test of claimed rows above shows.
    long_ago.unix_seconds -= 31 * 60;
    ASSERT_TRUE(*claim_scheduled_email(db(), r.id, long_ago));
    EXPECT_TRUE(*claim_scheduled_email(db(), r.id, Instant::now()));

    auto s = add("2024-03-05T09:00:00Z");
    ASSERT_TRUE(*claim_scheduled_email(db(), s.id, long_ago));
    // The cancel also clears sent_at, so no trace of the abandoned claim remains on the row.
    ASSERT_TRUE(cancel_scheduled_email_record(db(), s.id));
    EXPECT_EQ(rows(db(), "SELECT status, sent_at FROM scheduled_emails WHERE id = '" +
                             s.id.to_string() + "'"),
              std::vector<std::string>{"cancelled|NULL"});
}

TEST_F(ScheduledStoreTest, DeletingAndClearingTouchOnlyFinishedRows) {
    auto pending = add("2024-03-05T09:00:00Z");
    auto sent = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent);
    add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Failed);
    add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Cancelled);
    add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent, kScheduledOtherAccount);
    add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Pending, kScheduledOtherAccount);

    auto del_pending = delete_finished_scheduled_email(db(), pending.id);
    ASSERT_FALSE(del_pending);
    EXPECT_EQ(err(del_pending.error()), "email not found or is still pending (use cancel instead)");
    ASSERT_TRUE(delete_finished_scheduled_email(db(), sent.id));
    auto del_missing = delete_finished_scheduled_email(db(), sent.id);
    ASSERT_FALSE(del_missing);
    // A missing row is not reported as not found here: one error with one text covers both a
    // missing and an unfinished row.
    EXPECT_TRUE(del_missing.error().is_other());

    // The sent row was deleted above, so this account has one failed and one cancelled row left to
    // clear, which makes 2. The second call finds none, and the call for all accounts then removes
    // the other account's sent row. The two pending rows survive throughout.
    auto cleared = clear_finished_scheduled_emails(db(), kScheduledAccount);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 2u);
    EXPECT_EQ(*clear_finished_scheduled_emails(db(), kScheduledAccount), 0u);
    EXPECT_EQ(*clear_finished_scheduled_emails(db(), std::nullopt), 1u);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scheduled_emails WHERE status = 'pending'"), 2);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scheduled_emails"), 2);
}

TEST_F(ScheduledStoreTest, PurgingWithZeroDaysKeepsTodaysRows) {
    auto today = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Sent);
    auto yesterday = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Failed);
    auto old_pending = add("2024-03-05T09:00:00Z");
    auto old_cancelled = add("2024-03-05T09:00:00Z", ScheduledEmailStatus::Cancelled);
    // A day and a minute back, 86,460 seconds, so the time falls on an earlier day whatever the
    // hour. It is written with the +00:00 ending that the store uses itself, which keeps the
    // stored texts comparable.
    std::string earlier =
        format_rfc3339(Instant{Instant::now().unix_seconds - 86400 - 60, 0}, UtcSuffix::PlusZero);
    exec(db(), "UPDATE scheduled_emails SET created_at = '" + earlier + "' WHERE id IN ('" +
                   yesterday.id.to_string() + "', '" + old_pending.id.to_string() + "', '" +
                   old_cancelled.id.to_string() + "')");
    // Zero days still spares what was created today. Age goes by created_at: the scheduled time is
    // the same in all four rows and does not decide anything. The two purged rows are the failed
    // and the cancelled one; the old pending row stays because it is not finished.
    auto purged = purge_old_scheduled_emails(db(), 0);
    ASSERT_TRUE(purged) << err(purged.error());
    EXPECT_EQ(*purged, 2u);
    std::vector<std::string> left = rows(db(), "SELECT id FROM scheduled_emails ORDER BY id");
    std::vector<std::string> expected = {today.id.to_string(), old_pending.id.to_string()};
    // The ids are random, so the expected list is sorted to match the ORDER BY of the query.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(*purge_old_scheduled_emails(db(), 30), 0u);
}

// The service claims and marks sent on one connection while a command cancels on another; each
// run must end with exactly one of the two having happened.
TEST_F(ScheduledStoreTest, ACancelRacingASendNeverEndsWithBoth) {
    constexpr int kRuns = 1000;
    // Each thread gets a connection of its own, so the two meet in the database file and not
    // inside a shared connection. The fixture's connection is left to the main thread for the
    // setup and the final counts.
    auto service_open = open_database(path());
    auto command_open = open_database(path());
    ASSERT_TRUE(service_open && command_open);
    Connection service = std::move(service_open).value();
    Connection command = std::move(command_open).value();
    // The race is about locks, not durability: skip the fsync of every commit so the 1,000 runs
    // take as long on a busy disk as on an idle one.
    for (Connection* c : {&db(), &service, &command}) exec(*c, "PRAGMA synchronous=OFF");

    std::vector<Uuid> ids;
    // One transaction holds all the inserts, which avoids a commit per row. It must be committed
    // before the threads start, or the other two connections would not see the rows.
    exec(db(), "BEGIN");
    for (int i = 0; i < kRuns; ++i) ids.push_back(add("2024-03-05T09:00:00Z").id);
    exec(db(), "COMMIT");

    // Each vector is written by one thread only and read after both have been joined, so neither
    // needs a lock. The error counter is raised by both threads and is therefore atomic.
    std::vector<char> sent(kRuns, 0), cancelled(kRuns, 0);
    std::atomic<int> errors{0};
    // Lets both threads into each run together, so that they compete for the same row instead of
    // one running ahead.
    std::barrier start(2);
    std::thread sender([&] {
        for (int i = 0; i < kRuns; ++i) {
            // Stands first in the loop so that no continue below can skip it. Both threads must
            // arrive exactly kRuns times; if one left its loop early, the other would wait for
            // ever.
            start.arrive_and_wait();
            auto claimed = claim_scheduled_email(service, ids[i], Instant::now());
            if (!claimed) {
                ++errors;
                continue;
            }
            // The cancel got there first. That is a legitimate outcome, so it is not counted as an
            // error.
            if (!*claimed) continue;
            // Between the claim and this call the row is in 'sending', and a cancel that arrives
            // now is refused. That is why the mark is expected to succeed whenever the claim did.
            auto marked = mark_scheduled_sent(service, ids[i], Instant::now());
            if (marked)
                sent[i] = 1;
            else
                ++errors;
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < kRuns; ++i) {
            start.arrive_and_wait();
            auto r = cancel_scheduled_email_record(command, ids[i]);
            // Any error other than the status refusal counts against the test, including a lock
            // conflict that the store passes on to its caller.
            if (r)
                cancelled[i] = 1;
            else if (!r.error().is_other())
                ++errors;  // only the status refusal is expected
        }
    });
    sender.join();
    canceller.join();

    EXPECT_EQ(errors.load(), 0);
    int both = 0, neither = 0, sends = 0, cancels = 0;
    for (int i = 0; i < kRuns; ++i) {
        both += sent[i] && cancelled[i];
        neither += !sent[i] && !cancelled[i];
        sends += sent[i];
        cancels += cancelled[i];
    }
    // Neither thread may report success for the same e-mail as the other, and no e-mail may be
    // left without an outcome. With 1,000 runs, 600 sends must go with exactly 400 cancels.
    EXPECT_EQ(both, 0);
    EXPECT_EQ(neither, 0);
    // Compares what the threads were told with what the table holds. A success that was reported
    // but never stored, or overwritten later, would show up here.
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scheduled_emails WHERE status = 'sent'"), sends);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scheduled_emails WHERE status = 'cancelled'"),
              cancels);
    EXPECT_EQ(sends + cancels, kRuns);
    // The split depends on timing and differs between runs, so it is printed and not checked. A
    // count of 0 on one side would mean that the race was hardly exercised.
    std::printf("race: %d sent, %d cancelled\n", sends, cancels);
}

}  // namespace
}  // namespace wf::storage
