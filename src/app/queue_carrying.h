// Carrying the operations queues where no engine runs (the command line): after a command, the
// queues of the accounts it gave work; before a pass the user asked for, the queues of the
// accounts it syncs. The window leaves both to the engine's workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "app/events.h"
#include "core/queue/queue_carrier.h"
#include "util/uuid.h"

namespace wf::app {

// The queues' open entries now (none when they cannot be read), to tell afterwards which
// accounts a command gave work.
core::queue::OpenQueueEntries open_queue_entries_now();

// Carries the queues of the accounts that got entries since `before`, for at most `limit`, with
// "bucket-status" events as the workers go. A limit of 0 carries nothing; a running engine
// carries them itself (0 is answered then). The number of entries still open in those queues.
std::size_t carry_new_queue_entries(const core::queue::OpenQueueEntries& before,
                                    std::chrono::milliseconds limit, EventSink& events);

// Before a pass the user asked for: with the command line's limit and no engine running, the
// queues of `account` (of every account when none) are carried first, so the pass does not
// bring back into the store what the user changed and the server has not heard of yet. What
// the limit leaves is logged and stays queued.
void carry_queues_before_pass(std::optional<Uuid> account, EventSink& events);

}  // namespace wf::app
