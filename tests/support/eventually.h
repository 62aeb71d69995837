// Waits for a condition another thread or process brings about: checked every `every` (20 ms
// unless the moment matters more closely), for at most `limit` (by default long enough for a
// pass against Dovecot on a loaded sanitizer build).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wf::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60),
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

}  // namespace wf::testing
