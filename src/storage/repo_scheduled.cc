/*
 * Keeps the queue of messages to be sent later and moves each row through its statuses. Each
 * status change is an UPDATE whose WHERE clause restates the state it expects, so a row that
 * changed since it was read is left alone. A sender lists the due rows, claims one, then records
 * the outcome. In a pending row sent_at holds the claim time, in a sent row the time of sending.
 * Due and claim times are compared as text, so they must keep the one form time_text gives.
 */
#include "storage/repo_scheduled.h"

#include <string>
#include <utility>

#include "storage/repo_common.h"
#include "storage/rows.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::storage {

using detail::list;
using detail::run;
using detail::run_one;

namespace {

constexpr std::string_view kLogTarget = "wrenfold_storage::repo_scheduled";

#define WF_SCHEDULED_SELECT                                                                    \
    "SELECT id, account_id, scheduled_at, raw_email_json, status, error_message, created_at, " \
    "sent_at FROM scheduled_emails "

// A pending row whose due time does not even begin like a date is selected too, whatever it
// sorts as ("garbage" sorts after every date): it fails to read and is marked failed below
// instead of staying pending forever.
constexpr std::string_view kDueSql = WF_SCHEDULED_SELECT
    "WHERE status = 'pending' AND (scheduled_at <= ?1 OR scheduled_at NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*') ORDER BY scheduled_at ASC";
constexpr std::string_view kScheduledListAccountSql =
    WF_SCHEDULED_SELECT "WHERE account_id = ?1 AND status != 'cancelled' ORDER BY created_at DESC";
constexpr std::string_view kScheduledListAllSql =
    WF_SCHEDULED_SELECT "WHERE status != 'cancelled' ORDER BY created_at DESC";
constexpr std::string_view kGetSql = WF_SCHEDULED_SELECT "WHERE id = ?1";

#undef WF_SCHEDULED_SELECT

constexpr std::string_view kInsertSql =
    "INSERT INTO scheduled_emails "
    "(id, account_id, scheduled_at, raw_email_json, status, error_message, created_at, sent_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// A claimed row is pending with the claim time in sent_at; ?3 is the time before which a claim
// counts as abandoned.
constexpr std::string_view kClaimSql =
    "UPDATE scheduled_emails SET sent_at = ?1 "
    "WHERE id = ?2 AND status = 'pending' AND (sent_at IS NULL OR sent_at < ?3)";
// The sent_at test demands a claim. If a send outlives its claim and the row is cancelled
// meanwhile, nothing matches and the cancellation stands.
constexpr std::string_view kSentSql =
    "UPDATE scheduled_emails SET status = 'sent', sent_at = ?1, error_message = NULL "
    "WHERE id = ?2 AND status = 'pending' AND sent_at IS NOT NULL";
constexpr std::string_view kFailedSql =
    "UPDATE scheduled_emails SET status = 'failed', error_message = ?1, sent_at = NULL "
    "WHERE id = ?2 AND status = 'pending' AND sent_at IS NOT NULL";
// sent_at is left alone, so the note does not extend the claim: the 30 minutes still count from
// when the row was claimed.
constexpr std::string_view kDeliveringSql =
    "UPDATE scheduled_emails SET error_message = ?1 "
    "WHERE id = ?2 AND status = 'pending' AND sent_at IS NOT NULL";
// Clearing sent_at drops the claim while scheduled_at stays, so a row that was due is due again on
// the next listing. Unlike the outcome statements, this asks only for a pending row, not a claimed
// one.
constexpr std::string_view kNoteSql =
    "UPDATE scheduled_emails SET error_message = ?1, sent_at = NULL "
    "WHERE id = ?2 AND status = 'pending'";
constexpr std::string_view kUnreadableSql =
    "UPDATE scheduled_emails SET status = 'failed', error_message = ?1 "
    "WHERE id = ?2 AND status = 'pending'";

// Age is counted from created_at, not from sending: a message created 40 days ago and sent
// yesterday goes in a 30 day purge.
constexpr std::string_view kPurgeSql =
    "DELETE FROM scheduled_emails WHERE status != 'pending' AND created_at < datetime('now', ?1)";

constexpr std::string_view kCancelLookupSql =
    "SELECT status, sent_at FROM scheduled_emails WHERE id = ?1";
// Matches only where no live claim exists. With now at 12:00 the cutoff is 11:30: a claim from
// 11:29 can be cancelled, one from exactly 11:30 cannot. read_state tests >= on the same cutoff,
// and the two tests must stay opposite.
constexpr std::string_view kCancelSql =
    "UPDATE scheduled_emails SET status = 'cancelled', sent_at = NULL "
    "WHERE id = ?1 AND status = 'pending' AND (sent_at IS NULL OR sent_at < ?2)";

constexpr std::string_view kDeleteFinishedSql =
    "DELETE FROM scheduled_emails WHERE id = ?1 AND status != 'pending'";
constexpr std::string_view kClearAccountSql =
    "DELETE FROM scheduled_emails WHERE status != 'pending' AND account_id = ?1";
constexpr std::string_view kClearAllSql = "DELETE FROM scheduled_emails WHERE status != 'pending'";

constexpr std::string_view kDecodePrefix = "Invalid parameter name: ";

SqlError decode_error(std::string_view reason) {
    return SqlError{SqlError::Kind::Conversion, 0,
                    std::string(kDecodePrefix) + std::string(reason)};
}

// Gives each time bound here one form, UTC with a numeric zero offset. SQL compares these as text,
// so mixing in a Z suffix or local offsets would break both the due order and the claim test.
std::string time_text(Instant t) {
    return format_rfc3339(t, UtcSuffix::PlusZero);
}

// Takes 30 minutes, 1800 seconds, off now; a claim whose text sorts before the result counts as
// abandoned.
std::string stale_claim_text(Instant now) {
    Instant before = now;
    before.unix_seconds -=
        std::chrono::duration_cast<std::chrono::seconds>(kScheduledClaimStaleAfter).count();
    return time_text(before);
}

Result<std::uint64_t, StorageError> delete_rows(Connection& db, std::string_view sql,
                                                std::initializer_list<Value> values) {
    WF_TRY(std::uint32_t deleted, detail::run_counted(db, sql, values));
    return std::uint64_t{deleted};
}

// Turns "Invalid parameter name: bad status" into "bad status"; a message without the prefix comes
// back whole. The view points into the error's own message, so it must be copied before the error
// goes away.
std::string_view reason_of(const SqlError& e) {
    std::string_view m = e.message;
    if (starts_with(m, kDecodePrefix)) m.remove_prefix(kDecodePrefix.size());
    return m;
}

}  // namespace

