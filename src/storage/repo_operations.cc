#include "storage/repo_operations.h"

#include <array>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "util/base64.h"
#include "util/time.h"

namespace wf::storage {

namespace {

constexpr std::array<std::string_view, 11> kOpTypeTexts = {
    "flag_change",     "move",          "delete",        "mark_all_seen",
    "empty_folder",    "create_folder", "delete_folder", "rename_folder",
    "refresh_folders", "append",        "draft_copy"};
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

void write_uids(json::Writer& w, const std::vector<std::uint32_t>& uids,
                std::string_view key = "uids") {
    w.key(key);
    w.begin_array();
    for (std::uint32_t uid : uids) w.u64(uid);
    w.end_array();
}

void write_uid_context(json::Writer& w, std::uint32_t uid_validity,
                       const std::vector<std::string>& message_ids) {
    if (uid_validity != 0) {
        w.key("uid_validity");
        w.u64(uid_validity);
    }
    if (!message_ids.empty()) {
        w.key("message_ids");
        w.begin_array();
        for (const auto& id : message_ids) w.string(id);
        w.end_array();
    }
}

struct PayloadWriter {
    json::Writer& w;
    void operator()(const FlagChangeOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        w.key("message_id");
        w.string(op.message_id);
        w.key("seen");
        if (op.seen) {
            w.boolean(*op.seen);
        } else {
            w.null();
        }
        w.key("starred");
        if (op.starred) {
            w.boolean(*op.starred);
        } else {
            w.null();
        }
        if (op.answered) {
            w.key("answered");
            w.boolean(*op.answered);
        }
    }
    void operator()(const MoveOp& op) const {
        w.key("source_folder");
        w.string(op.source_folder);
        w.key("target_folder");
        w.string(op.target_folder);
        write_uids(w, op.uids);
        write_uid_context(w, op.uid_validity, op.message_ids);
    }
    void operator()(const DeleteOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        write_uids(w, op.uids);
        write_uid_context(w, op.uid_validity, op.message_ids);
    }
    void operator()(const CreateFolderOp& op) const {
        w.key("path");
        w.string(op.path);
    }
    void operator()(const DeleteFolderOp& op) const {
        w.key("path");
        w.string(op.path);
    }
    void operator()(const RenameFolderOp& op) const {
        w.key("old_path");
        w.string(op.old_path);
        w.key("new_path");
        w.string(op.new_path);
    }
    void operator()(const RefreshFoldersOp&) const {}
    void operator()(const AppendOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        w.key("message_id");
        w.string(op.message_id);
        w.key("flags");
        w.string(op.flags);
        // Base64: the bytes need not be text.
        w.key("message");
        w.string(base64_encode(op.message));
    }
    void operator()(const DraftCopyOp& op) const {
        w.key("folder_path");
        w.string(op.folder_path);
        w.key("draft_id");
        w.string(op.draft_id);
        w.key("message_id");
        w.string(op.message_id);
        w.key("message");
        w.string(base64_encode(op.message));
        write_uids(w, op.old_uids, "old_uids");
        w.key("uid_validity");
        w.u64(op.uid_validity);
        w.key("old_message_ids");
        w.begin_array();
        for (const auto& id : op.old_message_ids) w.string(id);
        w.end_array();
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

namespace {

using Json = nlohmann::json;

Result<std::string, std::string> text_member(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return Err{std::string("missing ") + key};
    return it->get<std::string>();
}

Result<std::string, std::string> bytes_member(const Json& j, const char* key) {
    WF_TRY(std::string encoded, text_member(j, key));
    auto bytes = base64_decode_strict(encoded);
    if (!bytes) return Err{std::string(key) + " is not base64"};
    return std::move(*bytes);
}

Result<std::vector<std::string>, std::string> texts_member(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return Err{std::string("missing ") + key};
    std::vector<std::string> out;
    for (const Json& v : *it) {
        if (!v.is_string()) return Err{std::string(key) + " holds a value that is no text"};
        out.push_back(v.get<std::string>());
    }
    return out;
}

Result<bool, std::string> bool_member(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return Err{std::string("missing ") + key};
    return it->get<bool>();
}

bool is_u32(const Json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu;
}

Result<std::vector<std::uint32_t>, std::string> uids_member(const Json& j,
                                                            const char* key = "uids") {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return Err{std::string("missing ") + key};
    std::vector<std::uint32_t> out;
    for (const Json& v : *it) {
        if (!is_u32(v)) return Err{std::string(key) + " holds a value that is no UID"};
        out.push_back(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
    }
    return out;
}

// The optional UIDVALIDITY and Message-IDs beside a UID list.
Result<void, std::string> uid_context(const Json& j, std::size_t uid_count,
                                      std::uint32_t& uid_validity,
                                      std::vector<std::string>& message_ids) {
    if (auto it = j.find("uid_validity"); it != j.end()) {
        if (!is_u32(*it)) return Err{std::string("uid_validity is no UIDVALIDITY")};
        uid_validity = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (auto it = j.find("message_ids"); it != j.end()) {
        if (!it->is_array() || it->size() != uid_count)
            return Err{std::string("message_ids does not match uids")};
        for (const Json& v : *it) {
            if (!v.is_string())
                return Err{std::string("message_ids holds a value that is no text")};
            message_ids.push_back(v.get<std::string>());
        }
    }
    return {};
}

}  // namespace

Result<PendingOp, std::string> parse_pending_op(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Err{std::string("not JSON")};
    WF_TRY(std::string type, text_member(j, "type"));
    std::size_t kind = kOpTypeTexts.size();
    for (std::size_t i = 0; i < kOpTypeTexts.size(); ++i)
        if (kOpTypeTexts[i] == type) kind = i;
    switch (static_cast<QueueOpType>(kind)) {
        case QueueOpType::FlagChange: {
            FlagChangeOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            WF_TRY(op.message_id, text_member(j, "message_id"));
            // Present always; null when the change leaves the read state alone.
            if (auto it = j.find("seen"); it == j.end() || !it->is_null()) {
                WF_TRY(op.seen, bool_member(j, "seen"));
            }
            if (auto it = j.find("starred"); it != j.end() && !it->is_null()) {
                if (!it->is_boolean()) return Err{std::string("starred is no boolean")};
                op.starred = it->get<bool>();
            }
            if (auto it = j.find("answered"); it != j.end() && !it->is_null()) {
                if (!it->is_boolean()) return Err{std::string("answered is no boolean")};
                op.answered = it->get<bool>();
            }
            return PendingOp{op};
        }
        case QueueOpType::Move: {
            MoveOp op;
            WF_TRY(op.source_folder, text_member(j, "source_folder"));
            WF_TRY(op.target_folder, text_member(j, "target_folder"));
            WF_TRY(op.uids, uids_member(j));
            WF_TRY_VOID(uid_context(j, op.uids.size(), op.uid_validity, op.message_ids));
            return PendingOp{op};
        }
        case QueueOpType::Delete: {
            DeleteOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            WF_TRY(op.uids, uids_member(j));
            WF_TRY_VOID(uid_context(j, op.uids.size(), op.uid_validity, op.message_ids));
            return PendingOp{op};
        }
        case QueueOpType::MarkAllSeen: {
            MarkAllSeenOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            WF_TRY(op.seen, bool_member(j, "seen"));
            return PendingOp{op};
        }
        case QueueOpType::EmptyFolder: {
            EmptyFolderOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            return PendingOp{op};
        }
        case QueueOpType::CreateFolder: {
            CreateFolderOp op;
            WF_TRY(op.path, text_member(j, "path"));
            return PendingOp{op};
        }
        case QueueOpType::DeleteFolder: {
            DeleteFolderOp op;
            WF_TRY(op.path, text_member(j, "path"));
            return PendingOp{op};
        }
        case QueueOpType::RenameFolder: {
            RenameFolderOp op;
            WF_TRY(op.old_path, text_member(j, "old_path"));
            WF_TRY(op.new_path, text_member(j, "new_path"));
            return PendingOp{op};
        }
        case QueueOpType::RefreshFolders:
            return PendingOp{RefreshFoldersOp{}};
        case QueueOpType::Append: {
            AppendOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            WF_TRY(op.message_id, text_member(j, "message_id"));
            WF_TRY(op.flags, text_member(j, "flags"));
            WF_TRY(op.message, bytes_member(j, "message"));
            return PendingOp{op};
        }
        case QueueOpType::DraftCopy: {
            DraftCopyOp op;
            WF_TRY(op.folder_path, text_member(j, "folder_path"));
            WF_TRY(op.draft_id, text_member(j, "draft_id"));
            WF_TRY(op.message_id, text_member(j, "message_id"));
            WF_TRY(op.message, bytes_member(j, "message"));
            WF_TRY(op.old_uids, uids_member(j, "old_uids"));
            auto validity = j.find("uid_validity");
            if (validity == j.end() || !is_u32(*validity))
                return Err{std::string("uid_validity is no UIDVALIDITY")};
            op.uid_validity = static_cast<std::uint32_t>(validity->get<std::uint64_t>());
            WF_TRY(op.old_message_ids, texts_member(j, "old_message_ids"));
            return PendingOp{op};
        }
    }
    return Err{"unknown type \"" + type + "\""};
}

QueueOpType queue_op_type_of(const PendingOp& op) {
    return static_cast<QueueOpType>(op.value.index());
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

Result<std::set<std::string>, StorageError> pending_flag_change_message_ids(
    Connection& db, const Uuid& account_id, std::string_view folder_path) {
    // The same match as above without the Message-ID; only text members, since "= ?3" with a
    // bound text never equals a number.
    static const std::string sql =
        "SELECT " WF_PAYLOAD_MEMBER("$.message_id") " AS m FROM operations_queue WHERE "
        "account_id = ?1 AND op_type = 'flag_change' AND status IN ('pending', 'in_progress') "
        "AND " WF_PAYLOAD_MEMBER("$.folder_path") " = ?2 AND typeof(m) = 'text' AND m <> ''";
    WF_TRY(auto ids, detail::list(db, sql, {account_id, folder_path},
                                  [](const Row& row) { return row.text(0); }));
    return std::set<std::string>(std::make_move_iterator(ids.begin()),
                                 std::make_move_iterator(ids.end()));
}

Result<std::vector<DraftCopyOp>, StorageError> take_open_draft_copies(Connection& db,
                                                                      const Uuid& account_id,
                                                                      std::string_view draft_id) {
    struct Raw {
        std::string id;
        std::string payload;
    };
    WF_TRY(auto rows,
           detail::list(db,
                        "SELECT id, payload FROM operations_queue WHERE account_id = ?1 AND "
                        "op_type = 'draft_copy' AND status IN ('pending', 'in_progress') "
                        "AND " WF_PAYLOAD_MEMBER("$.draft_id") " = ?2 ORDER BY rowid",
                        {account_id, draft_id}, [](const Row& row) -> Result<Raw, SqlError> {
                            Raw r;
                            WF_TRY(r.id, row.text(0));
                            WF_TRY(r.payload, row.text(1));
                            return r;
                        }));
    std::vector<DraftCopyOp> out;
    for (const Raw& r : rows) {
        // One that does not read is left for the worker, which closes it with the reason.
        auto payload = parse_pending_op(r.payload);
        if (!payload) continue;
        const auto* copy = std::get_if<DraftCopyOp>(&payload->value);
        if (!copy) continue;
        out.push_back(*copy);
        WF_TRY_VOID(delete_operation(db, r.id));
    }
    return out;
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

Result<OpenOperations, StorageError> list_open_operations(Connection& db, const Uuid& account_id) {
    struct Raw {
        std::string id;
        std::string op_type;
        std::string payload;
        std::string created_at;
        std::string status;
        std::uint32_t retry_count = 0;
        std::optional<std::string> last_error;
        std::optional<std::string> claimed_by;
        std::optional<std::int64_t> claimed_at;
    };
    // rowid is the insertion order: created_at has only the resolution of its text.
    WF_TRY(auto rows,
           detail::list(db,
                        "SELECT id, op_type, payload, created_at, status, retry_count, "
                        "last_error, claimed_by, claimed_at FROM operations_queue WHERE "
                        "account_id = ?1 AND status IN ('pending', 'in_progress') ORDER BY rowid",
                        {account_id}, [](const Row& row) -> Result<Raw, SqlError> {
                            Raw r;
                            WF_TRY(r.id, row.text(0));
                            WF_TRY(r.op_type, row.text(1));
                            WF_TRY(r.payload, row.text(2));
                            WF_TRY(r.created_at, row.text(3));
                            WF_TRY(r.status, row.text(4));
                            WF_TRY(r.retry_count, row.u32(5));
                            WF_TRY(r.last_error, row.optional_text(6));
                            WF_TRY(r.claimed_by, row.optional_text(7));
                            WF_TRY(r.claimed_at, row.optional_i64(8));
                            return r;
                        }));
    OpenOperations out;
    for (Raw& r : rows) {
        auto payload = parse_pending_op(r.payload);
        if (!payload) {
            out.unreadable.emplace_back(r.id, std::move(payload).error());
            continue;
        }
        QueuedOperation op;
        op.id = std::move(r.id);
        op.account_id = account_id;
        op.op_type = queue_op_type_of(*payload);
        op.payload = std::move(payload).value();
        op.created_at = std::move(r.created_at);
        op.status = r.status == "in_progress" ? QueueStatus::InProgress : QueueStatus::Pending;
        op.retry_count = r.retry_count;
        op.last_error = std::move(r.last_error);
        if (r.claimed_by)
            op.claim = OperationClaim{std::move(*r.claimed_by), r.claimed_at.value_or(0)};
        out.readable.push_back(std::move(op));
    }
    return out;
}

Result<std::size_t, StorageError> count_open_operations(Connection& db, const Uuid& account_id) {
    auto count = query_row(db,
                           "SELECT COUNT(*) FROM operations_queue WHERE account_id = ?1 AND "
                           "status IN ('pending', 'in_progress')",
                           {account_id}, [](const Row& row) { return row.u32(0); });
    if (!count) return Err{StorageError(std::move(count).error())};
    return static_cast<std::size_t>(*count);
}

Result<std::vector<OpenOperationRef>, StorageError> list_open_operation_refs(Connection& db) {
    return detail::list(db,
                        "SELECT id, account_id FROM operations_queue WHERE status IN "
                        "('pending', 'in_progress') ORDER BY rowid",
                        {}, [](const Row& row) -> Result<OpenOperationRef, SqlError> {
                            OpenOperationRef ref;
                            WF_TRY(ref.id, row.text(0));
                            WF_TRY(ref.account_id, row.uuid(1));
                            return ref;
                        });
}

Result<bool, StorageError> claim_operation(Connection& db, std::string_view id, std::string_view by,
                                           std::int64_t now, std::int64_t stale_before,
                                           const std::optional<std::string>& ended) {
    // A claim without a time is as good as abandoned: nothing could ever make it stale.
    WF_TRY(std::uint32_t changed,
           detail::run_counted(
               db,
               "UPDATE operations_queue SET status = 'in_progress', claimed_by = ?2, "
               "claimed_at = ?3 WHERE id = ?1 AND status IN ('pending', 'in_progress') AND "
               "(claimed_by IS NULL OR claimed_by = ?2 OR claimed_at IS NULL OR "
               "claimed_at < ?4 OR claimed_by = ?5)",
               {id, by, now, stale_before, ended}));
    return changed > 0;
}

Result<void, StorageError> release_operation_claim(Connection& db, std::string_view id,
                                                   std::string_view by) {
    return detail::run(db,
                       "UPDATE operations_queue SET status = 'pending', claimed_by = NULL, "
                       "claimed_at = NULL WHERE id = ?1 AND claimed_by = ?2 AND "
                       "status = 'in_progress'",
                       {id, by});
}

Result<void, StorageError> delete_operation(Connection& db, std::string_view id) {
    return detail::run(db, "DELETE FROM operations_queue WHERE id = ?1", {id});
}

Result<void, StorageError> fail_operation(Connection& db, std::string_view id,
                                          std::string_view error, std::uint32_t attempts) {
    return detail::run(db,
                       "UPDATE operations_queue SET status = 'failed', last_error = ?2, "
                       "retry_count = retry_count + ?3 WHERE id = ?1",
                       {id, error, attempts});
}

Result<void, StorageError> note_operation_failure(Connection& db, std::string_view id,
                                                  std::string_view error, std::uint32_t attempts) {
    return detail::run(db,
                       "UPDATE operations_queue SET status = 'pending', last_error = ?2, "
                       "retry_count = retry_count + ?3, claimed_by = NULL, claimed_at = NULL "
                       "WHERE id = ?1",
                       {id, error, attempts});
}

Result<std::vector<std::string>, StorageError> message_ids_for_uids(
    Connection& db, const Uuid& account_id, std::string_view folder_path,
    const std::vector<std::uint32_t>& uids) {
    std::vector<std::string> out;
    out.reserve(uids.size());
    for (std::uint32_t uid : uids) {
        WF_TRY(auto ids, detail::list(db,
                                      "SELECT e.message_id FROM emails e JOIN folders f ON "
                                      "f.id = e.folder_id WHERE f.account_id = ?1 AND "
                                      "f.path = ?2 AND e.imap_uid = ?3 LIMIT 1",
                                      {account_id, folder_path, uid},
                                      [](const Row& row) { return row.optional_text(0); }));
        out.push_back(!ids.empty() && ids.front() ? *ids.front() : std::string());
    }
    return out;
}

}  // namespace wf::storage
