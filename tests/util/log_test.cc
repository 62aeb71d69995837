#include "util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace wf::log {
namespace {

using wf::testing::TempDir;

TEST(LogFilter, DirectivesDecideWhatPasses) {
    struct Case {
        const char* directives;
        Level level;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        {"wrenfold=info", Level::Info, "wrenfold_app", true},
        {"wrenfold=info", Level::Warn, "wrenfold_core::sync::orchestrator", true},
        {"wrenfold=info", Level::Debug, "wrenfold_app", false},
        {"wrenfold=info", Level::Error, "hyper", false},
        {"debug", Level::Debug, "wrenfold_app", true},
        {"debug", Level::Debug, "hyper", true},
        {"debug", Level::Trace, "hyper", false},
        {"hyper=debug", Level::Info, "wrenfold_app", false},
        {"hyper=debug", Level::Debug, "hyper::client", true},
        {"warn,wrenfold_app=debug", Level::Debug, "wrenfold_app::commands", true},
        {"warn,wrenfold_app=debug", Level::Info, "wrenfold_core", false},
        {"warn,wrenfold_app=debug", Level::Warn, "wrenfold_core", true},
        {"wrenfold=info,wrenfold_core::sync=off", Level::Error, "wrenfold_core::sync::pool", false},
        {"wrenfold=info,wrenfold_core::sync=off", Level::Info, "wrenfold_core::avatar", true},
        {"wrenfold_app", Level::Trace, "wrenfold_app", true},
        {"WRENFOLD=INFO", Level::Info, "wrenfold_app", false},  // targets are case-sensitive
        {"wrenfold=2", Level::Warn, "wrenfold_app", true},
        {"wrenfold=2", Level::Info, "wrenfold_app", false},
    };
    for (const auto& c : cases) {
        auto f = Filter::parse(c.directives);
        ASSERT_TRUE(f) << c.directives;
        EXPECT_EQ(f->enabled(c.level, c.target), c.passes) << c.directives << " " << c.target;
    }
}

TEST(LogFilter, InvalidEnvironmentValueFallsBackToDefault) {
    for (const char* bad : {"wrenfold=loud", "a b=info", "=info", "", " , "}) {
        auto parsed = Filter::parse(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().kind, LogError::Kind::BadFilter) << bad;
        wf::testing::ScopedEnv env(kFilterEnvVar, bad);
        Filter f = Filter::from_env(kFilterEnvVar);
        EXPECT_TRUE(f.enabled(Level::Info, "wrenfold_app")) << bad;
        EXPECT_FALSE(f.enabled(Level::Debug, "wrenfold_app")) << bad;
    }
    wf::testing::ScopedEnv env(kFilterEnvVar, "debug");
    EXPECT_TRUE(Filter::from_env(kFilterEnvVar).enabled(Level::Debug, "wrenfold_app"));
}

TEST(LogLine, FormatWithSpansAndFields) {
    Instant t{1740820502, 123456789};
    std::string line =
        format_line(t, Level::Info, "sync{account=a1}:folder:", "wrenfold_app::commands", "hello",
                    {{"count", "3"}}, false);
    EXPECT_EQ(line,
              "2025-03-01T09:15:02.123456Z  INFO sync{account=a1}:folder: "
              "wrenfold_app::commands: hello count=3\n");
    EXPECT_EQ(format_line(t, Level::Error, "", "t", "two\nlines", {}, false),
              "2025-03-01T09:15:02.123456Z ERROR t: two lines\n");
    std::string colored = format_line(t, Level::Warn, "", "t", "m", {}, true);
    EXPECT_NE(colored.find("\x1b["), std::string::npos);
}

TEST(LogColor, NoColorMustBeNonEmptyToTurnColourOff) {
    {
        wf::testing::ScopedEnv env("NO_COLOR", nullptr);
        EXPECT_TRUE(color_wanted_from_env());
    }
    {
        wf::testing::ScopedEnv env("NO_COLOR", "");
        EXPECT_TRUE(color_wanted_from_env());
    }
    {
        wf::testing::ScopedEnv env("NO_COLOR", "1");
        EXPECT_FALSE(color_wanted_from_env());
    }
}

TEST(LogSink, SecondInstallFailsAndFileHasNoColour) {
    TempDir dir;
    SinkOptions o;
    o.log_dir = dir.path();
    o.console_color = true;
    ASSERT_TRUE(install(o));
    auto again = install(o);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "failed to set global default subscriber");
    EXPECT_EQ(again.error().kind, LogError::Kind::AlreadyInstalled);
    info("wrenfold_app", "Wrenfold starting");
    debug("wrenfold_app", "hidden by the default filter");
    info("other_crate", "hidden too");
    {
        Span outer("account", {{"id", "7"}});
        warn("wrenfold_core", "inside");
    }
    flush();
    shutdown();
    std::string name = "wrenfold.log." + format_date(utc_date_of(Instant::now()));
    std::string content = wf::testing::read_file(dir.path() / name);
    EXPECT_EQ(content.find("\x1b"), std::string::npos);
    EXPECT_NE(content.find(" INFO wrenfold_app: Wrenfold starting\n"), std::string::npos);
    EXPECT_NE(content.find(" WARN account{id=7}: wrenfold_core: inside\n"), std::string::npos);
    EXPECT_EQ(content.find("hidden"), std::string::npos);
}

