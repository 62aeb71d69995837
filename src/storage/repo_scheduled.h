// Messages the user asked to send later: one scheduled_emails row each, its message kept as
// opaque JSON text, its status moving from pending to sent, failed or cancelled.
//
// Sending is guarded by a claim. The scheduled-send service claims a due row before it hands
// the message to SMTP, and records the outcome on the claimed row only:
//
//   WF_TRY(auto due, list_due_scheduled_emails(db, Instant::now()));
//   for (auto& row : due) {
//       WF_TRY(bool mine, claim_scheduled_email(db, row.id, Instant::now()));
//       if (!mine) continue;                       // cancelled or being sent meanwhile
//       ... send ...
//       mark_scheduled_sent(db, row.id, Instant::now());    // or mark_scheduled_failed, or
//       set_scheduled_error_note(db, row.id, note);          // (releases it for a retry)
//   }
//
// A claimed row is still 'pending' (the table admits only the four status words) and carries the
// claim time in sent_at. A cancel refuses it, so a message can never end both sent and
// cancelled. A claim older than kScheduledClaimStaleAfter (the process died while sending) may
// be claimed again, or cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/compose.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::storage {

// "SELECT <kScheduledEmailColumns> FROM scheduled_emails …".
inline constexpr std::string_view kScheduledEmailColumns =
    "id, account_id, scheduled_at, raw_email_json, status, error_message, created_at, sent_at";

// Far longer than any SMTP exchange with its time-outs.
inline constexpr std::chrono::minutes kScheduledClaimStaleAfter{30};

// The eight columns. A value that does not convert fails the row with a Database error whose
// message is "Invalid parameter name: " followed by "bad id uuid", "bad account_id uuid",
// "bad scheduled_at", "bad created_at" or "bad status" (checked in that order); a sent_at that
// does not parse reads as absent.
Result<ScheduledEmailRecord, SqlError> map_scheduled_email_row(const Row& row);

// Writes every field of the record as given.
Result<void, StorageError> insert_scheduled_email(Connection& db,
                                                  const ScheduledEmailRecord& record);

// The pending rows due at or before now, earliest first. A row that cannot be read is left out
// and marked failed with the reason as its error message (logged at warn level), so one damaged
// row cannot stop every other scheduled message.
Result<std::vector<ScheduledEmailRecord>, StorageError> list_due_scheduled_emails(Connection& db,
                                                                                  Instant now);

// Claims a pending row for sending (a conditional UPDATE): true when this caller now owns it;
// false when it is not pending, is claimed by a live send, or does not exist.
Result<bool, StorageError> claim_scheduled_email(Connection& db, const Uuid& id, Instant now);

// The outcome of a claimed send: sent (sent_at = time, error cleared) or failed (error text,
// sent_at cleared). NotFound when the row is not a claimed pending row.
Result<void, StorageError> mark_scheduled_sent(Connection& db, const Uuid& id, Instant sent_at);
Result<void, StorageError> mark_scheduled_failed(Connection& db, const Uuid& id,
                                                 std::string_view error);

// Notes on a claimed row, keeping the claim, that its delivery is at the point where the server
// may have it; NotFound when the row is no longer a claimed pending row (cancelled meanwhile).
Result<void, StorageError> note_scheduled_delivering(Connection& db, const Uuid& id,
                                                     std::string_view note);

// Keeps a pending row pending with a retry note, releasing a claim on it; NotFound when the row
// is no longer pending.
Result<void, StorageError> set_scheduled_error_note(Connection& db, const Uuid& id,
                                                    std::string_view note);

// Deletes the finished rows whose created_at text sorts before datetime('now', '-{days} days');
// the number deleted. Pending rows always stay.
Result<std::uint64_t, StorageError> purge_old_scheduled_emails(Connection& db, std::uint32_t days);

// Every row that is not cancelled (of one account when given), newest created first; an
// unreadable row fails the listing.
Result<std::vector<ScheduledEmailRecord>, StorageError> list_scheduled_email_records(
    Connection& db, const std::optional<Uuid>& account_id);

// NotFound when no row has the id.
Result<ScheduledEmailRecord, StorageError> get_scheduled_email(Connection& db, const Uuid& id);

// Cancels a pending row that is not being sent. NotFound when there is no such row; Other
// "cannot cancel scheduled email with status '{}'" with the stored word, or with 'sending' for a
// row the service has claimed.
Result<void, StorageError> cancel_scheduled_email_record(Connection& db, const Uuid& id);

// Deletes one finished row; Other "email not found or is still pending (use cancel instead)"
// when nothing was deleted.
Result<void, StorageError> delete_finished_scheduled_email(Connection& db, const Uuid& id);

// Deletes every finished row (of one account when given); the number deleted.
Result<std::uint64_t, StorageError> clear_finished_scheduled_emails(
    Connection& db, const std::optional<Uuid>& account_id);

}  // namespace wf::storage
