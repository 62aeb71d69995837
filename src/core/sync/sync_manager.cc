#include "core/sync/sync_manager.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "core/sync/cycle.h"
#include "core/sync/health.h"
#include "core/sync/maintenance.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kSyncManagerTarget = "wrenfold_core::sync_manager";
constexpr std::size_t kMaxQueuedPushes = 16;

struct Push {
    Uuid account_id;
};

// A watcher or worker thread of one account.
struct Running {
    Account account;
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;  // requests stop and joins when it goes
};

// What the run loop takes from its inbox in one turn: the timer's deadline passed, a push, a
// health report, a configuration change, the accounts whose watchers start again, or word that
// the stored accounts changed.
struct TimerDue {};
struct ConfigTaken {
    std::chrono::seconds interval;
    std::uint64_t maintenance_interval_secs = 0;
    std::uint64_t version = 0;
};
struct ResumesTaken {
    std::set<Uuid> accounts;
};
struct AccountsChanged {};
using LoopEvent =
    std::variant<TimerDue, Push, AccountHealth, ConfigTaken, ResumesTaken, AccountsChanged>;

// The kinds the run loop looks at, each turn starting one further along so that none that is
// ready waits behind the others.
enum class EventKind { Timer, Push, Health, Config, Resume, Accounts };
constexpr EventKind kFairOrder[] = {EventKind::Timer,  EventKind::Push,   EventKind::Health,
                                    EventKind::Config, EventKind::Resume, EventKind::Accounts};

std::string seconds_text(std::chrono::seconds s) {
    return fmt("{}s", s.count());
}

}  // namespace

struct SyncManager::Engine {
    explicit Engine(SyncManagerOptions o)
        : options(std::move(o)),
          status_queue(std::make_shared<Queue<SyncStatusEvent>>()),
          health_queue(std::make_shared<Queue<AccountHealth>>()),
          status_tx(status_queue),
          health_tx(health_queue),
          limiter(usable_sync_config(options.config).max_host_connections),
          config(usable_sync_config(options.config)) {}

    const SyncManagerOptions options;
    std::stop_source stop;

    std::mutex takes_mutex;  // guards the two taken flags
    bool status_taken = false;
    bool health_taken = false;
    std::shared_ptr<Queue<SyncStatusEvent>> status_queue;
    std::shared_ptr<Queue<AccountHealth>> health_queue;
    // Released when the run loop ends, so the receivers learn that nothing more comes.
    Sender<SyncStatusEvent> status_tx;
    Sender<AccountHealth> health_tx;
    Latest<WatcherStateMap> watcher_states;
    HostLimiter limiter;

    // The run loop's inbox.
    std::mutex inbox_mutex;  // guards everything down to accounts_changed
    std::condition_variable_any inbox_changed;
    std::deque<Push> pushes;
    std::deque<AccountHealth> health_reports;
    SyncConfig config;
    std::uint64_t config_version = 0;
    std::set<Uuid> resumes;
    bool accounts_changed = false;

    std::mutex thread_mutex;  // guards thread and stopped
    std::jthread thread;
    bool stopped = false;
    std::atomic<bool> running{false};

    // Owned by the run loop's thread alone.
    std::map<Uuid, Running> watchers;
    std::map<Uuid, Running> workers;
    WatcherStateMap states;
    struct LoopState {
        // The interval in force: the start's, then the newest taken by a timed cycle or a change.
        SyncConfig current;
        std::uint64_t seen_config = 0;       // the config_version last taken
        SteadyClock::time_point started_at;  // the push cool-down counts from here
        SteadyClock::time_point anchor;      // the next timed cycle is one interval after it
        std::uint32_t cycle = 0;             // the number of the next cycle
        unsigned turn = 0;                   // where the fair look starts
    } loop;

    void run();
    // Waits for the next event and takes it from the inbox; none once the engine stops.
    std::optional<LoopEvent> next_event();
    // REQUIRES: inbox_mutex is held.
    std::optional<LoopEvent> take_if_ready(EventKind kind, SteadyClock::time_point deadline);
    void handle(TimerDue);
    void handle(Push push);
    void handle(AccountHealth report);
    void handle(ConfigTaken change);
    void handle(ResumesTaken resume);
    void handle(AccountsChanged);
    void cycle_and_supervise(const SyncConfig& snapshot, std::optional<Uuid> only_account);
    std::chrono::milliseconds interval_of(const SyncConfig& config) const;
    SyncConfig config_snapshot();
    void run_cycle(const SyncConfig& snapshot, std::uint32_t number,
                   std::optional<Uuid> only_account);
    void supervise();
    void reconcile(std::map<Uuid, Running>& running, const std::vector<Account>& accounts,
                   bool watchers_kind, bool& states_changed);
    AccountWorkerContext context_for(const Account& account);
    // Queues a health report for the run loop, which forwards it.
    void report_health(AccountHealth health) {
        std::lock_guard lock(inbox_mutex);
        health_reports.push_back(std::move(health));
        inbox_changed.notify_all();
    }
    void stop_all_workers();
};

