// The folder store: one row per account and server path, with its special role and its unread
// and total counters. Counter updates that match no folder succeed and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

// A folder's unread and total counters have this one writer, and each follows one source:
//
// Unread: the stored rows are the truth for what is stored. A local change (flags, a move,
// a delete, archiving, a server flag merged by a pass) moves the count by exactly the rows it
// changed, inside that change's own transaction, so the rows and their count commit together
// or not at all. A recount from the rows settles it where a change touched too many rows to
// count one by one (rules, new-mail sorting, a refused move put back, a folder marked seen or
// unseen as a whole, a folder emptied) and at the end of every folder pass. The server's UNSEEN,
// taken at a pass's SELECT, stands only until that pass's recount: for the mail the store has
// not fetched yet (a first sync) it is the only count there is.
//
// Total: the server's EXISTS at each pass's SELECT is the truth, since the store keeps only the
// newest messages of a folder's first sync and its rows would undercount. Between passes a row
// the user adds or takes away here (a draft saved or deleted, a sent copy filed) moves it by
// one. Drafts, which are written here first, are recounted from their rows at a pass's end.
//
// No change ever makes a counter negative; a change to a folder that is not stored changes
// nothing and succeeds.
namespace folder_counts {
// At a pass's SELECT: SEARCH UNSEEN and EXISTS as the server gave them.
struct FromServer {
    Uuid folder_id;
    std::uint32_t unseen = 0;
    std::uint32_t exists = 0;
};
// A local change of rows: each counter moves by its delta, never below 0 (unread has no upper
// bound: it may pass the total until the next recount).
struct RowsChanged {
    Uuid folder_id;
    std::int32_t unread = 0;
    std::int32_t total = 0;
};
// Unread counted again from the rows ('{}' and seen false count as unread); the total too when
// `total` (every row of the folder counts). No folder: the unread count of every folder.
// Outside a transaction the count is read without holding the write lock and written only if
// it differs; inside one it is made under the caller's lock.
struct Recount {
    std::optional<Uuid> folder_id;
    bool total = false;
};
}  // namespace folder_counts

using FolderCountChange =
    std::variant<folder_counts::FromServer, folder_counts::RowsChanged, folder_counts::Recount>;

Result<void, StorageError> update_folder_counts(Connection& db, const FolderCountChange& change);

}  // namespace wf::storage
