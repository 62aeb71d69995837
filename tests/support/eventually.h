// Waits for a condition another thread or process brings about: checked every 20 ms, for at
// most `limit`.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wf::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace wf::testing
