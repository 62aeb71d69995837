#include "core/accounts/accounts.h"

#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {

constexpr std::string_view kAccountsTarget = "wrenfold_core::accounts";

CoreError storage_error(const storage::StorageError& e) {
    return CoreError::storage(storage::format_storage_error(e));
}

}  // namespace

Result<void, CoreError> create_account(storage::Connection& db, const Account& account,
                                       std::string_view password) {
    if (auto inserted = storage::insert_account(db, account); !inserted)
        return Err{storage_error(inserted.error())};
    if (auto stored = store_account_password(account.id, password); !stored) {
        // Without its password the account could never log in; take the row back out.
        if (auto undone = storage::delete_account_record(db, account.id); !undone)
            log::error(kAccountsTarget,
                       fmt("Could not remove account {} after its password was refused: {}",
                           account.id.to_string(), storage::format_storage_error(undone.error())));
        return Err{CoreError::keyring(stored.error().display())};
    }
    log::info(kAccountsTarget, fmt("Added account: {} ({})", account.name, account.email));
    return {};
}

Result<std::vector<Account>, CoreError> load_accounts(storage::Connection& db) {
    auto rows = storage::load_account_rows(db);
    if (!rows) return Err{storage_error(rows.error())};
    return std::move(rows).value();
}

Result<void, CoreError> remove_account(storage::Connection& db, const Uuid& account_id) {
    if (auto deleted = storage::delete_account_record(db, account_id); !deleted)
        return Err{storage_error(deleted.error())};
    // A password account has no token set and an OAuth account no password: only a keyring that
    // could not be asked leaves a secret of the removed account behind.
    for (auto removed : {delete_account_password(account_id),
                         delete_account_tokens(account_id)})  // after a refresh, never before
        if (!removed && removed.error().kind() != KeyStoreError::Kind::NotFound)
            log::warn(kAccountsTarget,
                      fmt("A secret of removed account {} stays in the keyring: {}",
                          account_id.to_string(), removed.error().display()));
    log::info(kAccountsTarget, fmt("Removed account: {}", account_id.to_string()));
    return {};
}

}  // namespace wf::core
