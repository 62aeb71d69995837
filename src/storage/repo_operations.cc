#include "storage/repo_operations.h"

#include <array>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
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

using json::defaulted;
using json::omitted_at_default;
using json::required;

// A message's bytes, kept as base64 text: they need not be text themselves.
struct Base64Bytes {
    using type = std::string;
    static json::Decoded<std::string> from_value(const json::Value& v) {
        WF_TRY(std::string encoded, json::read_string(v));
        auto bytes = base64_decode_strict(encoded);
        if (!bytes) return Err{json::custom_error("message is not base64")};
        return std::move(*bytes);
    }
    static void write(json::Writer& w, const std::string& bytes) { w.string(base64_encode(bytes)); }
};

// Keys added after the first entries were stored (answered, the UIDVALIDITY and Message-IDs of
// a UID list) are written only when set, so older entries read as they always did.
constexpr json::Field<FlagChangeOp> kFlagChangeFields[] = {
    required<&FlagChangeOp::folder_path>("folder_path"),
    required<&FlagChangeOp::message_id>("message_id"),
    required<&FlagChangeOp::seen>("seen"),  // null when the change leaves the read state alone
    defaulted<&FlagChangeOp::starred>("starred"),
    omitted_at_default<&FlagChangeOp::answered>("answered"),
};
constexpr json::Field<MoveOp> kMoveFields[] = {
    required<&MoveOp::source_folder>("source_folder"),
    required<&MoveOp::target_folder>("target_folder"),
    required<&MoveOp::uids>("uids"),
    omitted_at_default<&MoveOp::uid_validity>("uid_validity"),
    omitted_at_default<&MoveOp::message_ids>("message_ids"),
};
constexpr json::Field<DeleteOp> kDeleteFields[] = {
    required<&DeleteOp::folder_path>("folder_path"),
    required<&DeleteOp::uids>("uids"),
    omitted_at_default<&DeleteOp::uid_validity>("uid_validity"),
    omitted_at_default<&DeleteOp::message_ids>("message_ids"),
};
constexpr json::Field<MarkAllSeenOp> kMarkAllSeenFields[] = {
    required<&MarkAllSeenOp::folder_path>("folder_path"),
    required<&MarkAllSeenOp::seen>("seen"),
};
constexpr json::Field<EmptyFolderOp> kEmptyFolderFields[] = {
    required<&EmptyFolderOp::folder_path>("folder_path"),
};
constexpr json::Field<CreateFolderOp> kCreateFolderFields[] = {
    required<&CreateFolderOp::path>("path"),
};
constexpr json::Field<DeleteFolderOp> kDeleteFolderFields[] = {
    required<&DeleteFolderOp::path>("path"),
};
constexpr json::Field<RenameFolderOp> kRenameFolderFields[] = {
    required<&RenameFolderOp::old_path>("old_path"),
    required<&RenameFolderOp::new_path>("new_path"),
};
constexpr json::Field<AppendOp> kAppendFields[] = {
    required<&AppendOp::folder_path>("folder_path"),
    required<&AppendOp::message_id>("message_id"),
    required<&AppendOp::flags>("flags"),
    required<&AppendOp::message, Base64Bytes>("message"),
};
constexpr json::Field<DraftCopyOp> kDraftCopyFields[] = {
    required<&DraftCopyOp::folder_path>("folder_path"),
    required<&DraftCopyOp::draft_id>("draft_id"),
    required<&DraftCopyOp::message_id>("message_id"),
    required<&DraftCopyOp::message, Base64Bytes>("message"),
    required<&DraftCopyOp::old_uids>("old_uids"),
    required<&DraftCopyOp::uid_validity>("uid_validity"),
    required<&DraftCopyOp::old_message_ids>("old_message_ids"),
};

// One table for each kind, in the order of the variants (and of kOpTypeTexts).
constexpr std::tuple kOpSpecs{
    json::RecordSpec<FlagChangeOp>{"struct FlagChangeOp", kFlagChangeFields},
    json::RecordSpec<MoveOp>{"struct MoveOp", kMoveFields},
    json::RecordSpec<DeleteOp>{"struct DeleteOp", kDeleteFields},
    json::RecordSpec<MarkAllSeenOp>{"struct MarkAllSeenOp", kMarkAllSeenFields},
    json::RecordSpec<EmptyFolderOp>{"struct EmptyFolderOp", kEmptyFolderFields},
    json::RecordSpec<CreateFolderOp>{"struct CreateFolderOp", kCreateFolderFields},
    json::RecordSpec<DeleteFolderOp>{"struct DeleteFolderOp", kDeleteFolderFields},
    json::RecordSpec<RenameFolderOp>{"struct RenameFolderOp", kRenameFolderFields},
    json::RecordSpec<RefreshFoldersOp>{"struct RefreshFoldersOp", {}},
    json::RecordSpec<AppendOp>{"struct AppendOp", kAppendFields},
    json::RecordSpec<DraftCopyOp>{"struct DraftCopyOp", kDraftCopyFields},
};
using OpVariant = decltype(PendingOp::value);
static_assert(std::tuple_size_v<decltype(kOpSpecs)> == std::variant_size_v<OpVariant>);
static_assert(kOpTypeTexts.size() == std::variant_size_v<OpVariant>);

