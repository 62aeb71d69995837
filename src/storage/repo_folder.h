// The folder store: one row per account and server path, with its special role and its unread
// and total counters. Counter updates that match no folder succeed and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/folder.h"
#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

// Inserts a new (account, path) with all nine values; for a known one replaces only name, role
// (no role clears it) and delimiter, and keeps the stored id and counters.
Result<void, StorageError> upsert_folder(Connection& db, const Folder& folder);
// Deletes every folder of the account whose path is not in `paths` (exact comparison), with its
// messages and its sync state; folders that named a deleted folder as parent lose that parent.
// An empty list deletes nothing and runs no statement.
Result<void, StorageError> prune_missing_folders(Connection& db, const Uuid& account_id,
                                                 std::span<const std::string> paths);

// A missing folder is a Database error carrying "Query returned no rows".
Result<Folder, StorageError> get_folder(Connection& db, const Uuid& id);
Result<std::optional<Folder>, StorageError> get_folder_by_path(Connection& db,
                                                               const Uuid& account_id,
                                                               std::string_view path);
Result<std::optional<Folder>, StorageError> get_folder_by_special_type(Connection& db,
                                                                       const Uuid& account_id,
                                                                       SpecialFolder role);
// By name (byte order).
Result<std::vector<Folder>, StorageError> list_account_folders(Connection& db,
                                                               const Uuid& account_id);
// By account id, then name.
Result<std::vector<Folder>, StorageError> load_all_folder_rows(Connection& db);

Result<void, StorageError> set_folder_counts(Connection& db, const Uuid& account_id,
                                             std::string_view path, std::uint32_t unread,
                                             std::uint32_t total);
Result<void, StorageError> set_folder_unread_count(Connection& db, const Uuid& folder_id,
                                                   std::uint32_t unread);
// Moves the unread count by delta, never below 0.
Result<void, StorageError> adjust_folder_unread_count(Connection& db, const Uuid& folder_id,
                                                      std::int32_t delta);
// Unread = messages whose flags do not hold seen true ('{}' and seen false count as unread).
Result<void, StorageError> recount_folder_unread(Connection& db, const Uuid& folder_id);
Result<void, StorageError> recount_all_folders_unread(Connection& db);
// Total = every message row of the folder.
Result<void, StorageError> recount_folder_total(Connection& db, const Uuid& account_id,
                                                std::string_view path);
// total_count + 1; the number of rows changed (0 or 1).
Result<std::uint32_t, StorageError> increment_folder_total_count(Connection& db,
                                                                 const Uuid& folder_id);
// total_count - 1, never below 0; the number of rows changed (0 or 1).
Result<std::uint32_t, StorageError> decrement_folder_total_count(Connection& db,
                                                                 const Uuid& folder_id);

}  // namespace wf::storage
