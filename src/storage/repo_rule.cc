#include "storage/repo_rule.h"

#include <utility>

#include "storage/rows.h"

namespace wf::storage {

namespace {

constexpr std::string_view kInsertBlockedSql =
    "INSERT OR IGNORE INTO blocked_senders (id, address, account_id, blocked_at) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kListBlockedSql =
    "SELECT id, address, account_id, blocked_at FROM blocked_senders "
    "WHERE account_id = ?1 ORDER BY blocked_at DESC";
constexpr std::string_view kDeleteBlockedSql = "DELETE FROM blocked_senders WHERE id = ?1";

Result<int, StorageError> run(Connection& db, std::string_view sql,
                              std::initializer_list<Value> values) {
    auto changed = execute(db, sql, values);
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return *changed;
}

Result<void, StorageError> run_one(Connection& db, std::string_view sql,
                                   std::initializer_list<Value> values) {
    WF_TRY(int changed, run(db, sql, values));
    if (changed == 0) return Err{StorageError::not_found()};
    return {};
}

template <class Reader>
auto list(Connection& db, std::string_view sql, std::initializer_list<Value> values,
          Reader&& reader) -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    auto bound = stmt->bind(values);
    if (!bound) return Err{StorageError(std::move(bound).error())};
    auto rows = collect_rows(*stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

}  // namespace

// ---- blocked senders ----

Result<BlockedSender, SqlError> map_blocked_sender_row(const Row& row) {
    BlockedSender b;
    WF_TRY(b.id, row.uuid(0));
    WF_TRY(b.address, row.text(1));
    WF_TRY(b.account_id, row.uuid(2));
    WF_TRY(b.blocked_at, row.text(3));
    return b;
}

Result<void, StorageError> insert_blocked_sender(Connection& db, const BlockedSender& b) {
    WF_TRY(int changed, run(db, kInsertBlockedSql, {b.id, b.address, b.account_id, b.blocked_at}));
    (void)changed;
    return {};
}

Result<std::vector<BlockedSender>, StorageError> list_account_blocked_senders(
    Connection& db, const Uuid& account_id) {
    return list(db, kListBlockedSql, {account_id}, map_blocked_sender_row);
}

Result<void, StorageError> delete_blocked_sender(Connection& db, const Uuid& id) {
    return run_one(db, kDeleteBlockedSql, {id});
}

}  // namespace wf::storage
