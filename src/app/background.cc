#include "app/background.h"

#include <condition_variable>
#include <mutex>
#include "app/program/app_state.h"
#include "app/send_environment.h"

#include "app/program/settings_file.h"
#include "core/queue/operation_worker.h"
#include "core/runtime/runtime.h"
#include "core/sync/idle_watcher.h"
#include "core/sync/search_feed.h"
#include "core/sync/sync_manager.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/thread_name.h"
#include "wire/encode/account.h"
#include "wire/encode/events.h"

namespace wf::app {
namespace {

constexpr std::string_view kBackgroundTarget = "wrenfold_app";

class ManagerConfigSender final : public SyncConfigSender {
  public:
    explicit ManagerConfigSender(std::weak_ptr<core::sync::SyncManager> m)
        : manager_(std::move(m)) {}
    void send(const SyncConfig& config) override {
        if (auto m = manager_.lock()) m->publish_config(config);
    }

  private:
    std::weak_ptr<core::sync::SyncManager> manager_;
};

// Hands every value of `queue` to `emit` until the queue closes or the program stops, on a thread
// called `name`.
template <class T, class Emit>
void forward(const char* name, std::shared_ptr<core::sync::Queue<T>> queue, Emit emit) {
    core::runtime::post(
        core::runtime::Lane::LongWaits,
        [name, queue = std::move(queue), emit = std::move(emit)](std::stop_token stop) {
            name_this_thread(name);
            T value;
            while (queue->pop(value, stop) == core::sync::Received::Value) emit(value);
        });
}

// {"<account id>":"watching",...}
std::string watcher_status_payload(const WatcherStateMap& states) {
    std::string out = "{";
    for (const auto& [id, state] : states) {
        if (out.size() > 1) out += ',';
        json::append_json_string(out, id);
        out += ':';
        out += wire::encode(state);
    }
    return out + "}";
}

}  // namespace

void start_background_services(const std::filesystem::path& data_dir,
                               std::shared_ptr<EventSink> events) {
    start_background_services_with(data_dir, std::move(events), EngineTuning{});
}

void start_background_services_with(const std::filesystem::path& data_dir,
                                    std::shared_ptr<EventSink> events, const EngineTuning& tuning) {
    start_scheduled_send_service(events);
    core::sync::SyncManagerOptions options;
    if (tuning.push_cooldown) options.push_cooldown = *tuning.push_cooldown;
    if (tuning.second) options.second = *tuning.second;
    options.database = data_dir / "wrenfold.db";
    options.config = sync_config_from(load_settings_json(data_dir));
    options.watcher = std::make_shared<core::sync::IdleWatcher>();
    options.index = core::sync::search_index_feed();
    auto workers = std::make_shared<core::queue::OperationWorker>(options.database);
    options.operation_worker = workers;
    auto manager = std::make_shared<core::sync::SyncManager>(std::move(options));
    auto status = manager->take_status_receiver();
    auto health = manager->take_health_receiver();
    if (auto started = manager->start(); !started) {
        log::error(kBackgroundTarget, started.error().display());
        return;
    }
    // Stopped with the program's shutdown order, before the lanes the forwarders run on.
    core::runtime::add_shutdown_step([manager] { manager->stop(); });
    if (status)
        forward("wf-sync-status", std::move(status).value(), [events](const SyncStatusEvent& e) {
            events->emit(wire::kSyncStatusEvent, wire::encode(e));
        });
    if (health)
        forward("wf-health", std::move(health).value(), [events](const AccountHealth& h) {
            events->emit(wire::kAccountHealthChangedEvent, wire::encode(h));
        });
    core::runtime::post(core::runtime::Lane::LongWaits, [manager, events](std::stop_token stop) {
        name_this_thread("wf-watch-status");
        std::uint64_t seen = 0;
        while (manager->watcher_states().wait_changed(seen, stop)) {
            auto [states, version] = manager->watcher_states().read();
            seen = version;
            events->emit(wire::kWatcherStatusEvent, watcher_status_payload(states));
        }
    });
    // Every worker status change wakes one signal; one event carries every worker's latest
    // status, at most every 16 ms, and only when it differs from the one sent before: a resend of
    // the same list on a timer would wake the idle window for nothing. The count taken before
    // each read means a change made while an event is sent is never missed.
    core::runtime::post(core::runtime::Lane::LongWaits, [workers, events](std::stop_token stop) {
        name_this_thread("wf-queue-status");
        std::string sent;
        std::uint64_t seen = workers->status_wakeup().count();
        while (!stop.stop_requested()) {
            const auto statuses = workers->statuses();
            if (!statuses.empty()) {
                std::string payload = bucket_status_payload(statuses);
                if (payload != sent) {
                    sent = payload;
                    events->emit(wire::kBucketStatusEvent, std::move(payload));
                }
            }
            if (!workers->status_wakeup().wait_after(seen, stop)) break;
            seen = workers->status_wakeup().count();
            core::sync::sleep_unless_stopped(std::chrono::milliseconds(16), stop);
        }
    });
    app_state().set_sync_config_sender(std::make_shared<ManagerConfigSender>(manager));
    app_state().set_sync_manager(std::move(manager));
}

std::string bucket_status_payload(const std::vector<WorkerStatus>& statuses) {
    std::string payload = "[";
    for (const auto& s : statuses) {
        if (payload.size() > 1) payload += ',';
        payload += wire::encode(s);
    }
    return payload + "]";
}

Result<std::shared_ptr<core::sync::SyncManager>, AppError> get_sync_manager() {
    if (auto m = app_state().sync_manager()) return m;
    return Err{AppError::message("Sync not yet initialized")};
}

}  // namespace wf::app
