// The account service: accounts with their secrets, created, listed and removed together.
// Synchronous; the caller passes an open connection and logs under wrenfold_core::accounts.
#pragma once

#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "model/account.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core {

// Inserts the row, then stores the password. When the password cannot be stored the row is
// deleted again: an account is never left without its secret. Logs "Added account: {} ({})".
Result<void, CoreError> create_account(storage::Connection& db, const Account& account,
                                       std::string_view password);

// Every account, ordered by name (byte order).
Result<std::vector<Account>, CoreError> load_accounts(storage::Connection& db);

// Deletes the row (its folders, messages and the rest go by cascade), then the account's password
// and token set; a secret that is not there is no failure. A missing row is "storage: not found"
// and leaves the key store alone. Logs "Removed account: {}".
Result<void, CoreError> remove_account(storage::Connection& db, const Uuid& account_id);

}  // namespace wf::core
