// One sync cycle: every account (default accounts first, then by name) handled one after
// another, 500 ms apart, each with freshly resolved credentials and its account pass, and
// reported as SyncStatusEvent values: "syncing" per account, "error" or "re_auth_required" for
// an account that fails, one "completed" with the totals, or "idle" when there is no account.
// A server that refuses an account's credentials suspends its health until a pass signs in.
// A failed account never stops the cycle. Blocking; runs on the engine's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/sync/host_limiter.h"
#include "imap/timeouts.h"
#include "model/app_settings.h"
#include "model/event_results.h"
#include "model/health.h"
#include "util/uuid.h"

namespace wf::core::sync {

class IndexFeed;

struct CycleInputs {
    std::filesystem::path database;
    SyncConfig config;
    HostLimiter host_limiter{1};
    std::uint32_t cycle = 0;
    std::stop_token stop;
    imap::ImapTimeouts timeouts;
    std::chrono::milliseconds pause{500};  // between two accounts
    std::optional<Uuid> only_account;      // a push from one account syncs that account alone
    std::shared_ptr<IndexFeed> index;      // null: the search index learns nothing
    // Where what a pass learnt of an account's sign-in goes (publish_pass_health); null: only
    // the stored row changes.
    std::function<void(AccountHealth)> health;
};

using StatusSink = std::function<void(SyncStatusEvent)>;

void account_sync_trigger(const CycleInputs& in, const StatusSink& status);

}  // namespace wf::core::sync
