/*
 * Holds a one-time answer wrapper and a single-thread job queue. A job that captures a wrapped
 * answer function and is dropped unrun still answers its call, because destroying the last copy
 * delivers the failure.
 */
#include "platform/shell/command_calls.h"

#include <atomic>
#include <memory>

#include "util/thread_name.h"

namespace wf::platform::shell {
namespace {

struct OnceState {
    app::AnswerFn deliver;
    std::string unanswered_text;
    std::atomic<bool> answered{false};

    ~OnceState() {
        // Runs when the last copy of the wrapper goes away, on whichever thread that happens.
        if (!answered.exchange(true) && deliver) deliver({false, std::move(unanswered_text)});
    }
};

}  // namespace

app::AnswerFn answer_once(app::AnswerFn deliver, std::string unanswered_text) {
    auto state = std::make_shared<OnceState>();
    state->deliver = std::move(deliver);
    state->unanswered_text = std::move(unanswered_text);
    return [state](app::CommandAnswer answer) {
        // The exchange lets one caller through even when two threads answer together.
        if (state->answered.exchange(true)) return;
        state->deliver(std::move(answer));
    };
}

SerialWorker::SerialWorker() {
    thread_ = std::thread([this] {
        name_this_thread("wf-shell-calls");
        run();
    });
}

SerialWorker::~SerialWorker() {
    stop();
    if (thread_.joinable()) thread_.join();
}

bool SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void SerialWorker::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    // `dropped` is destroyed here, outside the lock: a job's captures may answer its call.
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tested before the queue is touched, so waiting jobs do not run after a stop.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so a job may itself call post() or stop().
        job();
    }
}

}  // namespace wf::platform::shell
