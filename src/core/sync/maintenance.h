// The engine's housekeeping, at a fixed interval on a thread of its own until stopped: snoozed
// messages whose time has come show again, and the store is trimmed (cache_retention.h).
// Nothing ends the loop but stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "core/core_error.h"
#include "core/sync/cache_retention.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core::sync {

// Clears the snooze of every message due now; the number cleared. The first failure ends it.
Result<std::uint32_t, CoreError> process_due_snoozes(storage::Connection& db);

// One iteration: the snoozes (warn "Failed to open database for snooze processing: {}" or
// "process_due_snoozes failed: {}", info "Unsnoozed {} email(s) whose snooze time elapsed"),
// then the clean-up (warn "Cache cleanup failed: {}"), which runs also when the first failed.
void run_maintenance_once(const std::filesystem::path& database, BodyCacheTally& tally);

class MaintenanceLoop {
  public:
    // The first iteration runs one interval after the start; an interval of 0 counts as 1 s.
    MaintenanceLoop(std::filesystem::path database, std::chrono::milliseconds interval);
    ~MaintenanceLoop();  // stop()
    void stop();

  private:
    std::jthread thread_;
};

}  // namespace wf::core::sync
