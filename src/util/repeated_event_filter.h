// The filter in front of every log output: an event that repeats one let through less than a
// window (60 s) earlier is dropped. Events are the same when their target, level and message text
// are; other fields do not count. Only a 64-bit key per event is kept, never its text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "util/log.h"

namespace wf::log {

class RepeatedEventFilter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kDefaultWindow{60};
    // Pruning of stale keys starts once the map holds more than this many.
    static constexpr std::size_t kPruneAbove = 1024;

    explicit RepeatedEventFilter(std::chrono::nanoseconds window = kDefaultWindow,
                                 Clock clock = std::chrono::steady_clock::now);

    // True lets the event through (and records it); false drops it. A repeat is let through
    // again once the window has passed since it was last let through, so an event that repeats
    // without pause appears once per window.
    bool admits(Level level, std::string_view target, std::string_view message);

    // SipHash-1-3 of target, 0xFF and the level, exclusive-or SipHash-1-3 of message and 0xFF.
    static std::uint64_t event_key(Level level, std::string_view target, std::string_view message);

    std::size_t tracked_keys() const;

  private:
    struct SeededHash {
        std::uint64_t seed;
        std::size_t operator()(std::uint64_t key) const;
    };

    const std::chrono::nanoseconds window_;
    const Clock clock_;
    mutable std::mutex mu_;  // guards last_passed_; never held while a line is written
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point, SeededHash>
        last_passed_;
};

// Puts one process-wide filter (60 s window) in front of every log output. Safe to call more than
// once; later calls keep the first filter.
void install_repeated_event_filter();

}  // namespace wf::log
