// The syncs a user asks for: one account now (trigger_sync_account) or every account now
// (trigger_sync), outside the sync manager's cycle, with "sync-status" events sent directly.
// Both pass cycle 0 (every folder) and use the running manager's host limiter, or one of their
// own made from the settings. Blocking; the folder tasks run on threads of the pass.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/core_error.h"
#include "core/events.h"
#include "core/sync/host_limiter.h"
#include "imap/timeouts.h"
#include "model/app_settings.h"
#include "model/command_results.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

class IndexFeed;

struct OnDemandSync {
    std::filesystem::path database;
    SyncConfig config;
    HostLimiter host_limiter{1};
    std::stop_token stop;
    imap::ImapTimeouts timeouts;
    std::shared_ptr<IndexFeed> index;  // null: the search index learns nothing
};

// Loads the account (the store's error, bare: "not found" for none), sends "syncing", resolves
// the credential (a password that cannot be read: "keyring: …"; an OAuth failure: its message),
// runs the pass and sends "completed" with every summary the pass returned. The pass's error
// is returned as it is; no event follows a failure. A pass that ran but could not do some
// folders sends "error" ("Sync failed for {}: {}", the causes in words) before "completed", and
// the answer names the account with those folders.
Result<SyncStats, CoreError> sync_account_now(const OnDemandSync& in, const Uuid& account_id,
                                              EventSink& events);

// Every account, the default one first and the rest by name: "syncing", the credential step of
// the all-accounts sync (scope check, "re-auth-required" for an OAuth account without a token, a
// password account without its password skipped with a warning), the pass; one "completed" with
// the sums and the first summaries in account order at the end. No account: zeros and no event.
// A failed pass is logged and the next account follows; the answer names every account that
// failed and why, and those whose pass could not do some folders, as sync_account_now says them.
// Errors only when the accounts cannot be read.
//
// Both publish what a pass learnt of the account as "account-health-changed": a refused sign-in
// suspends it, folders it could not do degrade it, a pass that did everything lifts either
// (publish_pass_health, publish_pass_outcome).
Result<SyncStats, CoreError> sync_all_accounts_now(const OnDemandSync& in, EventSink& events);

}  // namespace wf::core::sync
