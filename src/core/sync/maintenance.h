// The engine's housekeeping, at a fixed interval on a thread of its own until stopped: snoozed
// messages whose time has come show again, and the store is trimmed (orphaned messages past
// their week, finished operation entries past their day). Nothing ends the loop but stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "core/core_error.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core::sync {

// Clears the snooze of every message due now; the number cleared. The first failure ends it.
Result<std::uint32_t, CoreError> process_due_snoozes(storage::Connection& db);
// The store's trims; the first failure ends it.
Result<void, CoreError> cache_cleanup(const std::filesystem::path& database);

// One iteration: the snoozes (warn "Failed to open database for snooze processing: {}" or
// "process_due_snoozes failed: {}", info "Unsnoozed {} email(s) whose snooze time elapsed"),
// then the clean-up (warn "Cache cleanup failed: {}"), which runs also when the first failed.
void run_maintenance_once(const std::filesystem::path& database);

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
