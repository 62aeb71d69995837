// The account commands: adding, changing, listing and removing accounts with their passwords,
// their stored health, the provider guess, the import from another client, and the checks that
// run as tasks.
#include <algorithm>

#include "app/app_database.h"
#include "app/commands.h"
#include "app/picked_paths.h"
#include "app/program/app_state.h"
#include "core/accounts/account_checks.h"
#include "core/accounts/accounts.h"
#include "core/accounts/import.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/search_writer.h"
#include "core/sync/sync_manager.h"
#include "oauth/mail_provider.h"
#include "storage/repo_account.h"
#include "wire/decode/account.h"
#include "wire/encode/account.h"
#include "wire/encode/results.h"
#include "wire/encode/triage.h"

namespace wf::app {
namespace {

// A running engine starts (or stops) the account's watcher and operation worker at once:
// without them a new account's flags, moves and deletes would wait for the next timed cycle.
void tell_engine_accounts_changed() {
    if (auto m = app_state().sync_manager()) m->accounts_changed();
}

Result<void, AppError> add_account(Account account, std::string password) {
    WF_TRY(auto db, open_app_database());
    if (auto r = core::create_account(db, account, password); !r)
        return Err{AppError(std::move(r).error())};
    tell_engine_accounts_changed();
    return {};
}

Result<void, AppError> update_account(Account account) {
    WF_TRY(auto db, open_app_database());
    if (auto r = storage::update_account_record(db, account); !r)
        return Err{AppError(std::move(r).error())};
    tell_engine_accounts_changed();
    return {};
}

Result<void, AppError> delete_account(Uuid account_id) {
    WF_TRY(auto db, open_app_database());
    if (auto r = core::remove_account(db, account_id); !r)
        return Err{AppError(std::move(r).error())};
    core::search_writer()->remove_account(account_id);  // its e-mails went with the row
    tell_engine_accounts_changed();
    return {};
}

Result<std::vector<Account>, AppError> list_accounts() {
    WF_TRY(auto db, open_app_database());
    auto accounts = core::load_accounts(db);
    if (!accounts) return Err{AppError(std::move(accounts).error())};
    return std::move(accounts).value();
}

Result<void, AppError> update_password(Uuid account_id, std::string password) {
    if (auto r = core::store_account_password(account_id, password); !r)
        return Err{AppError(core::CoreError::from(std::move(r).error()))};
    // A push watcher that a refused sign-in ended tries again with the new password.
    if (auto m = app_state().sync_manager()) m->resume_account(account_id);
    return {};
}

std::string detect_email_provider(std::string email) {
    return std::string(oauth::mail_provider_name(oauth::detect_provider_from_email(email)));
}

Result<std::vector<AccountHealth>, AppError> get_account_health() {
    WF_TRY(auto db, open_app_database());
    auto health = storage::list_account_health(db);
    if (!health) return Err{AppError(std::move(health).error())};
    return std::move(health).value();
}

// Starts the account's push watcher again (a suspended account the user asked to reconnect);
// before the sync manager runs there is nothing to resume.
void resume_account_connection(Uuid account_id) {
    if (auto m = app_state().sync_manager()) m->resume_account(account_id);
}

std::vector<core::ImportSource> import_detect() {
    return core::detect_import_sources();
}

// Only a store that detection found, or a file the user chose in a dialog, is opened: the front
// end never names another file.
Result<std::vector<DiscoveredAccount>, AppError> import_accounts(std::string db_path) {
    const auto sources = core::detect_import_sources();
    const bool detected =
        std::any_of(sources.begin(), sources.end(),
                    [&](const core::ImportSource& s) { return s.db_path == db_path; });
    std::string to_open = db_path;
    if (!detected) {
        // Open the resolved path that was checked, not the text: a link must not lead elsewhere.
        auto permitted = permitted_path(db_path);
        if (!permitted) return Err{std::move(permitted).error()};
        to_open = permitted->string();
    }
    auto accounts = core::import_accounts_from(to_open);
    if (!accounts) return Err{AppError::message(accounts.error().display())};
    return std::move(accounts).value();
}

Result<void, AppError> import_save_account(DiscoveredAccount discovered, std::string password) {
    WF_TRY(auto db, open_app_database());
    if (auto r = core::create_account(db, core::account_from_discovered(discovered), password); !r)
        return Err{AppError(std::move(r).error())};
    tell_engine_accounts_changed();
    return {};
}

// The checks' optional "server": "imap" or "smtp" for one half alone, absent for both.
Result<core::CheckedServers, AppError> checked_servers(const std::optional<std::string>& server) {
    auto servers = core::checked_servers_from(server);
    if (!servers) return Err{AppError::message("server must be \"imap\" or \"smtp\"")};
    return *servers;
}

}  // namespace

void register_account_commands(CommandRegistry& r) {
    r.at_once("list_accounts", &list_accounts);
    r.at_once("add_account", &add_account, arg<Account, wire::AccountForm>("account"),
              arg<std::string>("password"));
    r.at_once("update_account", &update_account, arg<Account, wire::AccountForm>("account"));
    r.at_once("delete_account", &delete_account, arg<Uuid>("accountId"));
    r.at_once("update_password", &update_password, arg<Uuid>("accountId"),
              arg<std::string>("password"));
    r.at_once("detect_email_provider", &detect_email_provider, arg<std::string>("email"));
    r.at_once("get_account_health", &get_account_health);
    r.at_once("resume_account_connection", &resume_account_connection, arg<Uuid>("accountId"));
    r.at_once("import_detect", &import_detect);
    r.at_once("import_accounts", &import_accounts, arg<std::string>("dbPath"));
    r.at_once("import_save_account", &import_save_account,
              arg<DiscoveredAccount, wire::DiscoveredAccountForm>("discovered"),
              arg<std::string>("password"));
    r.task(
        "verify_account",
        [](Uuid id, std::optional<std::string> server,
           std::optional<Account> shown) -> Result<ConnectionCheck, AppError> {
            WF_TRY(core::CheckedServers servers, checked_servers(server));
            return app_result(
                core::verify_account(core::app_database_path(), id, {}, servers, shown));
        },
        arg<Uuid>("accountId"), arg<std::optional<std::string>>("server"),
        arg<std::optional<Account>, json::OptionalCodec<wire::AccountForm>>("account"));
    r.task(
        "test_connection",
        [](Account account, std::string password,
           std::optional<std::string> server) -> Result<ConnectionCheck, AppError> {
            WF_TRY(core::CheckedServers servers, checked_servers(server));
            return app_result(core::test_connection(account, password, {}, servers));
        },
        arg<Account, wire::AccountForm>("account"), arg<std::string>("password"),
        arg<std::optional<std::string>>("server"));
}

}  // namespace wf::app
