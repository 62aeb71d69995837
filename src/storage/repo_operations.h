// The operations queue: a journal of local changes still to reach the server. Entries are
// inserted "pending" before the change is reported done to the user, carried by the account's
// operation worker in insertion order, and deleted once carried (or closed "failed" with the
// reason when the server refused them); while a flag change is open, synchronisation keeps the
// local flags.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/decode_error.h"
#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

enum class QueueOpType {
    FlagChange,
    Move,
    Delete,
    MarkAllSeen,
    EmptyFolder,
    CreateFolder,
    DeleteFolder,
    RenameFolder,
    RefreshFolders,
    Append,
    DraftCopy
};
enum class QueueStatus { Pending, InProgress, Failed, Done };

// "flag_change", "move", "delete", "mark_all_seen", "empty_folder", "create_folder",
// "delete_folder", "rename_folder", "refresh_folders", "append", "draft_copy".
std::string_view queue_op_type_text(QueueOpType type);
// "pending", "in_progress", "failed", "done".
std::string_view queue_status_text(QueueStatus status);

// The change itself. Folder paths are server paths; message_id is the stored Message-ID.
struct FlagChangeOp {
    std::string folder_path;
    std::string message_id;
    std::optional<bool> seen;     // absent when the change does not touch it (a star alone)
    std::optional<bool> starred;  // absent when the change does not touch it
    // Set only by a sent reply marking the message it answers; stored only when present, so
    // entries written before it existed read the same.
    std::optional<bool> answered;
    friend bool operator==(const FlagChangeOp&, const FlagChangeOp&) = default;
};
// UIDs name messages only under one UIDVALIDITY of their folder: `uid_validity` (0: unknown)
// is the one they were read under, and `message_ids` (parallel to the UIDs, "" when unknown)
// lets them be found again after it changed. Both are written only when known.
struct MoveOp {
    std::string source_folder;
    std::string target_folder;
    std::vector<std::uint32_t> uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> message_ids;
    friend bool operator==(const MoveOp&, const MoveOp&) = default;
};
struct DeleteOp {
    std::string folder_path;
    std::vector<std::uint32_t> uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> message_ids;
    friend bool operator==(const DeleteOp&, const DeleteOp&) = default;
};
struct MarkAllSeenOp {
    std::string folder_path;
    bool seen = false;
    friend bool operator==(const MarkAllSeenOp&, const MarkAllSeenOp&) = default;
};
struct EmptyFolderOp {
    std::string folder_path;
    friend bool operator==(const EmptyFolderOp&, const EmptyFolderOp&) = default;
};

struct CreateFolderOp {
    std::string path;
    friend bool operator==(const CreateFolderOp&, const CreateFolderOp&) = default;
};
struct DeleteFolderOp {
    std::string path;
    friend bool operator==(const DeleteFolderOp&, const DeleteFolderOp&) = default;
};
struct RenameFolderOp {
    std::string old_path;
    std::string new_path;
    friend bool operator==(const RenameFolderOp&, const RenameFolderOp&) = default;
};
struct RefreshFoldersOp {
    friend bool operator==(const RefreshFoldersOp&, const RefreshFoldersOp&) = default;
};
// A whole message to file in a folder once (the Sent copy of a delivered message): the bytes as
// delivered, found on the server by their Message-ID before they are appended again.
struct AppendOp {
    std::string folder_path;
    std::string message_id;  // with its angle brackets, as in the message's header
    std::string flags;       // "(\\Seen)"
    std::string message;     // the bytes (stored base64-encoded)
    friend bool operator==(const AppendOp&, const AppendOp&) = default;
};

// A draft's one copy in the Drafts folder: the newest version to file (none when the draft went
// and only its earlier copies are to be removed) and the earlier copies it replaces, by UID
// (valid under `uid_validity`; 0: unknown) and by Message-ID, whichever finds them.
struct DraftCopyOp {
    std::string folder_path;
    std::string draft_id;    // the local draft row's id
    std::string message_id;  // with its angle brackets; "" when nothing is to be filed
    std::string message;     // the bytes (stored base64-encoded)
    std::vector<std::uint32_t> old_uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> old_message_ids;
    friend bool operator==(const DraftCopyOp&, const DraftCopyOp&) = default;
};