SyncManager::SyncManager(SyncManagerOptions options)
    : engine_(std::make_shared<Engine>(std::move(options))) {}

SyncManager::~SyncManager() {
    stop();
}

Result<std::shared_ptr<Queue<SyncStatusEvent>>, CoreError> SyncManager::take_status_receiver() {
    std::lock_guard lock(engine_->takes_mutex);
    if (engine_->status_taken) return Err{CoreError::internal("status_receiver already taken")};
    engine_->status_taken = true;
    return engine_->status_queue;
}

Result<std::shared_ptr<Queue<AccountHealth>>, CoreError> SyncManager::take_health_receiver() {
    std::lock_guard lock(engine_->takes_mutex);
    if (engine_->health_taken) return Err{CoreError::internal("health_receiver already taken")};
    engine_->health_taken = true;
    return engine_->health_queue;
}

const Latest<WatcherStateMap>& SyncManager::watcher_states() const {
    return engine_->watcher_states;
}

void SyncManager::publish_config(const SyncConfig& config) {
    std::lock_guard lock(engine_->inbox_mutex);
    engine_->config = usable_sync_config(config);
    ++engine_->config_version;
    engine_->inbox_changed.notify_all();
}

HostLimiter SyncManager::host_limiter() const {
    return engine_->limiter;
}

std::shared_ptr<AccountWorkerBody> SyncManager::operation_worker() const {
    return engine_->options.operation_worker;
}

void SyncManager::wake_operation_worker(const Uuid& account_id) const {
    if (engine_->options.operation_worker) engine_->options.operation_worker->wake(account_id);
}

Result<void, CoreError> SyncManager::start() {
    std::lock_guard lock(engine_->thread_mutex);
    if (engine_->thread.joinable() || engine_->stopped) return {};
    try {
        engine_->running = true;
        engine_->thread = std::jthread([engine = engine_] {
            name_this_thread("wf-sync-engine");
            engine->run();
        });
    } catch (const std::system_error& e) {
        engine_->running = false;
        return Err{CoreError::internal(std::string("failed to spawn thread: ") + e.what())};
    }
    return {};
}

bool SyncManager::running() const {
    return engine_->running;
}

bool SyncManager::report_new_mail(const Uuid& account_id, std::stop_token stop) {
    Engine& e = *engine_;
    std::unique_lock lock(e.inbox_mutex);
    const bool room = e.inbox_changed.wait(
        lock, stop, [&] { return e.stop.stop_requested() || e.pushes.size() < kMaxQueuedPushes; });
    if (!room || e.stop.stop_requested()) return false;
    e.pushes.push_back(Push{account_id});
    e.inbox_changed.notify_all();
    return true;
}

void SyncManager::resume_account(const Uuid& account_id) {
    std::lock_guard lock(engine_->inbox_mutex);
    engine_->resumes.insert(account_id);
    engine_->inbox_changed.notify_all();
}

void SyncManager::accounts_changed() {
    std::lock_guard lock(engine_->inbox_mutex);
    engine_->accounts_changed = true;
    engine_->inbox_changed.notify_all();
}

void SyncManager::stop() {
    Engine& e = *engine_;
    std::jthread thread;
    {
        std::lock_guard lock(e.thread_mutex);
        if (e.stopped) return;
        e.stopped = true;
        thread = std::move(e.thread);
    }
    {
        std::lock_guard lock(e.inbox_mutex);
        e.stop.request_stop();
        e.inbox_changed.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    } else {
        // Never started: the receivers still learn that nothing will come.
        e.status_tx = {};
        e.health_tx = {};
        e.watcher_states.close();
    }
}

AccountWorkerContext SyncManager::Engine::context_for(const Account& account) {
    AccountWorkerContext c;
    c.account = account;
    c.database = options.database;
    c.host_limiter = limiter;
    c.timeouts = options.timeouts;
    c.second = options.second;
    const Uuid id = account.id;
    c.report_new_mail = [this, id](std::stop_token s) {
        std::unique_lock lock(inbox_mutex);
        const bool room = inbox_changed.wait(
            lock, s, [&] { return stop.stop_requested() || pushes.size() < kMaxQueuedPushes; });
        if (!room || stop.stop_requested()) return false;
        pushes.push_back(Push{id});
        inbox_changed.notify_all();
        return true;
    };
    c.health = [this](AccountHealth h) { report_health(std::move(h)); };
    return c;
}

