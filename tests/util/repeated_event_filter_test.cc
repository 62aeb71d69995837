// The repeated-event filter over a fake clock, and the SipHash it keys events with.
#include "util/repeated_event_filter.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "util/siphash.h"

namespace wf::log {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the test says so.
struct FakeClock {
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
    RepeatedEventFilter::Clock fn() const {
        auto p = ns;
        return [p] { return Clock::time_point(std::chrono::nanoseconds(p->load())); };
    }
    void set(std::chrono::nanoseconds t) { ns->store(t.count()); }
};

struct RepeatedEvents : ::testing::Test {
    FakeClock clock;
    RepeatedEventFilter filter{RepeatedEventFilter::kDefaultWindow, clock.fn()};
    bool warn(std::string_view message, std::string_view target = "wrenfold_core::sync") {
        return filter.admits(Level::Warn, target, message);
    }
};

TEST_F(RepeatedEvents, RepeatWithinTheWindowIsDropped) {
    EXPECT_TRUE(warn("IMAP connection lost"));
    clock.set(999ms);
    EXPECT_FALSE(warn("IMAP connection lost"));
    clock.set(59'999'999'999ns);
    EXPECT_FALSE(warn("IMAP connection lost"));
    clock.set(60s);
    EXPECT_TRUE(warn("IMAP connection lost"));
    clock.set(121s);  // 61 s after it was last written
    EXPECT_TRUE(warn("IMAP connection lost"));
}

// A dropped repeat does not renew the entry: a message repeating every 10 s for two minutes is
// written at 0, 60 and 120 s only.
TEST_F(RepeatedEvents, EveryTenSecondsForTwoMinutes) {
    std::vector<int> written_at;
    for (int t = 0; t <= 120; t += 10) {
        clock.set(std::chrono::seconds(t));
        if (warn("Folder sync task failed for INBOX: timed out")) written_at.push_back(t);
    }
    EXPECT_EQ(written_at, (std::vector<int>{0, 60, 120}));
}

TEST_F(RepeatedEvents, TargetLevelAndMessageMakeTheEvent) {
    EXPECT_TRUE(filter.admits(Level::Warn, "wrenfold_imap", "failed"));
    EXPECT_TRUE(filter.admits(Level::Error, "wrenfold_imap", "failed"));
    EXPECT_TRUE(filter.admits(Level::Warn, "wrenfold_smtp", "failed"));
    EXPECT_TRUE(filter.admits(Level::Warn, "wrenfold_imap", "failed "));
    EXPECT_FALSE(filter.admits(Level::Warn, "wrenfold_imap", "failed"));
    EXPECT_FALSE(filter.admits(Level::Error, "wrenfold_imap", "failed"));
    // The separator keeps target and message apart: "ab"+"c" is not "a"+"bc".
    EXPECT_NE(RepeatedEventFilter::event_key(Level::Info, "ab", "c"),
              RepeatedEventFilter::event_key(Level::Info, "a", "bc"));
    EXPECT_EQ(filter.tracked_keys(), 4u);
}

// Stale keys are pruned, in one pass, only once the map holds more than 1024.
TEST_F(RepeatedEvents, StaleKeysArePrunedAboveTheLimit) {
    for (int i = 0; i < 1025; ++i) ASSERT_TRUE(warn("event " + std::to_string(i)));
    EXPECT_EQ(filter.tracked_keys(), 1025u);
    clock.set(30s);
    EXPECT_TRUE(warn("fresh at 30 s"));  // pruning finds nothing stale yet
    EXPECT_EQ(filter.tracked_keys(), 1026u);

    clock.set(61s);
    EXPECT_TRUE(warn("next"));  // the 1025 keys from 0 s are gone before the lookup
    EXPECT_EQ(filter.tracked_keys(), 2u);
    EXPECT_FALSE(warn("fresh at 30 s"));  // 31 s old: still within its window
    EXPECT_TRUE(warn("event 7"));         // pruned, so written again
}

TEST_F(RepeatedEvents, NoPruningAtTheLimit) {
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(warn("event " + std::to_string(i)));
    clock.set(61s);
    EXPECT_TRUE(warn("next"));
    EXPECT_EQ(filter.tracked_keys(), 1025u);
}

TEST_F(RepeatedEvents, ManyThreadsOneEventWrittenOnce) {
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (warn("shared")) admitted.fetch_add(1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(admitted.load(), 1);
}

// Through the real sink: fields other than the message do not make a new event.
TEST(RepeatedEventGate, OtherFieldsDoNotCount) {
    static FakeClock clock;
    static RepeatedEventFilter* filter =
        new RepeatedEventFilter(RepeatedEventFilter::kDefaultWindow, clock.fn());
    std::string dir = ::testing::TempDir() + "repeat_gate_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    SinkOptions options;
    options.log_dir = dir;
    ASSERT_TRUE(install(std::move(options)));
    set_event_gate(
        [](Level l, std::string_view t, std::string_view m) { return filter->admits(l, t, m); });
    warn("wrenfold_core", "Sync failed", {{"account", "a1"}});
    warn("wrenfold_core", "Sync failed", {{"account", "a2"}, {"cause", "timeout"}});
    flush();
    set_event_gate(nullptr);
    warn("wrenfold_core", "Sync failed", {{"account", "a3"}});  // no gate: written
    shutdown();
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    std::filesystem::remove_all(dir);
    EXPECT_NE(text.find("account=a1"), std::string::npos) << text;
    EXPECT_EQ(text.find("account=a2"), std::string::npos) << text;
    EXPECT_NE(text.find("account=a3"), std::string::npos) << text;
}

// SipHash-2-4 with the reference key 00..0f: the vectors of the SipHash paper's appendix. The
// filter's SipHash-1-3 runs the same rounds, fewer of them.
TEST(SipHash, ReferenceVectors) {
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
        k0 |= std::uint64_t(i) << (8 * i);
        k1 |= std::uint64_t(i + 8) << (8 * i);
    }
    std::string message;
    for (int i = 0; i < 15; ++i) message += static_cast<char>(i);

    SipHasher<2, 4> whole(k0, k1);
    whole.write(message);
    EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
    SipHasher<2, 4> empty(k0, k1);
    EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);

    // Pieces hash as their concatenation; finish() does not disturb further writes.
    SipHasher<2, 4> pieces(k0, k1);
    pieces.write(message.substr(0, 3));
    (void)pieces.finish();
    pieces.write_u8(3);
    pieces.write(message.substr(4));
    EXPECT_EQ(pieces.finish(), 0xa129ca6149be45e5ULL);

    SipHasher13 a, b;
    a.write("wrenfold");
    b.write("wrenfole");
    EXPECT_NE(a.finish(), b.finish());
}

}  // namespace
}  // namespace wf::log
