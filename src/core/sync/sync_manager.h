// The sync manager: the long-lived engine that keeps every account in step with its server. It
// owns one thread, on which its run loop waits for the next event and runs sync cycles one at a
// time; the folder tasks of a cycle run on threads of the account pass, every account's push
// watcher and operation worker on a thread of its own, the maintenance loop on another.
//
// The run loop runs a cycle over every account when the interval has passed (a fixed deadline:
// pushes, health reports and configuration changes never move it), and a pass over one account
// when that account's watcher reports new mail, except in the first 30 s. After every cycle it
// makes sure each stored account has its operation worker and push watcher (started for new
// accounts, restarted for changed ones and ones that ended, stopped for removed ones).
//
// The application meets the engine only through this object: the status and health queues
// (each receiver taken once), the watcher-state cell, publish_config and the host limiter.
// stop() ends every thread the engine started within a few seconds: IMAP waits are
// interrupted through the engine's stop token. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/core_error.h"
#include "core/sync/channels.h"
#include "core/sync/host_limiter.h"
#include "imap/timeouts.h"
#include "model/account.h"
#include "model/app_settings.h"
#include "model/event_results.h"
#include "model/health.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

// What a push watcher or an operation worker is given.
struct AccountWorkerContext {
    Account account;
    std::filesystem::path database;
    HostLimiter host_limiter{1};
    imap::ImapTimeouts timeouts;
    // Reports new mail of the account; waits while 16 reports are queued. False once the engine
    // stops.
    std::function<bool(std::stop_token)> report_new_mail;
    // The watcher's connection state changes go here (through publish_account_health).
    std::function<void(AccountHealth)> health;
    // How long one second of the body's waits lasts; tests shorten it.
    std::chrono::milliseconds second{1'000};
};

// A body the supervision starts once per account (the push watcher, the operation worker). It
// runs on a thread of its own until its stop token is requested (account removed or changed,
// engine stopping) or it gives up, and must return within a few seconds of the request.
class AccountWorkerBody {
  public:
    virtual ~AccountWorkerBody() = default;
    virtual void run(const AccountWorkerContext& context, std::stop_token stop) = 0;
    // Something was queued for the account while the body runs; a body that waits for work looks
    // again. Any thread.
    virtual void wake(const Uuid& /*account_id*/) {}
};

class IndexFeed;

struct SyncManagerOptions {
    std::filesystem::path database;
    SyncConfig config;  // the first configuration; used through usable_sync_config
    imap::ImapTimeouts timeouts;
    std::chrono::milliseconds push_cooldown{30'000};
    std::chrono::milliseconds account_pause{500};
    // How long one minute of sync_interval_minutes and one second of maintenance_interval_secs
    // last; tests shorten them.
    std::chrono::milliseconds minute{60'000};
    std::chrono::milliseconds second{1'000};
    // Null: none of that kind is started.
    std::shared_ptr<AccountWorkerBody> watcher;
    std::shared_ptr<AccountWorkerBody> operation_worker;
    // Where the folder passes hand new and removed mail for the search index; null: nowhere.
    std::shared_ptr<IndexFeed> index;
};

class SyncManager {
  public:
    explicit SyncManager(SyncManagerOptions options);
    ~SyncManager();  // stop()
    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

    // Each can be taken once: "status_receiver already taken", "health_receiver already taken"
    // (kind Internal: a second taker is the program's own fault).
    Result<std::shared_ptr<Queue<SyncStatusEvent>>, CoreError> take_status_receiver();
    Result<std::shared_ptr<Queue<AccountHealth>>, CoreError> take_health_receiver();
    // Closed when the manager stops.
    const Latest<WatcherStateMap>& watcher_states() const;

    // A saved setting: the run loop applies the interval at once, the rest with the next cycle.
    // The host limiter keeps the maximum it was made with.
    void publish_config(const SyncConfig& config);
    HostLimiter host_limiter() const;
    // The body started as each account's operation worker; null when none is.
    std::shared_ptr<AccountWorkerBody> operation_worker() const;
    // Wakes the account's operation worker after its queue grew; nothing when none runs.
    void wake_operation_worker(const Uuid& account_id) const;

    // Starts the engine's thread: "failed to spawn thread: {why}" (kind Internal) when the
    // system refuses it.
    Result<void, CoreError> start();
    bool running() const;

    // A push for one account, as its watcher reports it; waits while 16 are queued. False once
    // the engine stopped.
    bool report_new_mail(const Uuid& account_id, std::stop_token stop = {});
    // Starts the account's push watcher again at the next supervision (a suspended account the
    // user asked to reconnect); the run loop supervises at once.
    void resume_account(const Uuid& account_id);
    // The stored accounts changed (one added, changed or removed): the run loop starts, restarts
    // and stops their push watchers and operation workers at once, not at its next cycle, so a
    // new account's changes reach its server from the start.
    void accounts_changed();

    // Ends the run loop after the cycle it runs, stops every watcher, worker and the maintenance
    // loop and joins them. Idempotent.
    void stop();

    struct Engine;

  private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace wf::core::sync
