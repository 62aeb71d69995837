// Start-up puts the repeated-event filter in front of the log outputs.
#include <gtest/gtest.h>

#include "app/program/startup.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

namespace wf::app {
namespace {

TEST(StartupLogging, RepeatedEventsAreWrittenOnce) {
    wf::testing::TempDir tmp;
    wf::testing::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "share").c_str());
    // The variable is handled before run_startup_steps, so that a filter setting in the
    // developer's own environment cannot change which lines reach the file.
    wf::testing::ScopedEnv filter(log::kFilterEnvVar, nullptr);
    auto started = run_startup_steps(StartupOptions{ConsoleStream::Stderr, {}});
    ASSERT_TRUE(started) << started.error().text;

    // The five warnings differ only in their attempt field, yet one line with attempt=0 is
    // expected. The fields are therefore not part of what makes an event a repeat, and the first
    // occurrence is the one written.
    for (int i = 0; i < 5; ++i)
        log::warn("wrenfold_app::test", "disk almost full", {{"attempt", std::to_string(i)}});
    log::error("wrenfold_app::test", "disk almost full");  // another level: its own event
    log::flush();
    const std::string text = wf::testing::read_file(
        started->log_dir / ("wrenfold.log." + format_date(utc_date_of(Instant::now()))));
    // The text has already been read into a string, so logging can be shut down here without
    // affecting the counts below.
    log::shutdown();
    log::set_event_gate(nullptr);

    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("WARN wrenfold_app::test: disk almost full"), 1u) << text;
    EXPECT_EQ(count("attempt=0"), 1u);
    EXPECT_EQ(count("ERROR wrenfold_app::test: disk almost full"), 1u);
    EXPECT_EQ(count("Wrenfold starting"), 1u);
}

}  // namespace
}  // namespace wf::app