// The variants are in the order of QueueOpType.
struct PendingOp {
    using FlagChange = FlagChangeOp;
    using Move = MoveOp;
    using Delete = DeleteOp;
    using MarkAllSeen = MarkAllSeenOp;
    using EmptyFolder = EmptyFolderOp;
    std::variant<FlagChange, Move, Delete, MarkAllSeen, EmptyFolder, CreateFolderOp, DeleteFolderOp,
                 RenameFolderOp, RefreshFoldersOp, AppendOp, DraftCopyOp>
        value;
    friend bool operator==(const PendingOp&, const PendingOp&) = default;
};

// Compact JSON of the payload: {"type":…, then the variant's fields in order}; an absent
// seen or starred is null, no uids is []. Every payload has a form, so nothing fails.
std::string serialize_pending_op(const PendingOp& op);
// The reverse; the error is the JSON reader's, whose display() is its message ("missing field
// `folder_path`", "unknown variant `x`, expected one of ...", "message_ids does not match
// uids", ..., with the line and column of a text that is no JSON).
Result<PendingOp, json::DecodeError> parse_pending_op(std::string_view text);
// The queue type a payload is stored under.
QueueOpType queue_op_type_of(const PendingOp& op);

// A program carrying the entry to the server: the carrier's process identity
// (this_process_identity) and when it took the entry, in seconds since 1970.
struct OperationClaim {
    std::string by;
    std::int64_t at = 0;
    friend bool operator==(const OperationClaim&, const OperationClaim&) = default;
};

struct QueuedOperation {
    std::string id;  // stored text form
    Uuid account_id;
    QueueOpType op_type = QueueOpType::FlagChange;
    PendingOp payload;
    std::string created_at;  // stored text form: RFC 3339, UTC, "+00:00"
    QueueStatus status = QueueStatus::Pending;
    std::uint32_t retry_count = 0;
    std::optional<std::string> last_error;
    std::optional<OperationClaim> claim;  // none when no one carries it (never written by enqueue)
    friend bool operator==(const QueuedOperation&, const QueuedOperation&) = default;
};

// A new pending entry with a fresh random id and the current time; touches no database.
QueuedOperation new_queued_operation(const Uuid& account_id, QueueOpType op_type,
                                     PendingOp payload);
// A payload that cannot be written is Other with the writer's message, and nothing is inserted.
Result<void, StorageError> enqueue_operation(Connection& db, const QueuedOperation& op);

// The account's pending and in-progress entries in the order they were inserted (the order the
// worker carries them in). Entries whose payload does not read are listed apart with the reason.
struct OpenOperations {
    std::vector<QueuedOperation> readable;
    std::vector<std::pair<std::string, std::string>> unreadable;  // id, why
};
Result<OpenOperations, StorageError> list_open_operations(Connection& db, const Uuid& account_id);
// How many pending or in-progress entries the account has.
Result<std::size_t, StorageError> count_open_operations(Connection& db, const Uuid& account_id);
// Every account's pending and in-progress entries, as (entry id, account id), without their
// payloads: what a caller compares before and after a step to see which queues it grew.
struct OpenOperationRef {
    std::string id;
    Uuid account_id;
    friend bool operator==(const OpenOperationRef&, const OpenOperationRef&) = default;
};
Result<std::vector<OpenOperationRef>, StorageError> list_open_operation_refs(Connection& db);
// Several programs carry one account's queue; each claims an entry before it carries it, so no
// entry is carried by two at once. The claim is one conditional UPDATE: it succeeds (true) when
// the entry is still open and unclaimed, claimed by `by` itself, claimed before `stale_before`
// (a claim that old is abandoned), or claimed by exactly `ended` (a claimer the caller found
// ended; none matches no claimer). The entry is then in progress, claimed by `by` at `now`.
// False when another holds it, or it is no longer open.
Result<bool, StorageError> claim_operation(Connection& db, std::string_view id, std::string_view by,
                                           std::int64_t now, std::int64_t stale_before,
                                           const std::optional<std::string>& ended);
