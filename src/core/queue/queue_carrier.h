// Carrying accounts' operations queues where no engine runs (the command line): each account
// gets the same operation worker the engine runs, with its order and retry rules, for a bounded
// time, so a change the user made is on the server before the program ends. What the bound
// leaves stays queued for the next run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/queue/operation_steps.h"
#include "core/queue/operations.h"
#include "core/sync/host_limiter.h"
#include "model/event_results.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::queue {

// The open entries of every account's queue: entry id → account. Empty when the database does
// not exist yet (it is not created for the look).
using OpenQueueEntries = std::map<std::string, Uuid>;
Result<OpenQueueEntries, CoreError> open_queue_entries(const std::filesystem::path& database);
// The accounts that have an open entry in `after` that `before` did not have, each once.
std::vector<Uuid> accounts_with_new_entries(const OpenQueueEntries& before,
                                            const OpenQueueEntries& after);

struct QueueCarry {
    std::filesystem::path database;
    // Accounts without open entries, or without a stored row, are passed over.
    std::vector<Uuid> accounts;
    sync::HostLimiter host_limiter{1};
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;
    // How long one second of the worker's waits lasts; tests shorten it.
    std::chrono::milliseconds second{1'000};
    // The statuses of the running workers after each change (for "bucket-status"); may be empty.
    std::function<void(const std::vector<WorkerStatus>&)> on_status;
};

// Runs the accounts' workers side by side until their queues are empty, the deadline passes or
// `stop` is requested; an operation under way then is left open and carried at the next run.
// The number of entries still open in those queues afterwards.
Result<std::size_t, CoreError> carry_queues(const QueueCarry& carry);

struct CarryOne {
    std::filesystem::path database;
    Uuid account_id;
    sync::HostLimiter host_limiter{1};
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;
    std::chrono::milliseconds second{1'000};
};

// A user operation whose submitter needs the server's answer (the folder commands), carried where
// no engine runs: the account's worker runs for it, carries what was queued before it in their
// order, then this one, and ends. The worker's outcome; "Stopped waiting for the operation" once
// the deadline passed or `stop` was requested first (the entry then stays queued for the next
// run); the store's error for an account it cannot read.
OpOutcome carry_operation_now(const CarryOne& carry, BucketOp op);

}  // namespace wf::core::queue
