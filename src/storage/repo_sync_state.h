// Per-folder synchronisation state: the highest UID fetched, the UIDVALIDITY last seen and the
// highest mod-sequence seen, keyed by account and folder path (not by folder id, so a renamed
// folder starts afresh).
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

// The getters give 0 for a key that was never written and for a stored value that is NULL, not
// an integer or out of range. A statement that cannot run is an error, never 0: a locked
// database must not look like a folder that was never synchronised.
Result<std::uint32_t, StorageError> get_last_uid(Connection& db, const Uuid& account_id,
                                                 std::string_view folder_path);
Result<std::uint32_t, StorageError> get_uidvalidity(Connection& db, const Uuid& account_id,
                                                    std::string_view folder_path);
Result<std::int64_t, StorageError> get_highest_modseq(Connection& db, const Uuid& account_id,
                                                      std::string_view folder_path);

// Each setter creates the row when the key is new (the other values 0) and otherwise changes
// only its own value; every setter stamps last_sync with datetime('now').
Result<void, StorageError> set_last_uid(Connection& db, const Uuid& account_id,
                                        std::string_view folder_path, std::uint32_t last_uid);
Result<void, StorageError> set_uidvalidity(Connection& db, const Uuid& account_id,
                                           std::string_view folder_path, std::uint32_t uidvalidity);
Result<void, StorageError> set_highest_modseq(Connection& db, const Uuid& account_id,
                                              std::string_view folder_path,
                                              std::int64_t highest_modseq);
// last_uid back to 0 on an existing row; creates none and leaves last_sync alone.
Result<void, StorageError> reset_last_uid(Connection& db, const Uuid& account_id,
                                          std::string_view folder_path);

}  // namespace wf::storage