// Gives up `by`'s claim: the entry is pending and unclaimed again (carried by whoever comes
// next). An entry claimed by another is left alone.
Result<void, StorageError> release_operation_claim(Connection& db, std::string_view id,
                                                   std::string_view by);
// A carried entry goes: nothing of it should keep protecting local state.
Result<void, StorageError> delete_operation(Connection& db, std::string_view id);
// Closes the entry "failed" with the reason; `attempts` are added to its retry count.
Result<void, StorageError> fail_operation(Connection& db, std::string_view id,
                                          std::string_view error, std::uint32_t attempts);
// The entry stays open (it is carried again later, by whoever claims it then) with the reason
// of its last failure; its claim is given up.
Result<void, StorageError> note_operation_failure(Connection& db, std::string_view id,
                                                  std::string_view error, std::uint32_t attempts);
// The stored Message-IDs (without angle brackets, as stored) of the folder's messages with
// these UIDs, parallel to `uids`; "" for a UID the store does not know.
Result<std::vector<std::string>, StorageError> message_ids_for_uids(
    Connection& db, const Uuid& account_id, std::string_view folder_path,
    const std::vector<std::uint32_t>& uids);

// The payload's folder path and Message-ID are compared exactly (as JSON values), so no
// character of them acts as a wildcard and INBOX never matches INBOX/Sub.
//
// Closes every pending or in-progress flag change of the account for that folder and message.
Result<void, StorageError> supersede_flag_change_ops(Connection& db, const Uuid& account_id,
                                                     std::string_view folder_path,
                                                     std::string_view message_id);
// Closes every pending or in-progress mark-all entry of the account for that folder.
Result<void, StorageError> supersede_mark_all_seen_ops(Connection& db, const Uuid& account_id,
                                                       std::string_view folder_path);
// True when a pending or in-progress flag change of the account exists for folder and message.
Result<bool, StorageError> has_pending_flag_change(Connection& db, const Uuid& account_id,
                                                   std::string_view folder_path,
                                                   std::string_view message_id);
// The Message-IDs for which has_pending_flag_change answers true in that folder, read at once.
Result<std::set<std::string>, StorageError> pending_flag_change_message_ids(
    Connection& db, const Uuid& account_id, std::string_view folder_path);

// Takes the account's open draft copies of one draft out of the queue (a later save replaces
// them, or the draft went) and returns them in insertion order. An entry the worker is carrying
// at this moment goes too: what it files is found and removed by the entry that replaces it.
Result<std::vector<DraftCopyOp>, StorageError> take_open_draft_copies(Connection& db,
                                                                      const Uuid& account_id,
                                                                      std::string_view draft_id);

// An entry closed "failed" (the server refused it for good), as the queue shows it until the
// user drops it: the payload when it still reads, and the reason.
struct FailedOperation {
    std::string id;
    std::optional<PendingOp> payload;
    std::string error;
    friend bool operator==(const FailedOperation&, const FailedOperation&) = default;
};
// The account's newest `limit` failed entries, newest first.
Result<std::vector<FailedOperation>, StorageError> list_failed_operations(Connection& db,
                                                                          const Uuid& account_id,
                                                                          std::size_t limit);
// Deletes the entry when it is a failed one; the account it was queued for, none when no failed
// entry has the id (one still open is never taken out this way).
Result<std::optional<Uuid>, StorageError> delete_failed_operation(Connection& db,
                                                                  std::string_view id);

// Deletes the entries done more than a day ago; the number deleted. The stored times are RFC 3339
// text, so the comparison is by time, not by text.
Result<std::uint32_t, StorageError> delete_finished_operations(Connection& db);
// Deletes the failed entries tried `max_retries` times or more; the number deleted.
Result<std::uint32_t, StorageError> delete_exhausted_failed_operations(Connection& db,
                                                                       std::int32_t max_retries);

}  // namespace wf::storage
