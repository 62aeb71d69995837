#include "storage/repo_operations.h"

#include <array>

#include "json/writer.h"
#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "util/time.h"

namespace wf::storage {

namespace {

constexpr std::array<std::string_view, 5> kOpTypeTexts = {"flag_change", "move", "delete",
                                                          "mark_all_seen", "empty_folder"};
constexpr std::array<std::string_view, 4> kStatusTexts = {"pending", "in_progress", "failed",
                                                          "done"};

// A payload member as a JSON value; a payload that is not JSON matches nothing instead of
// failing every statement that meets it.
#define WF_PAYLOAD_MEMBER(path) \
    "CASE WHEN json_valid(payload) THEN json_extract(payload, '" path "') END"

constexpr std::string_view kFlagChangeMatch =
    "account_id = ?1 AND op_type = 'flag_change' AND status IN ('pending', 'in_progress') "
    "AND " WF_PAYLOAD_MEMBER("$.folder_path") " = ?2 AND " WF_PAYLOAD_MEMBER(
        "$.message_id") " = ?3";

}  // namespace

std::string_view queue_op_type_text(QueueOpType type) {
    return kOpTypeTexts[static_cast<std::size_t>(type)];
}

std::string_view queue_status_text(QueueStatus status) {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

namespace {

void write_uids(json::Writer& w, const std::vector<std::uint32_t>& uids) {
    w.key("uids");
    w.begin_array();
    for (std::uint32_t uid : uids) w.u64(uid);
    w.end_array();
}

struct PayloadWriter {
    json::Writer& w;
    void operator()(const FlagChangeOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        w.key("message_id");
        w.string(op.message_id);
        w.key("seen");
        w.boolean(op.seen);
        w.key("starred");
        if (op.starred) {
            w.boolean(*op.starred);
        } else {
            w.null();
        }
    }
    void operator()(const MoveOp& op) const {
        w.key("source_folder");
        w.string(op.source_folder);
        w.key("target_folder");
        w.string(op.target_folder);
        write_uids(w, op.uids);
    }
    void operator()(const DeleteOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        write_uids(w, op.uids);
    }
    void operator()(const MarkAllSeenOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        w.key("seen");
        w.boolean(op.seen);
    }
    void operator()(const EmptyFolderOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
    }
};

}  // namespace

Result<std::string, std::string> serialize_pending_op(const PendingOp& op) {
    // The type tag is the op type's own word, in the order of the variants.
    json::Writer w;
    w.begin_object();
    w.key("type");
    w.string(kOpTypeTexts[op.value.index()]);
    std::visit(PayloadWriter{w}, op.value);
    w.end_object();
    return std::move(w).take();
}

QueuedOperation new_queued_operation(const Uuid& account_id, QueueOpType op_type,
                                     PendingOp payload) {
    QueuedOperation op;
    op.id = Uuid::random_v4().to_string();
    op.account_id = account_id;
    op.op_type = op_type;
    op.payload = std::move(payload);
    op.created_at = store_time_text(Instant::now());
    op.status = QueueStatus::Pending;
    op.retry_count = 0;
    return op;
}

Result<void, StorageError> enqueue_operation(Connection& db, const QueuedOperation& op) {
    auto payload = serialize_pending_op(op.payload);
    if (!payload) return Err{StorageError::other(std::move(payload).error())};
    return detail::run(db,
                       "INSERT INTO operations_queue (id, account_id, op_type, payload, "
                       "created_at, status, retry_count)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {op.id, op.account_id, queue_op_type_text(op.op_type), *payload,
                        op.created_at, queue_status_text(op.status), op.retry_count});
}

Result<void, StorageError> supersede_flag_change_ops(Connection& db, const Uuid& account_id,
                                                     std::string_view folder_path,
                                                     std::string_view message_id) {
    // A message without a Message-ID cannot be told apart from the folder's other such
    // messages; matching "" would close their entries too.
    if (message_id.empty()) return {};
    static const std::string sql =
        "UPDATE operations_queue SET status = 'done' WHERE " + std::string(kFlagChangeMatch);
    return detail::run(db, sql, {account_id, folder_path, message_id});
}

Result<void, StorageError> supersede_mark_all_seen_ops(Connection& db, const Uuid& account_id,
                                                       std::string_view folder_path) {
    return detail::run(
        db,
        "UPDATE operations_queue SET status = 'done' WHERE account_id = ?1 AND "
        "op_type = 'mark_all_seen' AND status IN ('pending', 'in_progress') AND " WF_PAYLOAD_MEMBER(
            "$.folder_path") " = ?2",
        {account_id, folder_path});
}

Result<bool, StorageError> has_pending_flag_change(Connection& db, const Uuid& account_id,
                                                   std::string_view folder_path,
                                                   std::string_view message_id) {
    // As above: "" would answer for every Message-ID-less entry of the folder.
    if (message_id.empty()) return false;
    static const std::string sql =
        "SELECT COUNT(*) FROM operations_queue WHERE " + std::string(kFlagChangeMatch);
    auto count = query_row(db, sql, {account_id, folder_path, message_id},
                           [](const Row& row) { return row.u32(0); });
    if (!count) return Err{StorageError(std::move(count).error())};
    return *count != 0;
}

Result<std::uint32_t, StorageError> delete_finished_operations(Connection& db) {
    return detail::run_counted(db,
                               "DELETE FROM operations_queue WHERE status = 'done' AND "
                               "julianday(created_at) < julianday('now', '-1 day')",
                               {});
}

Result<std::uint32_t, StorageError> delete_exhausted_failed_operations(Connection& db,
                                                                       std::int32_t max_retries) {
    return detail::run_counted(
        db, "DELETE FROM operations_queue WHERE status = 'failed' AND retry_count >= ?1",
        {max_retries});
}

}  // namespace wf::storage
