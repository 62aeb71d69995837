// The per-host limiter: the budget holds across threads, waiters are served in order, waits end
// on time and on a stop, and the connect helpers give the permit back on failure.
#include "core/sync/host_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/log_capture.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

TEST(HostLimiter, NeverMoreThanTheBudgetAndFirstComeFirstServed) {
    HostLimiter limiter(2);
    std::atomic<std::size_t> most{0};
    std::mutex order_mutex;
    std::vector<int> order;
    auto first = limiter.acquire("imap.example.org").value();
    auto second = limiter.acquire("imap.example.org").value();
    EXPECT_EQ(limiter.in_use("imap.example.org"), 2u);
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&, i] {
            auto p = limiter.acquire("imap.example.org", {}, 10s);
            ASSERT_TRUE(p);
            {
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            }
            const std::size_t now = limiter.in_use("imap.example.org");
            most = std::max(most.load(), now);
            // Held for a real moment, as a session holds its permit, so the holders overlap.
            std::this_thread::sleep_for(20ms);
        });
        // Each is in the queue before the next starts, however slow the machine (bounded).
        EXPECT_TRUE(wf::testing::eventually(
            [&] { return limiter.waiting("imap.example.org") >= static_cast<std::size_t>(i + 1); },
            10s, 1ms));
    }
    // One permit goes round while the other stays held: each waiter records its turn while it
    // holds the only free permit, so the order seen is the order granted.
    first = HostPermit();
    waiters.clear();
    second = HostPermit();
    EXPECT_EQ(most.load(), 2u) << "the held permit and the one going round, never more";
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(limiter.in_use("imap.example.org"), 0u);

    // Both permits free and eight takers at once: never more than two hold one.
    std::atomic<int> holding{0};
    std::atomic<int> most_at_once{0};
    for (int i = 0; i < 8; ++i)
        waiters.emplace_back([&] {
            auto p = limiter.acquire("imap.example.org", {}, 10s);
            ASSERT_TRUE(p);
            const int now = ++holding;
            most_at_once = std::max(most_at_once.load(), now);
            // Held for a real moment, as a session holds its permit, so the holders overlap.
            std::this_thread::sleep_for(10ms);
            --holding;
        });
    waiters.clear();
    EXPECT_LE(most_at_once.load(), 2);
    EXPECT_EQ(limiter.in_use("imap.example.org"), 0u);
}

TEST(HostLimiter, WaitsEndOnTimeAndOnAStop) {
    HostLimiter limiter(1);
    auto held = limiter.acquire("h").value();
    const auto begun = std::chrono::steady_clock::now();
    auto late = limiter.acquire("h", {}, 200ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "Timed out waiting for connection permit to h");
    EXPECT_TRUE(late.error().is_transient());
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 200ms);

    std::stop_source closing;
    std::jthread stopper([&] {
        EXPECT_TRUE(wf::testing::eventually([&] { return limiter.waiting("h") > 0; }, 10s));
        closing.request_stop();
    });
    auto stopped = limiter.acquire("h", closing.get_token(), 30s);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "Stopped waiting for connection permit to h");
    // A waiter that gave up does not hold the line for the next one.
    held = HostPermit();
    EXPECT_TRUE(limiter.acquire("h", {}, 1s));
}

TEST(HostLimiter, HostsAreKeyedExactlyAndZeroMeansOne) {
    HostLimiter limiter(0);
    EXPECT_EQ(limiter.max_per_host(), 1u);
    auto a = limiter.acquire("Mail.Example.org").value();
    EXPECT_TRUE(limiter.acquire("mail.example.org", {}, 100ms));  // another budget
    EXPECT_FALSE(limiter.acquire("Mail.Example.org", {}, 100ms));
}

TEST(HostLimiter, ConnectFailuresGiveThePermitBack) {
    testing::LogCapture logs;
    HostLimiter limiter(1);
    // Nothing listens on the discard port of the loopback address.
    const ImapConfig config{"127.0.0.1", 9, Security::Tls, "user", false};
    auto once = connect_with_host_permit(limiter, config, imap::Credentials::password("pw"));
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().kind(), CoreError::Kind::Imap);
    EXPECT_TRUE(once.error().is_transient());
    EXPECT_EQ(limiter.in_use("127.0.0.1"), 0u);

    const auto begun = std::chrono::steady_clock::now();
    auto retried = connect_with_retry(limiter, config, imap::Credentials::password("pw"), 2);
    ASSERT_FALSE(retried);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 1s);  // one pause between the two
    EXPECT_EQ(logs.count("IMAP connect attempt 1/2 to 127.0.0.1:9 failed: "), 1u);
    EXPECT_EQ(logs.count("IMAP connect attempt 2/2 to 127.0.0.1:9 failed: "), 1u);
    EXPECT_EQ(limiter.in_use("127.0.0.1"), 0u);

    auto none = connect_with_retry(limiter, config, imap::Credentials::password("pw"), 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "connect failed");
}

}  // namespace
}  // namespace wf::core::sync
