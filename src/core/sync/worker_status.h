// What an account's operation worker publishes while it runs an operation: the step list of the
// running operation, changed through the tracker, and the recent finished operations. Each
// change publishes a whole WorkerStatus on the worker's status cell and wakes the shared status
// signal, so a reader never sees a half-changed record.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/channels.h"
#include "model/event_results.h"

namespace wf::core::sync {

inline constexpr std::size_t kRecentOps = 50;

// The newest kRecentOps finished operations.
class RecentOps {
  public:
    void add(OpRecord record);
    std::vector<OpRecord> newest_first() const;
    std::size_t size() const { return records_.size(); }

  private:
    std::deque<OpRecord> records_;  // oldest first
};

// The status context of the operation that runs now. The counters and lists are as they were
// when the operation was taken; only the steps change.
class StatusTracker {
  public:
    StatusTracker(WorkerStatus base, std::string op, OpPriority priority,
                  Latest<WorkerStatus>& cell, Signal& wakeup);

    // Every step `pending`.
    void set_steps(const std::vector<std::string_view>& names);
    // Marks every running step done, then the named one running.
    void start_step(std::string_view name);
    void fail_step(std::string_view name);
    void skip_step(std::string_view name);
    // Marks the running steps done (a successful operation), then publishes.
    void settle();
    void publish_status();

    const std::vector<StepStatus>& steps() const { return steps_; }

  private:
    void mark(std::string_view name, OpStatus status);
    WorkerStatus base_;
    std::string op_;
    OpPriority priority_;
    std::vector<StepStatus> steps_;
    Latest<WorkerStatus>& cell_;
    Signal& wakeup_;
};

}  // namespace wf::core::sync
