// The process readings the window's measurements take of processes that come and go.
#include "support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace wf::testing {
namespace {

// A process may end between the open of its /proc file and the read, which then fails with
// ESRCH: the readings take that as "gone" (under a loaded run it once ended a scale test with
// an exception). Children that live a moment are read without pause until they are reaped.
TEST(ProcessReadings, AProcessThatEndsWhileItIsReadReadsAsGone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int child = 0; child < 40 && std::chrono::steady_clock::now() < deadline; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::usleep(2000);
            ::_exit(0);
        }
        std::atomic<bool> reaped{false};
        std::thread reaper([&] {
            ::waitpid(pid, nullptr, 0);
            reaped = true;
        });
        EXPECT_NO_THROW({
            for (int i = 0; i < 200'000 && !reaped; ++i) (void)process_cpu_ms(pid);
            (void)descendant_pids(::getpid(), "support_tests");
        }) << "child "
           << child;
        reaper.join();
        EXPECT_EQ(process_cpu_ms(pid), 0.0);
    }
}

}  // namespace
}  // namespace wf::testing