Result<ScheduledEmailRecord, SqlError> map_scheduled_email_row(const Row& row) {
    // The columns are all read before any value is parsed, so a column that cannot be read is
    // reported ahead of a malformed one. Ids are read as text and parsed below so that a bad one
    // gets decode_error's message.
    WF_TRY(std::string id, row.text(0));
    WF_TRY(std::string account_id, row.text(1));
    WF_TRY(std::string scheduled_at, row.text(2));
    ScheduledEmailRecord r;
    WF_TRY(r.raw_email_json, row.text(3));
    WF_TRY(std::string status, row.text(4));
    WF_TRY(r.error_message, row.optional_text(5));
    WF_TRY(std::string created_at, row.text(6));
    WF_TRY(std::optional<std::string> sent_at, row.optional_text(7));

    auto parsed_id = Uuid::parse(id);
    if (!parsed_id) return Err{decode_error("bad id uuid")};
    r.id = *parsed_id;
    auto parsed_account = Uuid::parse(account_id);
    if (!parsed_account) return Err{decode_error("bad account_id uuid")};
    r.account_id = *parsed_account;
    auto parsed_scheduled = parse_rfc3339(scheduled_at);
    if (!parsed_scheduled) return Err{decode_error("bad scheduled_at")};
    r.scheduled_at = *parsed_scheduled;
    auto parsed_created = parse_rfc3339(created_at);
    if (!parsed_created) return Err{decode_error("bad created_at")};
    r.created_at = *parsed_created;
    auto parsed_status = parse_scheduled_email_status(status);
    if (!parsed_status) return Err{decode_error("bad status")};
    r.status = *parsed_status;
    // In a pending row this is the claim time, so callers must check the status before taking it
    // as the time of sending.
    if (sent_at) {
        auto parsed_sent = parse_rfc3339(*sent_at);
        if (parsed_sent) r.sent_at = *parsed_sent;
    }
    return r;
}

Result<void, StorageError> insert_scheduled_email(Connection& db,
                                                  const ScheduledEmailRecord& record) {
    std::string scheduled_at = time_text(record.scheduled_at);
    std::string created_at = time_text(record.created_at);
    std::optional<std::string> sent_at;
    // A pending record should carry no sent_at: claim_scheduled_email would take a recent one for
    // a live claim and refuse the row until it is over 30 minutes old.
    if (record.sent_at) sent_at = time_text(*record.sent_at);
    return run(
        db, kInsertSql,
        {record.id, record.account_id, scheduled_at, record.raw_email_json,
         format_scheduled_email_status(record.status), record.error_message, created_at, sent_at});
}

Result<std::vector<ScheduledEmailRecord>, StorageError> list_due_scheduled_emails(Connection& db,
                                                                                  Instant now) {
    std::string now_text = time_text(now);
    std::vector<ScheduledEmailRecord> due;
    std::vector<std::pair<std::string, std::string>> unreadable;  // raw id text, reason
    {
        // Claimed rows are returned too, being still pending; claim_scheduled_email turns them
        // away. The inner block ends this statement before the updates below, so the table is not
        // changed while a read of it is open.
        WF_TRY(Statement stmt, detail::prepare_bound(db, kDueSql, {now_text}, true));
        for (;;) {
            auto step = stmt.step();
            if (!step) return Err{StorageError(std::move(step).error())};
            if (*step == Step::Done) break;
            Row row = stmt.row();
            auto record = map_scheduled_email_row(row);
            if (record) {
                due.push_back(std::move(record).value());
                continue;
            }
            // The raw text is kept because the id may be the very value that does not parse, and
            // the update must match it as stored. It has to be taken before the next step moves on
            // from this row.
            auto id = row.text(0);
            if (id) unreadable.emplace_back(*id, std::string(reason_of(record.error())));
        }
        (void)stmt.reset();
    }
    for (const auto& [id, reason] : unreadable) {
        log::warn(kLogTarget,
                  fmt("Scheduled email {} cannot be read ({}); marked failed", id, reason));
        // A row that has left pending since the read matches nothing, and with run that is no
        // failure. A database error does end the call, without returning the due rows.
        WF_TRY_VOID(run(db, kUnreadableSql, {reason, id}));
    }
    return due;
}

