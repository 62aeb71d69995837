#include "storage/repo_sync_state.h"

#include <limits>

#include "storage/repo_common.h"

namespace wf::storage {

using detail::run;

namespace {

// One integer of the key's row: no row, NULL, another storage class or a value outside
// [lo, hi] give 0; an engine failure is the error.
Result<std::int64_t, StorageError> read_state_value(Connection& db, std::string_view sql,
                                                    const Uuid& account_id,
                                                    std::string_view folder_path, std::int64_t lo,
                                                    std::int64_t hi) {
    auto value = query_row(db, sql, {account_id, folder_path},
                           [&](const Row& row) -> Result<std::int64_t, SqlError> {
                               auto v = row.i64(0);
                               if (!v || *v < lo || *v > hi) return std::int64_t{0};
                               return *v;
                           });
    if (value) return *value;
    if (value.error().is_no_rows()) return std::int64_t{0};
    return Err{StorageError(std::move(value).error())};
}

}  // namespace

Result<std::uint32_t, StorageError> get_last_uid(Connection& db, const Uuid& account_id,
                                                 std::string_view folder_path) {
    WF_TRY(std::int64_t v,
           read_state_value(db,
                            "SELECT last_uid FROM sync_state WHERE account_id = ?1 AND "
                            "folder_path = ?2",
                            account_id, folder_path, 0, std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(v);
}

Result<std::uint32_t, StorageError> get_uidvalidity(Connection& db, const Uuid& account_id,
                                                    std::string_view folder_path) {
    WF_TRY(std::int64_t v,
           read_state_value(db,
                            "SELECT uidvalidity FROM sync_state WHERE account_id = ?1 AND "
                            "folder_path = ?2",
                            account_id, folder_path, 0, std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(v);
}

Result<std::int64_t, StorageError> get_highest_modseq(Connection& db, const Uuid& account_id,
                                                      std::string_view folder_path) {
    return read_state_value(
        db, "SELECT highest_modseq FROM sync_state WHERE account_id = ?1 AND folder_path = ?2",
        account_id, folder_path, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max());
}

Result<void, StorageError> set_last_uid(Connection& db, const Uuid& account_id,
                                        std::string_view folder_path, std::uint32_t last_uid) {
    return run(db,
               "INSERT INTO sync_state (account_id, folder_path, last_uid, last_sync) "
               "VALUES (?1, ?2, ?3, datetime('now')) "
               "ON CONFLICT(account_id, folder_path) DO UPDATE SET "
               "last_uid = excluded.last_uid, last_sync = excluded.last_sync",
               {account_id, folder_path, last_uid});
}

Result<void, StorageError> set_uidvalidity(Connection& db, const Uuid& account_id,
                                           std::string_view folder_path,
                                           std::uint32_t uidvalidity) {
    return run(db,
               "INSERT INTO sync_state (account_id, folder_path, last_uid, uidvalidity, "
               "last_sync) VALUES (?1, ?2, 0, ?3, datetime('now')) "
               "ON CONFLICT(account_id, folder_path) DO UPDATE SET "
               "uidvalidity = excluded.uidvalidity, last_sync = excluded.last_sync",
               {account_id, folder_path, uidvalidity});
}

Result<void, StorageError> set_highest_modseq(Connection& db, const Uuid& account_id,
                                              std::string_view folder_path,
                                              std::int64_t highest_modseq) {
    return run(db,
               "INSERT INTO sync_state (account_id, folder_path, last_uid, highest_modseq, "
               "last_sync) VALUES (?1, ?2, 0, ?3, datetime('now')) "
               "ON CONFLICT(account_id, folder_path) DO UPDATE SET "
               "highest_modseq = excluded.highest_modseq, last_sync = excluded.last_sync",
               {account_id, folder_path, highest_modseq});
}

Result<void, StorageError> reset_last_uid(Connection& db, const Uuid& account_id,
                                          std::string_view folder_path) {
    return run(db, "UPDATE sync_state SET last_uid = 0 WHERE account_id = ?1 AND folder_path = ?2",
               {account_id, folder_path});
}

}  // namespace wf::storage
