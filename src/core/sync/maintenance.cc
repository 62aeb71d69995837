#include "core/sync/maintenance.h"

#include "core/sync/channels.h"

#include <condition_variable>
#include <mutex>

#include "storage/repo_email.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

namespace wf::core::sync {
namespace {
constexpr std::string_view kMaintenanceTarget = "wrenfold_core::sync_manager";
}

Result<std::uint32_t, CoreError> process_due_snoozes(storage::Connection& db) {
    auto due = storage::list_due_snoozed_emails(db);
    if (!due) return Err{CoreError::from(std::move(due).error())};
    std::uint32_t woken = 0;
    for (const Email& e : *due) {
        if (auto r = storage::unsnooze_email_row(db, e.id); !r)
            return Err{CoreError::from(std::move(r).error())};
        ++woken;
    }
    if (woken > 0) log::info(kMaintenanceTarget, fmt("Processed {} due snooze(s)", woken));
    return woken;
}

void run_maintenance_once(const std::filesystem::path& database, BodyCacheTally& tally) {
    if (auto db = storage::open_database(database)) {
        auto woken = process_due_snoozes(*db);
        if (!woken)
            log::warn(kMaintenanceTarget,
                      fmt("process_due_snoozes failed: {}", woken.error().display()));
        else if (*woken > 0)
            log::info(kMaintenanceTarget,
                      fmt("Unsnoozed {} email(s) whose snooze time elapsed", *woken));
    } else {
        log::warn(kMaintenanceTarget, fmt("Failed to open database for snooze processing: {}",
                                          storage::format_storage_error(db.error())));
    }
    if (auto cleaned = cache_cleanup(database, tally); !cleaned)
        log::warn(kMaintenanceTarget, fmt("Cache cleanup failed: {}", cleaned.error().display()));
}

MaintenanceLoop::MaintenanceLoop(std::filesystem::path database,
                                 std::chrono::milliseconds interval) {
    if (interval <= std::chrono::milliseconds(0)) interval = std::chrono::seconds(1);
    thread_ = std::jthread([database = std::move(database), interval](std::stop_token stop) {
        name_this_thread("wf-maintenance");
        BodyCacheTally tally;
        while (sleep_unless_stopped(interval, stop)) run_maintenance_once(database, tally);
    });
}

MaintenanceLoop::~MaintenanceLoop() {
    stop();
}

void MaintenanceLoop::stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace wf::core::sync