template <class Op>
constexpr const json::RecordSpec<Op>& op_spec() {
    return std::get<json::RecordSpec<Op>>(kOpSpecs);
}

// Message-IDs, when given, stand beside the UIDs one for one.
template <class Op>
json::Status check_uid_context(const Op& op) {
    if constexpr (requires { op.message_ids; }) {
        if (!op.message_ids.empty() && op.message_ids.size() != op.uids.size())
            return Err{json::custom_error("message_ids does not match uids")};
    }
    return {};
}

template <std::size_t I>
json::Decoded<PendingOp> read_op(const json::Value& v) {
    using Op = std::variant_alternative_t<I, OpVariant>;
    WF_TRY(Op op, json::read_record_map(v, op_spec<Op>()));
    WF_TRY_VOID(check_uid_context(op));
    return PendingOp{std::move(op)};
}
template <std::size_t... I>
constexpr auto op_readers(std::index_sequence<I...>) {
    return std::array{&read_op<I>...};
}
constexpr auto kOpReaders = op_readers(std::make_index_sequence<std::variant_size_v<OpVariant>>{});

}  // namespace

std::string serialize_pending_op(const PendingOp& op) {
    // The type tag is the op type's own word, in the order of the variants.
    json::Writer w;
    std::visit(
        [&](const auto& payload) {
            using Op = std::decay_t<decltype(payload)>;
            json::write_tagged_record(w, "type", kOpTypeTexts[op.value.index()], payload,
                                      op_spec<Op>());
        },
        op.value);
    return std::move(w).take();
}

Result<PendingOp, json::DecodeError> parse_pending_op(std::string_view text) {
    WF_TRY(json::Value v, json::parse_json_value(text));
    WF_TRY(std::size_t kind, json::identify_tag(v, "type", "struct PendingOp", kOpTypeTexts));
    return kOpReaders[kind](v);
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
    const std::string payload = serialize_pending_op(op.payload);
    return detail::run(db,
                       "INSERT INTO operations_queue (id, account_id, op_type, payload, "
                       "created_at, status, retry_count)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {op.id, op.account_id, queue_op_type_text(op.op_type), payload,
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
            out.unreadable.emplace_back(r.id, payload.error().display());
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

Result<std::vector<FailedOperation>, StorageError> list_failed_operations(Connection& db,
                                                                          const Uuid& account_id,
                                                                          std::size_t limit) {
    struct Raw {
        std::string id;
        std::string payload;
        std::optional<std::string> last_error;
    };
    WF_TRY(auto rows,
           detail::list(db,
                        "SELECT id, payload, last_error FROM operations_queue WHERE "
                        "account_id = ?1 AND status = 'failed' ORDER BY rowid DESC LIMIT ?2",
                        {account_id, static_cast<std::int64_t>(limit)},
                        [](const Row& row) -> Result<Raw, SqlError> {
                            Raw r;
                            WF_TRY(r.id, row.text(0));
                            WF_TRY(r.payload, row.text(1));
                            WF_TRY(r.last_error, row.optional_text(2));
                            return r;
                        }));
    std::vector<FailedOperation> out;
    out.reserve(rows.size());
    for (Raw& r : rows) {
        FailedOperation f;
        f.id = std::move(r.id);
        if (auto payload = parse_pending_op(r.payload)) f.payload = std::move(payload).value();
        f.error = r.last_error.value_or("");
        out.push_back(std::move(f));
    }
    return out;
}

Result<std::optional<Uuid>, StorageError> delete_failed_operation(Connection& db,
                                                                  std::string_view id) {
    auto account = none_if_no_rows(
        query_row(db, "SELECT account_id FROM operations_queue WHERE id = ?1 AND status = 'failed'",
                  {id}, [](const Row& row) { return row.uuid(0); }));
    if (!account) return Err{std::move(account).error()};
    if (!*account) return std::optional<Uuid>();
    WF_TRY_VOID(
        detail::run(db, "DELETE FROM operations_queue WHERE id = ?1 AND status = 'failed'", {id}));
    return *account;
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
