// The large-stack thread: the work runs to its end on a thread whose stack has the size asked
// for, and the call waits for it.
#include "util/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace wf {
namespace {

TEST(StackThread, RunsTheWorkOnAThreadWithThatStackAndWaits) {
    std::size_t stack = 0;
    std::thread::id ran_on;
    auto r = run_on_thread_with_stack(kEightMiB, [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
        ran_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_GE(stack, kEightMiB);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // A size the system refuses is an error, and the work does not run.
    bool ran = false;
    EXPECT_FALSE(run_on_thread_with_stack(1, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wf