void SyncManager::Engine::reconcile(std::map<Uuid, Running>& running,
                                    const std::vector<Account>& accounts, bool watchers_kind,
                                    bool& states_changed) {
    std::map<Uuid, const Account*> listed;
    for (const Account& a : accounts) listed.emplace(a.id, &a);
    for (auto it = running.begin(); it != running.end();) {
        auto found = listed.find(it->first);
        const bool removed = found == listed.end();
        const bool changed = !removed && !(*found->second == it->second.account);
        const bool ended = it->second.finished->load();
        if (!removed && !changed && !ended) {
            ++it;
            continue;
        }
        if (watchers_kind) {
            if (ended && !removed && !changed)
                log::debug(kSyncManagerTarget, fmt("IDLE watcher for {} finished, will respawn",
                                                   it->second.account.email));
            const std::string key = it->first.to_string();
            if (removed) {
                states.erase(key);
            } else {
                states[key] = WatcherState::Offline;
            }
            states_changed = true;
        }
        it = running.erase(it);  // the thread is told to stop and joined
    }
    std::shared_ptr<AccountWorkerBody> body =
        watchers_kind ? options.watcher : options.operation_worker;
    if (!body) return;
    for (const Account& account : accounts) {
        if (running.count(account.id)) continue;
        auto finished = std::make_shared<std::atomic<bool>>(false);
        Running r{account, finished, {}};
        AccountWorkerContext ctx = context_for(account);
        try {
            r.thread = std::jthread([body, ctx, finished, watchers_kind](std::stop_token s) {
                name_this_thread(watchers_kind ? "wf-idle-watcher" : "wf-op-worker");
                body->run(ctx, s);
                finished->store(true);
            });
        } catch (const std::system_error& e) {
            log::error(kSyncManagerTarget, fmt("No thread for the {} of {}: {}",
                                               watchers_kind ? "watcher" : "operation worker",
                                               account.email, e.what()));
            continue;
        }
        if (watchers_kind) {
            states[account.id.to_string()] = WatcherState::Reconnecting;
            states_changed = true;
        }
        running.emplace(account.id, std::move(r));
    }
}

void SyncManager::Engine::supervise() {
    std::vector<Account> accounts;
    {
        auto db = storage::open_database(options.database);
        if (!db) return;
        auto listed = storage::load_account_rows(*db);
        if (!listed) return;
        accounts = std::move(listed).value();
    }
    bool states_changed = false;
    reconcile(workers, accounts, false, states_changed);
    reconcile(watchers, accounts, true, states_changed);
    if (states_changed) watcher_states.publish(states);
}

void SyncManager::Engine::stop_all_workers() {
    for (auto* running : {&watchers, &workers})
        for (auto& [id, r] : *running) r.thread.request_stop();
    watchers.clear();
    workers.clear();
}

void SyncManager::Engine::run_cycle(const SyncConfig& snapshot, std::uint32_t number,
                                    std::optional<Uuid> only_account) {
    CycleInputs in;
    in.database = options.database;
    in.config = snapshot;
    in.host_limiter = limiter;
    in.cycle = number;
    in.stop = stop.get_token();
    in.timeouts = options.timeouts;
    in.pause = options.account_pause;
    in.only_account = only_account;
    in.index = options.index;
    // A refused sign-in reaches the loop as a watcher's report does.
    in.health = [this](AccountHealth h) { report_health(std::move(h)); };
    account_sync_trigger(in, [this](SyncStatusEvent e) { (void)status_tx.send(std::move(e)); });
}

void SyncManager::Engine::run() {
    // A configuration published before the loop began still counts as a change in its first
    // turn: the loop has seen version 0 only.
    loop.current = usable_sync_config(options.config);
    log::info(kSyncManagerTarget,
              fmt("Sync manager started (interval: {})", seconds_text(loop.current.interval)));
    loop.started_at = SteadyClock::now();
    supervise();
    MaintenanceLoop maintenance(
        options.database,
        options.second * static_cast<std::int64_t>(loop.current.maintenance_interval_secs));
    loop.anchor = SteadyClock::now();
    // The first deadline is now.
    if (loop.current.sync_at_start) loop.anchor -= interval_of(loop.current);
    while (std::optional<LoopEvent> event = next_event())
        std::visit([this](auto& taken) { handle(std::move(taken)); }, *event);
    log::info(kSyncManagerTarget, "Sync manager shutting down");
    maintenance.stop();
    stop_all_workers();
    status_tx = {};
    health_tx = {};
    watcher_states.close();
    running = false;
}

