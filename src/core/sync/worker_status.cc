/*
 * Builds the whole status record of a running operation and keeps a bounded history of finished
 * ones. Each step call changes steps_ first and then goes through publish_status, which lays the
 * current steps over the unchanging base_, publishes the result and signals. set_steps has to come
 * before the other step calls, because mark changes only names already in the list.
 */
#include "core/sync/worker_status.h"

namespace wf::core::sync {

void RecentOps::add(OpRecord record) {
    records_.push_back(std::move(record));
    while (records_.size() > kRecentOps) records_.pop_front();
}

std::vector<OpRecord> RecentOps::newest_first() const {
    return {records_.rbegin(), records_.rend()};
}

StatusTracker::StatusTracker(WorkerStatus base, std::string op, OpPriority priority,
                             Latest<WorkerStatus>& cell, Signal& wakeup)
    : base_(std::move(base)),
      op_(std::move(op)),
      priority_(priority),
      cell_(cell),
      wakeup_(wakeup) {}

void StatusTracker::set_steps(const std::vector<std::string_view>& names) {
    steps_.clear();
    for (std::string_view n : names)
        steps_.push_back(StepStatus{std::string(n), OpStatus::Pending});
    publish_status();
}

void StatusTracker::start_step(std::string_view name) {
    // A step that is already Failed or Skipped keeps that status; only Running turns into Done.
    for (StepStatus& s : steps_)
        if (s.status == OpStatus::Running) s.status = OpStatus::Done;
    mark(name, OpStatus::Running);
    publish_status();
}

void StatusTracker::fail_step(std::string_view name) {
    mark(name, OpStatus::Failed);
    publish_status();
}

void StatusTracker::skip_step(std::string_view name) {
    mark(name, OpStatus::Skipped);
    publish_status();
}

void StatusTracker::settle() {
    for (StepStatus& s : steps_)
        if (s.status == OpStatus::Running) s.status = OpStatus::Done;
    publish_status();
}

// Changes the first step of that name. An unknown name changes nothing, though the caller still
// publishes.
void StatusTracker::mark(std::string_view name, OpStatus status) {
    for (StepStatus& s : steps_)
        if (s.name == name) {
            s.status = status;
            return;
        }
}

void StatusTracker::publish_status() {
    WorkerStatus status = base_;
    status.worker_state.value = WorkerState::Executing{op_, priority_, steps_};
    // Published before the signal, so a reader woken by it finds the new record.
    cell_.publish(std::move(status));
    wakeup_.notify();
}

}  // namespace wf::core::sync
