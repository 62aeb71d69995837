// The operations queue: a journal of local changes still to reach the server. Entries are
// inserted "pending" and closed "done" once the operation worker has carried the change; while
// a flag change is pending, synchronisation keeps the local flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

enum class QueueOpType { FlagChange, Move, Delete, MarkAllSeen, EmptyFolder };
enum class QueueStatus { Pending, InProgress, Failed, Done };

// "flag_change", "move", "delete", "mark_all_seen", "empty_folder".
std::string_view queue_op_type_text(QueueOpType type);
// "pending", "in_progress", "failed", "done".
std::string_view queue_status_text(QueueStatus status);

// The change itself. Folder paths are server paths; message_id is the stored Message-ID.
struct FlagChangeOp {
    std::string folder_path;
    std::string message_id;
    bool seen = false;
    std::optional<bool> starred;  // absent when the change does not touch it
    friend bool operator==(const FlagChangeOp&, const FlagChangeOp&) = default;
};
struct MoveOp {
    std::string source_folder;
    std::string target_folder;
    std::vector<std::uint32_t> uids;
    friend bool operator==(const MoveOp&, const MoveOp&) = default;
};
struct DeleteOp {
    std::string folder_path;
    std::vector<std::uint32_t> uids;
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

struct PendingOp {
    using FlagChange = FlagChangeOp;
    using Move = MoveOp;
    using Delete = DeleteOp;
    using MarkAllSeen = MarkAllSeenOp;
    using EmptyFolder = EmptyFolderOp;
    std::variant<FlagChange, Move, Delete, MarkAllSeen, EmptyFolder> value;
    friend bool operator==(const PendingOp&, const PendingOp&) = default;
};

// Compact JSON of the payload: {"type":…, then the variant's fields in order}; an absent
// starred is null, no uids is []. The error is the JSON writer's message.
Result<std::string, std::string> serialize_pending_op(const PendingOp& op);

struct QueuedOperation {
    std::string id;  // stored text form
    Uuid account_id;
    QueueOpType op_type = QueueOpType::FlagChange;
    PendingOp payload;
    std::string created_at;  // stored text form: RFC 3339, UTC, "+00:00"
    QueueStatus status = QueueStatus::Pending;
    std::uint32_t retry_count = 0;
    std::optional<std::string> last_error;
    friend bool operator==(const QueuedOperation&, const QueuedOperation&) = default;
};

// A new pending entry with a fresh random id and the current time; touches no database.
QueuedOperation new_queued_operation(const Uuid& account_id, QueueOpType op_type,
                                     PendingOp payload);
// A payload that cannot be written is Other with the writer's message, and nothing is inserted.
Result<void, StorageError> enqueue_operation(Connection& db, const QueuedOperation& op);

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

// Deletes the entries done more than a day ago; the number deleted. The stored times are RFC 3339
// text, so the comparison is by time, not by text.
Result<std::uint32_t, StorageError> delete_finished_operations(Connection& db);
// Deletes the failed entries tried `max_retries` times or more; the number deleted.
Result<std::uint32_t, StorageError> delete_exhausted_failed_operations(Connection& db,
                                                                       std::int32_t max_retries);

}  // namespace wf::storage