TEST(LogSink, UnwritableDirectoryFailsTheInstall) {
    SinkOptions o;
    o.log_dir = "/proc/no-such-dir/logs";
    EXPECT_FALSE(install(o));
    // Nothing was installed, so a good install still works.
    TempDir dir;
    o.log_dir = dir.path();
    EXPECT_TRUE(install(o));
    shutdown();
}

// Whether a line is whole and one thread's alone: "<timestamp>  INFO wrenfold_app: " then 120
// times the thread's letter, " thread=<its digit> n=<digits>". Checked by hand: a regular
// expression with a back-reference over 200,000 lines took most of a minute under the sanitizers.
bool is_burst_line(std::string_view line) {
    auto digits = [&](std::size_t from, std::size_t count) {
        if (line.size() < from + count) return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    // 2026-12-17T12:30:38.123456Z
    constexpr std::string_view kStampShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (line.size() < kStampShape.size()) return false;
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        if (kStampShape[i] == 'd' ? !digits(i, 1) : line[i] != kStampShape[i]) return false;
    }
    line.remove_prefix(kStampShape.size());
    constexpr std::string_view kHead = "  INFO wrenfold_app: ";
    if (!line.starts_with(kHead)) return false;
    line.remove_prefix(kHead.size());
    if (line.size() < 120 || line[0] < 'a' || line[0] > 'h') return false;
    const char letter = line[0];
    if (line.substr(0, 120).find_first_not_of(letter) != std::string_view::npos) return false;
    line.remove_prefix(120);
    constexpr std::string_view kThread = " thread=";
    if (!line.starts_with(kThread) || !digits(kThread.size(), 1)) return false;
    if (line[kThread.size()] - '0' != letter - 'a') return false;
    line.remove_prefix(kThread.size() + 1);
    constexpr std::string_view kN = " n=";
    if (!line.starts_with(kN) || line.size() == kN.size()) return false;
    return digits(kN.size(), line.size() - kN.size());
}

TEST(LogSink, IsBurstLineTellsWholeLinesFromTornOnes) {
    const std::string letters(120, 'c');
    const std::string good =
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters + " thread=2 n=17";
    EXPECT_TRUE(is_burst_line(good));
    const std::string bad[] = {
        "2026-12-17T12:30:38.12345Z  INFO wrenfold_app: " + letters + " thread=2 n=17",
        "2026-12-17T12:30:38.123456Z  WARN wrenfold_app: " + letters + " thread=2 n=17",
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters.substr(1) + "d thread=2 n=17",
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters + " thread=3 n=17",
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters + " thread=2 n=",
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters + " thread=2 n=17x",
        "2026-12-17T12:30:38.123456Z  INFO wrenfold_app: " + letters.substr(60),
    };
    for (const auto& line : bad) EXPECT_FALSE(is_burst_line(line)) << line;
}

// Each mode of the writer: started with the sink, or on demand while other threads flush (the
// lines then reach the file from the flushing threads and from the writer once it starts).
TEST(LogSink, BurstFromEightThreadsNeverBlocksNorTearsLinesNorReordersThem) {
    for (const bool on_demand : {false, true}) {
        SCOPED_TRACE(on_demand ? "writer on demand" : "writer from the start");
        TempDir dir;
        SinkOptions o;
        o.log_dir = dir.path();
        o.filter = *Filter::parse("wrenfold=info");
        o.writer_on_demand = on_demand;
        ASSERT_TRUE(install(o));
        constexpr int kThreads = 8;
        constexpr int kPerThread = 25'000;
        auto started = std::chrono::steady_clock::now();
        std::atomic<bool> done{false};
        std::thread flusher([&] {
            while (on_demand && !done) flush();
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                std::string payload(120, static_cast<char>('a' + t));
                for (int i = 0; i < kPerThread; ++i)
                    info("wrenfold_app", payload,
                         {{"thread", std::to_string(t)}, {"n", std::to_string(i)}});
            });
        }
        for (auto& th : threads) th.join();
        auto elapsed = std::chrono::steady_clock::now() - started;
        done = true;
        flusher.join();
        Stats s = stats();
        flush();
        shutdown();
        EXPECT_EQ(s.queued + s.dropped, static_cast<std::uint64_t>(kThreads * kPerThread));
        // Producers only format and enqueue; even under sanitizers that is far below this bound.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 60);

        std::string name = "wrenfold.log." + format_date(utc_date_of(Instant::now()));
        std::istringstream in(wf::testing::read_file(dir.path() / name));
        std::string line;
        std::uint64_t lines = 0;
        long last[kThreads];
        std::fill(std::begin(last), std::end(last), -1L);
        while (std::getline(in, line)) {
            ASSERT_TRUE(is_burst_line(line)) << line.substr(0, 200);
            const int t = line[line.find(" thread=") + 8] - '0';
            const long n = std::stol(line.substr(line.find(" n=") + 3));
            ASSERT_GT(n, last[t]) << "thread " << t << " out of order";
            last[t] = n;
            ++lines;
        }
        EXPECT_EQ(lines, s.queued);
    }
}

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Whether the threads are back to `before` once the sink stopped. A joined thread's entry under
// /proc/self/task goes a moment after the join returns (the kernel wakes the joiner before it
// reaps the thread), so the count is waited for.
bool writer_gone(std::size_t before) {
    return wf::testing::eventually([&] { return thread_count() == before; },
                                   std::chrono::seconds(5), std::chrono::milliseconds(5));
}

