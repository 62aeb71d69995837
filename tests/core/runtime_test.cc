// The runtime's lanes and its shutdown order. Shutdown holds for the rest of a process, so each
// test that shuts down runs in a child process of its own.
#include "core/runtime/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "support/eventually.h"

namespace wf::core::runtime {
namespace {

using namespace std::chrono_literals;

// Blocks until the stop token is requested or 30 s pass; says which.
bool wait_for_stop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return cv.wait_for(lock, stop, 30s, [] { return false; }), stop.stop_requested();
}

// The lanes are sized by the processors the process may use (a container's share, a taskset),
// not by the machine's: more parsing threads than processors starved the sync's writer.
TEST(Runtime, UsableCoresFollowTheAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(Runtime, EveryLaneRunsItsJobs) {
    for (Lane lane : {Lane::Commands, Lane::Network, Lane::LongWaits}) {
        std::promise<std::thread::id> ran;
        ASSERT_TRUE(post(lane, [&](std::stop_token stop) {
            EXPECT_FALSE(stop.stop_requested());
            ran.set_value(std::this_thread::get_id());
        }));
        auto f = ran.get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_NE(f.get(), std::this_thread::get_id());
    }
}

TEST(Runtime, JobsWaitingOnTheUserNeverHoldTheCommandThreads) {
    std::atomic<int> waiting{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(post(Lane::LongWaits, [&, released](std::stop_token) {
            ++waiting;
            released.wait_for(30s);
        }));
    std::promise<void> command_ran;
    ASSERT_TRUE(post(Lane::Commands, [&](std::stop_token) { command_ran.set_value(); }));
    EXPECT_EQ(command_ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(wf::testing::eventually([&] { return waiting >= 8; }, 5s));
    EXPECT_EQ(waiting.load(), 8);
    release.set_value();
}

TEST(Runtime, NetworkIdleWaitsForQueuedAndRunningJobs) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(post(Lane::Network, [released](std::stop_token) { released.wait_for(30s); }));
    EXPECT_FALSE(wait_network_idle(100ms));
    release.set_value();
    EXPECT_TRUE(wait_network_idle(10s));
}

TEST(Runtime, ALinkedStopIsItsOwnUntilShutdown) {
    LinkedStop a;
    LinkedStop b;
    a.request_stop();
    EXPECT_TRUE(a.token().stop_requested());
    EXPECT_FALSE(b.token().stop_requested());
    EXPECT_FALSE(shutdown_token().stop_requested());
}

TEST(RuntimeShutdown, EndsWaitsAtOnceFinishesQueuedWorkAndRefusesNewWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> stopped_waits{0};
            for (int i = 0; i < 3; ++i)
                post(Lane::LongWaits, [&](std::stop_token stop) {
                    if (wait_for_stop(stop)) ++stopped_waits;
                });
            post(Lane::Network, [&](std::stop_token stop) {
                if (wait_for_stop(stop)) ++stopped_waits;
            });
            // Work queued behind a busy pool still runs: nothing the user asked for is dropped.
            std::atomic<int> finished{0};
            for (int i = 0; i < 20; ++i)
                post(Lane::Commands, [&](std::stop_token) {
                    std::this_thread::sleep_for(5ms);
                    ++finished;
                });
            LinkedStop linked;
            std::this_thread::sleep_for(100ms);
            const auto begun = std::chrono::steady_clock::now();
            shutdown();
            if (std::chrono::steady_clock::now() - begun > 5s) std::_Exit(2);
            if (stopped_waits != 4) std::_Exit(3);
            if (finished != 20) std::_Exit(4);
            if (!linked.token().stop_requested() || !shutting_down()) std::_Exit(5);
            if (post(Lane::Commands, [](std::stop_token) {})) std::_Exit(6);
            LinkedStop later;  // made after shutdown: already requested
            if (!later.token().stop_requested()) std::_Exit(7);
            shutdown();  // a second call returns at once
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wf::core::runtime
