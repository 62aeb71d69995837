// The background machinery the readiness task starts once the front end is ready: the sync
// manager (registered in the application state for the commands and the settings saves) and
// the forwarders that turn its reports into front-end events: "sync-status",
// "account-health-changed" and "watcher-status". Every thread started here ends with the
// runtime's shutdown order.
#pragma once

#include <filesystem>

#include "app/app_error.h"
#include "app/events.h"
#include "util/result.h"

namespace wf::core::sync {
class SyncManager;
}

namespace wf::app {

void start_background_services(const std::filesystem::path& data_dir, EventSink& events);

// The running sync manager, or "Sync not yet initialized" before the readiness task started it.
Result<std::shared_ptr<core::sync::SyncManager>, AppError> get_sync_manager();

}  // namespace wf::app