std::chrono::milliseconds SyncManager::Engine::interval_of(const SyncConfig& c) const {
    return options.minute * (c.interval.count() / 60);
}

SyncConfig SyncManager::Engine::config_snapshot() {
    std::lock_guard lock(inbox_mutex);
    return config;
}

std::optional<LoopEvent> SyncManager::Engine::next_event() {
    const std::stop_token stopping = stop.get_token();
    std::unique_lock lock(inbox_mutex);
    const auto deadline = loop.anchor + interval_of(loop.current);
    auto ready = [&] {
        return stop.stop_requested() || !pushes.empty() || !health_reports.empty() ||
               config_version != loop.seen_config || !resumes.empty() || accounts_changed ||
               SteadyClock::now() >= deadline;
    };
    while (!ready()) inbox_changed.wait_until(lock, stopping, deadline, [&] { return ready(); });
    if (stop.stop_requested()) return std::nullopt;
    // Fair among what is ready: start the look at a different kind every turn.
    const unsigned first = loop.turn++;
    for (unsigned i = 0; i < std::size(kFairOrder); ++i) {
        const EventKind kind = kFairOrder[(first + i) % std::size(kFairOrder)];
        if (auto taken = take_if_ready(kind, deadline)) return taken;
    }
    return std::nullopt;
}

std::optional<LoopEvent> SyncManager::Engine::take_if_ready(EventKind kind,
                                                            SteadyClock::time_point deadline) {
    switch (kind) {
        case EventKind::Timer:
            if (SteadyClock::now() < deadline) return std::nullopt;
            return TimerDue{};
        case EventKind::Push: {
            if (pushes.empty()) return std::nullopt;
            const Push push = pushes.front();
            // Reports of the same account queued behind this one are served by its pass.
            std::erase_if(pushes, [&](const Push& p) { return p.account_id == push.account_id; });
            inbox_changed.notify_all();
            return push;
        }
        case EventKind::Health: {
            if (health_reports.empty()) return std::nullopt;
            AccountHealth report = std::move(health_reports.front());
            health_reports.pop_front();
            return report;
        }
        case EventKind::Config:
            if (config_version == loop.seen_config) return std::nullopt;
            return ConfigTaken{config.interval, config.maintenance_interval_secs, config_version};
        case EventKind::Resume: {
            if (resumes.empty()) return std::nullopt;
            ResumesTaken taken;
            taken.accounts.swap(resumes);
            return taken;
        }
        case EventKind::Accounts:
            if (!accounts_changed) return std::nullopt;
            accounts_changed = false;
            return AccountsChanged{};
    }
    return std::nullopt;
}

void SyncManager::Engine::handle(TimerDue) {
    const SyncConfig snapshot = config_snapshot();
    loop.current.interval = snapshot.interval;
    cycle_and_supervise(snapshot, std::nullopt);
    loop.anchor = SteadyClock::now();
}

void SyncManager::Engine::handle(Push push) {
    std::string email = push.account_id.to_string();
    if (auto db = storage::open_database(options.database))
        if (auto a = storage::get_account(*db, push.account_id)) email = a->email;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - loop.started_at);
    if (SteadyClock::now() - loop.started_at < options.push_cooldown) {
        log::debug(kSyncManagerTarget,
                   fmt("IDLE trigger from {} ignored (startup cooldown, {}s elapsed)", email,
                       elapsed.count()));
        return;
    }
    log::info(kSyncManagerTarget, fmt("IDLE trigger from {} — running immediate sync", email));
    cycle_and_supervise(config_snapshot(), push.account_id);
}

void SyncManager::Engine::handle(AccountHealth report) {
    states[report.account_id.to_string()] = watcher_state_of(report.state);
    watcher_states.publish(states);
    (void)health_tx.send(std::move(report));
}

void SyncManager::Engine::handle(ConfigTaken change) {
    loop.current.interval = change.interval;
    loop.current.maintenance_interval_secs = change.maintenance_interval_secs;
    loop.seen_config = change.version;
    log::info(kSyncManagerTarget,
              fmt("Sync config updated (new interval: {})", seconds_text(loop.current.interval)));
}

void SyncManager::Engine::handle(ResumesTaken resume) {
    for (const Uuid& id : resume.accounts) watchers.erase(id);
    supervise();
}

void SyncManager::Engine::handle(AccountsChanged) {
    supervise();
}

void SyncManager::Engine::cycle_and_supervise(const SyncConfig& snapshot,
                                              std::optional<Uuid> only_account) {
    run_cycle(snapshot, loop.cycle++, only_account);
    supervise();
}

}  // namespace wf::core::sync
