// Per-account HTML signatures: several named ones per account, at most one the default.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/compose.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {

// "SELECT <kSignatureColumns> FROM signatures …".
inline constexpr std::string_view kSignatureColumns =
    "id, account_id, name, content_html, is_default, created_at";

// The six columns; both ids must be UUIDs; created_at is kept as stored.
Result<Signature, SqlError> map_signature_row(const Row& row);

// The account's signatures, the default first, the rest by name (byte order).
Result<std::vector<Signature>, StorageError> list_account_signatures(Connection& db,
                                                                     const Uuid& account_id);

// NotFound for every failure of the read, a missing row included.
Result<Signature, StorageError> get_signature(Connection& db, const Uuid& id);

// Inserts the signature; one with the default flag becomes the account's only default, in one
// transaction with clearing the others (joined to the caller's when one is open).
Result<void, StorageError> insert_signature(Connection& db, const Signature& signature);

// Makes the signature the account's only default, in one transaction: when no signature of the
// account has the id the result is NotFound and the old default stays.
Result<Signature, StorageError> set_default_signature_record(Connection& db, const Uuid& account_id,
                                                             const Uuid& signature_id);

// Replaces the name and/or the HTML that are given; never touches the default flag. The stored
// signature afterwards, NotFound when none has the id.
Result<Signature, StorageError> update_signature_record(
    Connection& db, const Uuid& signature_id, const std::optional<std::string_view>& name,
    const std::optional<std::string_view>& content_html);

// NotFound when no row has the id; another signature is not promoted to default.
Result<void, StorageError> delete_signature_record(Connection& db, const Uuid& signature_id);

}  // namespace wf::storage