std::string todays_file(const TempDir& dir) {
    const std::string name = "wrenfold.log." + format_date(utc_date_of(Instant::now()));
    return wf::testing::read_file(dir.path() / name);
}

// Whether `text` reaches the file within a few seconds, without a flush.
bool reaches_file(const TempDir& dir, std::string_view text) {
    return wf::testing::eventually([&] { return todays_file(dir).find(text) != std::string::npos; },
                                   std::chrono::seconds(5), std::chrono::milliseconds(10));
}

TEST(LogSink, AWriterOnDemandStartsOnceLinesWaitAndFlushWritesBeforeThat) {
    {
        TempDir dir;
        SinkOptions o;
        o.log_dir = dir.path();
        o.writer_on_demand = true;
        const std::size_t before = thread_count();
        ASSERT_TRUE(install(o));
        info("wrenfold_app", "first");
        info("wrenfold_app", "second");
        EXPECT_EQ(thread_count(), before);
        EXPECT_EQ(todays_file(dir), "");  // queued, not yet written
        flush();                          // written here, in order
        const std::string flushed = todays_file(dir);
        EXPECT_LT(flushed.find("first\n"), flushed.find("second\n"));
        EXPECT_NE(flushed.find("second\n"), std::string::npos);
        EXPECT_EQ(thread_count(), before);

        // A line logged while another has waited long enough starts the writer.
        info("wrenfold_app", "third");
        // The log measures that wait on the real clock, which it takes from no one.
        std::this_thread::sleep_for(kWriterStartDelay + std::chrono::milliseconds(50));
        info("wrenfold_app", "fourth");
        EXPECT_EQ(thread_count(), before + 1);
        EXPECT_TRUE(reaches_file(dir, "fourth\n"));
        const std::string all = todays_file(dir);
        EXPECT_LT(all.find("third\n"), all.find("fourth\n"));
        shutdown();
        EXPECT_TRUE(writer_gone(before));
    }
    {
        // So do many lines at once; and shutdown writes what a writer never started for.
        TempDir dir;
        SinkOptions o;
        o.log_dir = dir.path();
        o.writer_on_demand = true;
        const std::size_t before = thread_count();
        ASSERT_TRUE(install(o));
        for (std::size_t i = 0; i + 1 < kWriterStartLines; ++i) info("wrenfold_app", "many");
        EXPECT_EQ(thread_count(), before);
        info("wrenfold_app", "the last of many");
        EXPECT_EQ(thread_count(), before + 1);
        EXPECT_TRUE(reaches_file(dir, "the last of many\n"));
        shutdown();

        TempDir other;
        o.log_dir = other.path();
        ASSERT_TRUE(install(o));
        info("wrenfold_app", "only at the end");
        shutdown();
        EXPECT_TRUE(writer_gone(before));
        EXPECT_NE(todays_file(other).find("only at the end\n"), std::string::npos);
    }
}

TEST(LogSink, FullQueueDropsNewLines) {
    TempDir dir;
    SinkOptions o;
    o.log_dir = dir.path();
    o.queue_capacity = 4;
    ASSERT_TRUE(install(o));
    set_writer_paused(true);
    for (int i = 0; i < 10; ++i) info("wrenfold_app", fmt("line {}", i));
    Stats s = stats();
    set_writer_paused(false);
    flush();
    shutdown();
    EXPECT_EQ(s.queued, 4u);
    EXPECT_EQ(s.dropped, 6u);
    std::string name = "wrenfold.log." + format_date(utc_date_of(Instant::now()));
    std::string content = wf::testing::read_file(dir.path() / name);
    EXPECT_NE(content.find("line 3\n"), std::string::npos);
    EXPECT_EQ(content.find("line 4\n"), std::string::npos);
}

}  // namespace
}  // namespace wf::log
