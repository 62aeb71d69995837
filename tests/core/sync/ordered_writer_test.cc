#include "core/sync/ordered_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A write asks about the part after it: seen only once pushed, and tested as it is then.
TEST(OrderedWriter, AWriteSeesWhetherTheNextPartIsThereAndWhatItHolds) {
    std::mutex gate_mutex;  // guards open and next_seen
    std::condition_variable gate;
    bool open = false;
    std::vector<int> next_seen;  // for each write: -1 none yet, else the next part
    OrderedWriter<int>* self = nullptr;
    OrderedWriter<int> writer(
        [&](int& part) -> Result<void, CoreError> {
            if (part == 0) {
                // Nothing else pushed yet: the first write sees no next part.
                const bool any = self->next_is([](int) { return true; });
                std::unique_lock lock(gate_mutex);
                next_seen.push_back(any ? 1 : -1);
                gate.wait_for(lock, 10s, [&] { return open; });
                return {};
            }
            int next = -1;
            (void)self->next_is([&](int n) {
                next = n;
                return n > 0;
            });
            std::lock_guard lock(gate_mutex);
            next_seen.push_back(next);
            return {};
        },
        2);
    self = &writer;
    ASSERT_TRUE(writer.push(0));
    // Let the writer take part 0 and look before anything else is pushed.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(gate_mutex);
            if (!next_seen.empty()) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(writer.push(1));
    ASSERT_TRUE(writer.push(2));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(writer.finish());
    std::lock_guard lock(gate_mutex);
    // Part 1's write finds part 2 waiting; part 2's finds nothing after it.
    EXPECT_EQ(next_seen, (std::vector<int>{-1, 2, -1}));
}

TEST(OrderedWriter, FinishWithNothingPushedSucceeds) {
    OrderedWriter<int> writer([](int&) -> Result<void, CoreError> { return {}; }, 2);
    EXPECT_TRUE(writer.finish());
}

}  // namespace
}  // namespace wf::core::sync
