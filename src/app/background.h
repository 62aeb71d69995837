// The background machinery the readiness task starts once the front end is ready: the sync
// manager (registered in the application state for the commands and the settings saves) and
// the forwarders that turn its reports into front-end events: "sync-status",
// "account-health-changed" and "watcher-status". Every thread started here ends with the
// runtime's shutdown order; each holds its share of the event sink until then, so a sink whose
// owner has gone (a window torn down before the runtime ends) is never reached through a
// dangling reference.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "app/events.h"
#include "model/event_results.h"
#include "util/result.h"

namespace wf::core::sync {
class SyncManager;
}

namespace wf::app {

void start_background_services(const std::filesystem::path& data_dir,
                               std::shared_ptr<EventSink> events);

// What a test harness may shorten in the engine it starts (unset: the program's own values).
struct EngineTuning {
    std::optional<std::chrono::milliseconds> push_cooldown;
    std::optional<std::chrono::milliseconds> second;  // the unit of the engine's back-off waits
};
void start_background_services_with(const std::filesystem::path& data_dir,
                                    std::shared_ptr<EventSink> events, const EngineTuning& tuning);

// The "bucket-status" payload: every running worker's latest status, in one array.
std::string bucket_status_payload(const std::vector<WorkerStatus>& statuses);

// The running sync manager, or "Sync not yet initialized" before the readiness task started it.
Result<std::shared_ptr<core::sync::SyncManager>, AppError> get_sync_manager();

}  // namespace wf::app
