// A thread that writes what the folder pass fetched, in the order it was fetched, while the
// session fetches the next part: fetching, parsing (on the Compute lane) and writing overlap.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/core_error.h"
#include "util/result.h"

namespace wf::core::sync {

// At most `ahead` parts wait, so a slow disk holds the fetching back instead of filling memory.
// The first failed write ends the writing: push() then answers false and finish() gives the error.
template <class Part>
class OrderedWriter {
  public:
    using Write = std::function<Result<void, CoreError>(Part&)>;

    OrderedWriter(Write write, std::size_t ahead)
        : write_(std::move(write)), ahead_(ahead < 1 ? 1 : ahead), thread_([this] { run(); }) {}
    ~OrderedWriter() { (void)finish(); }
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    bool push(Part part) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < ahead_ || failure_; });
        if (failure_) return false;
        queue_.push_back(std::move(part));
        changed_.notify_all();
        return true;
    }

    // For the write under way: whether the part after it has been pushed already and holds
    // (`test`). Only the writer's thread asks, between writes.
    template <class Test>
    bool next_is(Test test) {
        std::lock_guard lock(mutex_);
        return !queue_.empty() && test(queue_.front());
    }

    // Waits until every pushed part is written, or a write failed.
    Result<void, CoreError> finish() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (failure_) return Err{*failure_};
        return {};
    }

  private:
    void run() {
        for (;;) {
            std::optional<Part> next;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                next.emplace(std::move(queue_.front()));
                queue_.pop_front();
            }
            changed_.notify_all();
            if (auto written = write_(*next); !written) {
                std::lock_guard lock(mutex_);
                failure_ = std::move(written).error();
                changed_.notify_all();
                return;
            }
        }
    }

    Write write_;
    std::size_t ahead_;
    std::mutex mutex_;  // guards queue_, closed_ and failure_
    std::condition_variable changed_;
    std::deque<Part> queue_;
    bool closed_ = false;
    std::optional<CoreError> failure_;
    std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace wf::core::sync
