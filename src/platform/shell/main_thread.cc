/*
 * Gathers jobs under a mutex and runs them in batches from a GLib idle source. post adds a source
 * only when none is waiting, and drain takes the whole list and runs it unlocked.
 */
#include "platform/shell/main_thread.h"

#include <glib.h>

namespace wf::platform::shell {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue());
}

void MainThreadQueue::post(std::function<void()> job) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
        if (!scheduled_) scheduled_ = schedule = true;
    }
    if (schedule) {
        // The source's own reference keeps the queue alive until GLib removes the source.
        auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, keep, [](gpointer p) {
            delete static_cast<std::shared_ptr<MainThreadQueue>*>(p);
        });
    }
}

int MainThreadQueue::drain(void* self) {
    MainThreadQueue& q = **static_cast<std::shared_ptr<MainThreadQueue>*>(self);
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(q.mutex_);
        jobs.swap(q.jobs_);
        q.scheduled_ = false;
        if (q.closed_) return G_SOURCE_REMOVE;
    }
    // Run outside the lock, so a job may post another, which a new source then runs.
    for (auto& job : jobs) job();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::close() {
    // Declared before the lock, so the jobs are destroyed after it is released.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
}

}  // namespace wf::platform::shell
