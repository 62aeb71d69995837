#include "core/sync/ordered_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

// What the writer saw, from its own thread.
struct Seen {
    std::mutex mutex;  // guards parts
    std::vector<int> parts;
};

TEST(OrderedWriter, WritesEveryPartInPushOrderAndHoldsAtMostAheadWaiting) {
    Seen seen;
    std::atomic<int> pushed{0};
    std::atomic<int> most_ahead{0};
    {
        OrderedWriter<int> writer(
            [&](int& part) -> Result<void, CoreError> {
                // Slower than the pushing, so parts pile up to the limit.
                std::this_thread::sleep_for(1ms);
                std::lock_guard lock(seen.mutex);
                seen.parts.push_back(part);
                const int waiting = pushed.load() - static_cast<int>(seen.parts.size());
                most_ahead = std::max(most_ahead.load(), waiting);
                return {};
            },
            2);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(writer.push(i));
            ++pushed;
        }
        ASSERT_TRUE(writer.finish());
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(seen.parts, expected);
    // Two waiting in the queue and, at most, one just taken by the writer.
    EXPECT_LE(most_ahead.load(), 3);
    EXPECT_GE(most_ahead.load(), 1);
}

TEST(OrderedWriter, AFailedWriteStopsTheWritingAndIsTheAnswer) {
    Seen seen;
    OrderedWriter<int> writer(
        [&](int& part) -> Result<void, CoreError> {
            if (part == 3) return Err{CoreError::storage("disk full")};
            std::lock_guard lock(seen.mutex);
            seen.parts.push_back(part);
            return {};
        },
        1);
    // Pushing goes on until the writer has failed; bounded by the count.
    int accepted = 0;
    for (int i = 0; i < 1000 && writer.push(i); ++i) ++accepted;
    EXPECT_LT(accepted, 1000);
    auto done = writer.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), CoreError::storage("disk full").display());
    EXPECT_EQ(seen.parts, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(writer.finish());  // asking again gives the same answer
}

TEST(OrderedWriter, FinishWithNothingPushedSucceeds) {
    OrderedWriter<int> writer([](int&) -> Result<void, CoreError> { return {}; }, 2);
    EXPECT_TRUE(writer.finish());
}

}  // namespace
}  // namespace wf::core::sync