Result<bool, StorageError> claim_scheduled_email(Connection& db, const Uuid& id, Instant now) {
    std::string claim_time = time_text(now);
    std::string stale_before = stale_claim_text(now);
    // Test and write are one statement, so of two callers only the first changes the row: its
    // fresh sent_at no longer meets the condition for the second.
    WF_TRY(std::uint32_t changed,
           detail::run_counted(db, kClaimSql, {claim_time, id, stale_before}));
    return changed > 0;
}

Result<void, StorageError> mark_scheduled_sent(Connection& db, const Uuid& id, Instant sent_at) {
    std::string t = time_text(sent_at);
    return run_one(db, kSentSql, {t, id});
}

Result<void, StorageError> mark_scheduled_failed(Connection& db, const Uuid& id,
                                                 std::string_view error) {
    return run_one(db, kFailedSql, {error, id});
}

Result<void, StorageError> note_scheduled_delivering(Connection& db, const Uuid& id,
                                                     std::string_view note) {
    return run_one(db, kDeliveringSql, {note, id});
}

Result<void, StorageError> set_scheduled_error_note(Connection& db, const Uuid& id,
                                                    std::string_view note) {
    return run_one(db, kNoteSql, {note, id});
}

Result<std::uint64_t, StorageError> purge_old_scheduled_emails(Connection& db, std::uint32_t days) {
    std::string modifier = fmt("-{} days", days);
    return delete_rows(db, kPurgeSql, {modifier});
}

Result<std::vector<ScheduledEmailRecord>, StorageError> list_scheduled_email_records(
    Connection& db, const std::optional<Uuid>& account_id) {
    if (account_id)
        return list(db, kScheduledListAccountSql, {*account_id}, map_scheduled_email_row);
    return list(db, kScheduledListAllSql, {}, map_scheduled_email_row);
}

Result<ScheduledEmailRecord, StorageError> get_scheduled_email(Connection& db, const Uuid& id) {
    return not_found_if_no_row(query_row(db, kGetSql, {id}, map_scheduled_email_row));
}

Result<void, StorageError> cancel_scheduled_email_record(Connection& db, const Uuid& id) {
    struct State {
        std::string status;
        bool claimed = false;
    };
    Instant now = Instant::now();
    // One cutoff serves both reads and the update, so all three judge a claim alike however long
    // the call takes.
    std::string stale_before = stale_claim_text(now);
    auto read_state = [&]() -> Result<State, SqlError> {
        return query_row(db, kCancelLookupSql, {id}, [&](const Row& r) -> Result<State, SqlError> {
            State s;
            WF_TRY(s.status, r.text(0));
            WF_TRY(auto sent_at, r.optional_text(1));
            // The status is part of the test because sent_at in a sent row is not a claim.
            s.claimed = s.status == "pending" && sent_at && *sent_at >= stale_before;
            return s;
        });
    };
    auto refusal = [](const State& s) {
        return StorageError::other(fmt("cannot cancel scheduled email with status '{}'",
                                       s.claimed ? std::string_view("sending") : s.status));
    };

    // This read finds the reason for a refusal; the update repeats the test and has the final say,
    // since the row may be claimed in between.
    auto state = read_state();
    if (!state) return Err{not_found_if_no_rows(std::move(state).error())};
    if (state->status != "pending" || state->claimed) return Err{refusal(*state)};
    WF_TRY(std::uint32_t changed, detail::run_counted(db, kCancelSql, {id, stale_before}));
    if (changed > 0) return {};
    // The row changed between the read and the update: the service claimed it, most likely.
    auto after = read_state();
    if (!after) return Err{not_found_if_no_rows(std::move(after).error())};
    if (after->status != "pending" || after->claimed) return Err{refusal(*after)};
    return Err{StorageError::not_found()};
}

Result<void, StorageError> delete_finished_scheduled_email(Connection& db, const Uuid& id) {
    WF_TRY(std::uint64_t deleted, delete_rows(db, kDeleteFinishedSql, {id}));
    // A count of zero cannot tell a missing row from a pending one, so the message covers both.
    if (deleted == 0)
        return Err{StorageError::other("email not found or is still pending (use cancel instead)")};
    return {};
}

Result<std::uint64_t, StorageError> clear_finished_scheduled_emails(
    Connection& db, const std::optional<Uuid>& account_id) {
    if (account_id) return delete_rows(db, kClearAccountSql, {*account_id});
    return delete_rows(db, kClearAllSql, {});
}

}  // namespace wf::storage
