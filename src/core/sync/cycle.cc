#include "core/sync/cycle.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/accounts/credentials.h"
#include "core/sync/account_pass.h"
#include "core/sync/channels.h"
#include "core/sync/health.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kCycleTarget = "wrenfold_core::sync_manager";

}  // namespace

void account_sync_trigger(const CycleInputs& in, const StatusSink& status) {
    std::vector<Account> accounts;
    {
        auto db = storage::open_database(in.database);
        if (!db) {
            status({SyncStatusEvent::Error{"Failed to open database: " +
                                           storage::format_storage_error(db.error())}});
            return;
        }
        auto listed = storage::load_account_rows(*db);
        if (!listed) {
            status({SyncStatusEvent::Error{"Failed to list accounts: " +
                                           storage::format_storage_error(listed.error())}});
            return;
        }
        accounts = std::move(listed).value();
    }
    order_for_sync(accounts);
    if (in.only_account)
        std::erase_if(accounts, [&](const Account& a) { return a.id != *in.only_account; });
    if (accounts.empty()) {
        status({SyncStatusEvent::Idle{}});
        return;
    }

    SyncStatusEvent::Completed totals;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        if (i > 0 && !sleep_unless_stopped(in.pause, in.stop)) return;
        if (in.stop.stop_requested()) return;
        status({SyncStatusEvent::Syncing{account.email}});

        auto credentials = resolve_credentials(account);
        if (!credentials) {
            const CredentialError& e = credentials.error();
            log::warn(kCycleTarget,
                      fmt("Credential resolution failed for {}: {}", account.email, e.message()));
            if (account.auth_method.is_password()) {
                status({SyncStatusEvent::Error{"No credentials for " + account.email}});
            } else if (e.category() == ErrorCategory::Authentication) {
                status({SyncStatusEvent::ReAuthRequired{account.id.to_string(), account.name}});
            } else {
                // A token endpoint that is down or a locked keyring: try again next cycle
                // rather than ask the user to sign in.
                status({SyncStatusEvent::Error{
                    fmt("Sync failed for {}: {}", account.email, e.message())}});
            }
            continue;
        }
        AccountPassInputs pass;
        pass.account = account;
        pass.credentials = std::move(credentials).value();
        pass.database = in.database;
        pass.config = in.config;
        pass.host_limiter = in.host_limiter;
        pass.cycle = in.cycle;
        pass.stop = in.stop;
        pass.timeouts = in.timeouts;
        pass.index = in.index.get();
        pass.run_elsewhere = compute_lane_runner();
        auto outcome = sync_account(pass);
        if (!outcome) {
            publish_pass_health(in.health, in.database, account.id, &outcome.error());
            const std::string text = outcome.error().display();
            log::error(kCycleTarget, fmt("Sync failed for {}: {}", account.email, text));
            status({SyncStatusEvent::Error{fmt("Sync failed for {}: {}", account.email, text)}});
            continue;
        }
        publish_pass_outcome(in.health, in.database, account.id, outcome->failed_folders);
        // Folders it could not do make the account's pass a failure to report, though what the
        // others brought counts.
        if (!outcome->failed_folders.empty()) {
            const std::string text = describe_folder_failures(outcome->failed_folders);
            log::error(kCycleTarget, fmt("Sync failed for {}: {}", account.email, text));
            status({SyncStatusEvent::Error{fmt("Sync failed for {}: {}", account.email, text)}});
        }
        add_account_outcome(totals, std::move(outcome).value());
    }
    settle_before_announcing(in.index.get());
    status({std::move(totals)});
}

}  // namespace wf::core::sync
