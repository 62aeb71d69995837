#include "storage/repo_folder.h"

#include <algorithm>

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/row_readers.h"
#include "storage/rows.h"

namespace wf::storage {

using detail::placeholders;
using detail::run;

namespace {

std::string folder_select(std::string_view clause) {
    std::string sql = "SELECT ";
    sql += kFolderColumns;
    sql += ' ';
    sql += clause;
    return sql;
}

const std::string& select_by_id() {
    static const std::string sql = folder_select("FROM folders WHERE id = ?1");
    return sql;
}
const std::string& select_by_path() {
    static const std::string sql =
        folder_select("FROM folders WHERE account_id = ?1 AND path = ?2 LIMIT 1");
    return sql;
}
const std::string& select_by_role() {
    static const std::string sql =
        folder_select("FROM folders WHERE account_id = ?1 AND special_type = ?2 LIMIT 1");
    return sql;
}
const std::string& select_of_account() {
    static const std::string sql =
        folder_select("FROM folders WHERE account_id = ?1 ORDER BY name");
    return sql;
}
const std::string& select_all() {
    static const std::string sql = folder_select("FROM folders ORDER BY account_id, name");
    return sql;
}

Result<std::vector<Folder>, StorageError> collect_folders(Connection& db, std::string_view sql,
                                                          std::initializer_list<Value> values) {
    WF_TRY(Statement stmt,
           detail::prepare_bound(db, sql, Values(values.begin(), values.size()), true));
    auto folders = collect_rows(stmt, map_folder_row);
    if (!folders) return Err{StorageError(std::move(folders).error())};
    return std::move(folders).value();
}

}  // namespace

Result<void, StorageError> upsert_folder(Connection& db, const Folder& folder) {
    std::optional<std::string> role;
    if (folder.special) role = serialize_special_folder(*folder.special);
    return run(db,
               "INSERT INTO folders (id, account_id, name, path, special_type, unread_count, "
               "total_count, parent_id, delimiter) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
               "ON CONFLICT(account_id, path) DO UPDATE SET name = excluded.name, "
               "special_type = excluded.special_type, delimiter = excluded.delimiter",
               {folder.id, folder.account_id, folder.name, folder.path, role, folder.unread_count,
                folder.total_count, folder.parent_id, folder.delimiter});
}

Result<void, StorageError> prune_missing_folders(Connection& db, const Uuid& account_id,
                                                 std::span<const std::string> paths) {
    if (paths.empty()) return {};
    std::vector<Value> values;
    values.reserve(paths.size() + 1);
    values.emplace_back(account_id);
    for (const auto& p : paths) values.emplace_back(p);
    const std::string kept = placeholders(2, paths.size(), ", ");
    const std::string missing =
        "SELECT id FROM folders WHERE account_id = ?1 AND path NOT IN (" + kept + ")";

    // The three statements land together: a child must not lose its parent link unless the
    // parent really goes.
    WF_TRY(auto savepoint, Savepoint::begin(db, "prune_missing_folders"));
    // parent_id has no delete action, so a remaining child would make the delete fail on every
    // pass; it becomes a top-level folder instead.
    WF_TRY_VOID(detail::run_once(
        db, "UPDATE folders SET parent_id = NULL WHERE parent_id IN (" + missing + ")", values));
    // The sync state is keyed by path; a folder that comes back later starts afresh.
    WF_TRY_VOID(
        detail::run_once(db,
                         "DELETE FROM sync_state WHERE account_id = ?1 AND folder_path IN "
                         "(SELECT path FROM folders WHERE account_id = ?1 AND path NOT IN (" +
                             kept + "))",
                         values));
    WF_TRY_VOID(detail::run_once(
        db, "DELETE FROM folders WHERE account_id = ?1 AND path NOT IN (" + kept + ")", values));
    return savepoint.release();
}

Result<Folder, StorageError> get_folder(Connection& db, const Uuid& id) {
    auto folder = query_row(db, select_by_id(), {id}, map_folder_row);
    if (!folder) return Err{StorageError(std::move(folder).error())};
    return std::move(folder).value();
}

Result<std::optional<Folder>, StorageError> get_folder_by_path(Connection& db,
                                                               const Uuid& account_id,
                                                               std::string_view path) {
    return none_if_no_rows(query_row(db, select_by_path(), {account_id, path}, map_folder_row));
}

Result<std::optional<Folder>, StorageError> get_folder_by_special_type(Connection& db,
                                                                       const Uuid& account_id,
                                                                       SpecialFolder role) {
    const std::string stored = serialize_special_folder(role);
    return none_if_no_rows(query_row(db, select_by_role(), {account_id, stored}, map_folder_row));
}

Result<std::vector<Folder>, StorageError> list_account_folders(Connection& db,
                                                               const Uuid& account_id) {
    return collect_folders(db, select_of_account(), {account_id});
}

Result<std::vector<Folder>, StorageError> load_all_folder_rows(Connection& db) {
    return collect_folders(db, select_all(), {});
}

namespace {

// Rounds of counting outside the write lock before the count is made under it.
constexpr int kUnlockedRecounts = 3;

Result<std::int64_t, StorageError> data_version(Connection& db) {
    auto v = query_row(db, "PRAGMA data_version", {}, [](const Row& r) { return r.i64(0); });
    if (!v) return Err{StorageError(std::move(v).error())};
    return *v;
}

struct FolderUnread {
    std::string folder_id;
    std::int64_t counted = 0;  // messages whose seen flag is not true
    std::int64_t stored = 0;   // the folder's unread_count as it is
};

// Every folder (`only` alone, when given) with its unread messages counted and its stored count.
Result<std::vector<FolderUnread>, StorageError> unread_by_folder(Connection& db,
                                                                 const std::optional<Uuid>& only) {
    static constexpr std::string_view kAll =
        "SELECT f.id, COALESCE(c.n, 0), f.unread_count FROM folders f LEFT JOIN (SELECT "
        "folder_id, COUNT(*) AS n FROM emails WHERE json_extract(flags, '$.seen') IS NOT 1 "
        "GROUP BY folder_id) c ON c.folder_id = f.id";
    static constexpr std::string_view kOne =
        "SELECT f.id, (SELECT COUNT(*) FROM emails WHERE folder_id = ?1 AND "
        "json_extract(flags, '$.seen') IS NOT 1), f.unread_count FROM folders f WHERE f.id = ?1";
    auto stmt = only ? detail::prepare_bound(db, kOne, {*only}, false)
                     : detail::prepare_bound(db, kAll, {}, false);
    if (!stmt) return Err{std::move(stmt).error()};
    auto rows = collect_readable_rows(*stmt, [](const Row& r) -> Result<FolderUnread, SqlError> {
        FolderUnread f;
        WF_TRY(f.folder_id, r.text(0));
        WF_TRY(f.counted, r.i64(1));
        WF_TRY(f.stored, r.i64(2));
        return f;
    });
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

// The count reads every row of the folders (the seen flag is inside the row, behind the
// bodies): hundreds of milliseconds at 100,000 messages, which every command that wants to
// write would wait for under the write lock. So it is read in a read transaction and written
// only if no other connection committed in between; otherwise read again. True once the stored
// counts are right; false when every round was overtaken, or inside a caller's transaction: then
// the caller counts under the lock.
Result<bool, StorageError> recount_outside_the_lock(Connection& db,
                                                    const std::optional<Uuid>& only) {
    for (int round = 0; round < kUnlockedRecounts && !db.in_transaction(); ++round) {
        std::vector<FolderUnread> unread;
        std::int64_t read_at = 0;
        {
            auto read = Transaction::begin(db, Transaction::Mode::Deferred);
            if (!read) return Err{StorageError(std::move(read).error())};
            WF_TRY(unread, unread_by_folder(db, only));
            WF_TRY(read_at, data_version(db));
            if (auto done = read->commit(); !done)
                return Err{StorageError(std::move(done).error())};
        }
        // Counted and stored in one snapshot: when they agree there is nothing to write and no
        // write lock to wait for.
        if (std::none_of(unread.begin(), unread.end(),
                         [](const FolderUnread& f) { return f.counted != f.stored; }))
            return true;
        auto write = Transaction::begin(db, Transaction::Mode::Immediate);
        if (!write) return Err{StorageError(std::move(write).error())};
        WF_TRY(const std::int64_t now, data_version(db));
        if (now != read_at) continue;  // someone wrote meanwhile: rolled back, again
        // Only the counts that differ are written: a pass that changed nothing commits nothing.
        for (const FolderUnread& f : unread)
            if (f.counted != f.stored)
                WF_TRY_VOID(run(db, "UPDATE folders SET unread_count = ?1 WHERE id = ?2",
                                {f.counted, f.folder_id}));
        if (auto done = write->commit(); !done) return Err{StorageError(std::move(done).error())};
        return true;
    }
    return false;
}

Result<void, StorageError> recount_unread(Connection& db, const std::optional<Uuid>& folder_id) {
    WF_TRY(const bool settled, recount_outside_the_lock(db, folder_id));
    if (settled) return {};
    if (folder_id)
        return run(db,
                   "UPDATE folders SET unread_count = COALESCE((SELECT COUNT(*) FROM emails "
                   "WHERE emails.folder_id = ?1 AND json_extract(emails.flags, '$.seen') IS NOT "
                   "1), 0) WHERE id = ?1",
                   {*folder_id});
    return run(db,
               "UPDATE folders SET unread_count = COALESCE((SELECT COUNT(*) FROM emails "
               "WHERE emails.folder_id = folders.id AND "
               "json_extract(emails.flags, '$.seen') IS NOT 1), 0)",
               {});
}

Result<void, StorageError> apply(Connection& db, const folder_counts::FromServer& c) {
    return run(db, "UPDATE folders SET unread_count = ?1, total_count = ?2 WHERE id = ?3",
               {c.unseen, c.exists, c.folder_id});
}

Result<void, StorageError> apply(Connection& db, const folder_counts::RowsChanged& c) {
    if (c.unread != 0)
        WF_TRY_VOID(run(db,
                        "UPDATE folders SET unread_count = MAX(0, unread_count + ?1) WHERE id = ?2",
                        {c.unread, c.folder_id}));
    if (c.total != 0)
        WF_TRY_VOID(run(db,
                        "UPDATE folders SET total_count = MAX(0, total_count + ?1) WHERE id = ?2",
                        {c.total, c.folder_id}));
    return {};
}

Result<void, StorageError> apply(Connection& db, const folder_counts::Recount& c) {
    WF_TRY_VOID(recount_unread(db, c.folder_id));
    if (!c.total) return {};
    if (c.folder_id)
        return run(db,
                   "UPDATE folders SET total_count = (SELECT COUNT(*) FROM emails WHERE "
                   "folder_id = folders.id) WHERE id = ?1",
                   {*c.folder_id});
    return run(db,
               "UPDATE folders SET total_count = (SELECT COUNT(*) FROM emails WHERE folder_id = "
               "folders.id)",
               {});
}

}  // namespace

Result<void, StorageError> update_folder_counts(Connection& db, const FolderCountChange& change) {
    return std::visit([&](const auto& c) { return apply(db, c); }, change);
}

}  // namespace wf::storage
