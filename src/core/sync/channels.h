// The engine's channels between threads: a first-in first-out queue (bounded or not) whose
// receiving end learns when every sender is gone, a latest-value cell, a wake-up signal and a
// sleep that a stop request ends.
// Every wait takes a deadline and a stop token, so no thread of the engine waits without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace wf::core::sync {

using SteadyClock = std::chrono::steady_clock;
inline constexpr SteadyClock::time_point kNoDeadline = SteadyClock::time_point::max();

// Waits on `cv` until `ready` holds, the stop is requested or the deadline passes; true when
// `ready` holds.
template <class Lock, class Ready>
bool wait_until_ready(std::condition_variable_any& cv, Lock& lock, std::stop_token stop,
                      SteadyClock::time_point deadline, Ready ready) {
    if (deadline == kNoDeadline) return cv.wait(lock, stop, std::move(ready));
    return cv.wait_until(lock, stop, deadline, std::move(ready));
}

// Sleeps for `d` unless the stop is requested first; false then.
inline bool sleep_unless_stopped(std::chrono::milliseconds d, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

// Why a receive gave nothing.
enum class Received { Value, Closed, TimedOut, Stopped };

// A queue shared by any number of senders and receivers. `capacity` 0 means unbounded.
template <class T>
class Queue {
  public:
    explicit Queue(std::size_t capacity = 0) : capacity_(capacity) {}

    // Waits while a bounded queue is full. False when the queue is closed (the value is dropped)
    // or the wait was stopped or timed out.
    bool push(T value, std::stop_token stop = {}, SteadyClock::time_point deadline = kNoDeadline) {
        std::unique_lock lock(mutex_);
        const bool room = wait_until_ready(changed_, lock, stop, deadline, [&] {
            return closed_ || capacity_ == 0 || items_.size() < capacity_;
        });
        if (!room || closed_) return false;
        items_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }

    // Takes the oldest value. Closed only once the queue is closed and drained.
    Received pop(T& out, std::stop_token stop = {},
                 SteadyClock::time_point deadline = kNoDeadline) {
        std::unique_lock lock(mutex_);
        const bool ready = wait_until_ready(changed_, lock, stop, deadline,
                                            [&] { return closed_ || !items_.empty(); });
        if (!items_.empty()) {
            out = std::move(items_.front());
            items_.pop_front();
            changed_.notify_all();
            return Received::Value;
        }
        if (ready && closed_) return Received::Closed;
        return stop.stop_requested() ? Received::Stopped : Received::TimedOut;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T out = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return out;
    }

    // Later pushes fail; what is queued can still be taken.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;  // guards items_ and closed_
    std::condition_variable_any changed_;
    std::deque<T> items_;
    bool closed_ = false;
};

// The sending end of a Queue: the queue closes when the last copy of the sender goes, so its
// receivers learn that nothing more will come.
template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Queue<T>> queue)
        // Braces, not make_shared's parentheses: Holder is an aggregate, and it closes the queue
        // when it goes, so no temporary of it may be made.
        : queue_(std::move(queue)), holder_(new Holder{queue_}) {}

    bool send(T value, std::stop_token stop = {},
              SteadyClock::time_point deadline = kNoDeadline) const {
        return queue_ && queue_->push(std::move(value), stop, deadline);
    }
    explicit operator bool() const { return queue_ != nullptr; }

  private:
    struct Holder {
        std::shared_ptr<Queue<T>> queue;
        ~Holder() {
            if (queue) queue->close();
        }
    };
    std::shared_ptr<Queue<T>> queue_;
    std::shared_ptr<Holder> holder_;
};

// A channel of one value: a publication replaces the value and wakes the waiters; a reader that
// falls behind sees only the newest value.
template <class T>
class Latest {
  public:
    explicit Latest(T initial = {}) : value_(std::move(initial)) {}

    void publish(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        ++version_;
        changed_.notify_all();
    }
    // A copy of the value and its version.
    std::pair<T, std::uint64_t> read() const {
        std::lock_guard lock(mutex_);
        return {value_, version_};
    }
    // Waits until the version passes `seen`. False on stop, time-out, or once closed.
    bool wait_changed(std::uint64_t seen, std::stop_token stop = {},
                      SteadyClock::time_point deadline = kNoDeadline) const {
        std::unique_lock lock(mutex_);
        return wait_until_ready(changed_, lock, stop, deadline,
                                [&] { return closed_ || version_ != seen; }) &&
               !closed_;
    }
    // Nothing more will be published: waiters return.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;  // guards value_, version_ and closed_
    mutable std::condition_variable_any changed_;
    T value_;
    std::uint64_t version_ = 0;
    bool closed_ = false;
};

// A wake-up without payload: a signal wakes those waiting at that moment.
class Signal {
  public:
    void notify() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    std::uint64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits for a signal after `seen` (a count() taken before). False on stop or time-out.
    bool wait_after(std::uint64_t seen, std::stop_token stop = {},
                    SteadyClock::time_point deadline = kNoDeadline) const {
        std::unique_lock lock(mutex_);
        return wait_until_ready(changed_, lock, stop, deadline, [&] { return count_ != seen; });
    }

  private:
    mutable std::mutex mutex_;  // guards count_
    mutable std::condition_variable_any changed_;
    std::uint64_t count_ = 0;
};

}  // namespace wf::core::sync
