/*
 * Checks the pruning of dated log files and of cached images, in temporary directories that the
 * tests fill themselves. Logs are judged by the date in their name against a given day, images by
 * their modification time against a given instant, so both checks work with ages the test
 * controls. Within a test the calls build on each other: a pruning run changes the directory that
 * the next one sees, so their order matters.
 */
#include "app/program/startup.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace wf::app {
namespace {

using wf::testing::TempDir;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(PruneRolledLogs, ThirtyDaysOnThe31stOfMarch) {
    TempDir dir;
    // The cutoff is 31 March minus 30 days, which is 1 March. The file of that day stays and the
    // one of 28 February goes, so a log exactly as old as the retention is kept.
    const std::set<std::string> kept = {
        "wrenfold.log.2026-03-01",
        "wrenfold.log.2026-03-15",
        "wrenfold.log.2026-03-30",
        "wrenfold.log.2026-03-31",     // today's file: the writer appends to it
        "wrenfold.log.2026-01-01.gz",  // trailing characters after the date
        "wrenfold.log.old",            // suffix that is no date
        "wrenfold.log.2026-1-01",      // not exactly %Y-%m-%d
        "wrenfold.log",                // no date at all
        "other.log.2026-01-01",        // other prefix
        "wrenfold.log2026-01-01",      // no dot after the prefix
        "wrenfold.log.2026-01-05",     // a directory: never removed
    };
    const std::set<std::string> deleted = {"wrenfold.log.2026-02-28", "wrenfold.log.2026-02-01",
                                           "wrenfold.log.2025-12-31"};
    for (const auto& n : kept) {
        // This name matches the pattern and its date is past the cutoff, so only being a directory
        // keeps it.
        if (n == "wrenfold.log.2026-01-05")
            fs::create_directory(dir.path() / n);
        else
            wf::testing::write_file(dir.path() / n, "x\n");
    }
    for (const auto& n : deleted) wf::testing::write_file(dir.path() / n, "x\n");

    EXPECT_EQ(prune_rolled_logs(dir.path(), 30, CivilDate{2026, 3, 31}), deleted.size());
    EXPECT_EQ(names_in(dir.path()), kept);
    // Nothing left to delete: a second pass deletes nothing.
    EXPECT_EQ(prune_rolled_logs(dir.path(), 30, CivilDate{2026, 3, 31}), 0u);
}

TEST(PruneRolledLogs, EdgeRetentions) {
    TempDir dir;
    wf::testing::write_file(dir.path() / "wrenfold.log.2026-03-30", "x");
    wf::testing::write_file(dir.path() / "wrenfold.log.0001-01-01", "x");
    // Retention 0 turns log pruning off: even the file dated in year 1 stays. Image pruning treats
    // 0 differently, as the test below shows.
    EXPECT_EQ(prune_rolled_logs(dir.path(), 0, CivilDate{2026, 3, 31}), 0u);
    // A cutoff before year 1 deletes nothing rather than failing.
    EXPECT_EQ(prune_rolled_logs(dir.path(), 4'294'967'295u, CivilDate{2026, 3, 31}), 0u);
    // With one day the cutoff is 30 March: the file of that day is kept and the year 1 file is the
    // single deletion.
    EXPECT_EQ(prune_rolled_logs(dir.path(), 1, CivilDate{2026, 3, 31}), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "wrenfold.log.2026-03-30"));
    EXPECT_EQ(prune_rolled_logs(dir.path() / "missing", 5, CivilDate{2026, 3, 31}), 0u);
}

TEST(PruneImageCache, ByModificationTime) {
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    auto make = [&](const std::string& name, std::chrono::hours age) {
        wf::testing::write_file(dir.path() / name, "img");
        // The file clock may use another duration than the system clock, so the converted time
        // needs a cast before last_write_time accepts it.
        auto when = std::chrono::time_point_cast<fs::file_time_type::duration>(
            fs::file_time_type::clock::from_sys(now - age));
        fs::last_write_time(dir.path() / name, when);
    };
    make("fresh", std::chrono::hours(1));
    // At 49 hours the file survives a retention of 30 days but falls just past the 48 hours of the
    // two-day run.
    make("two-days", std::chrono::hours(49));
    make("old", std::chrono::hours(24 * 40));
    // Backdated to 90 days, the folder is older than the cutoffs used below that delete files, yet
    // it must remain each time.
    fs::create_directory(dir.path() / "subdir");
    fs::last_write_time(
        dir.path() / "subdir",
        std::chrono::time_point_cast<fs::file_time_type::duration>(
            fs::file_time_type::clock::from_sys(now - std::chrono::hours(24 * 90))));

    EXPECT_EQ(prune_image_cache(dir.path(), 30, now), 1u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fresh", "two-days", "subdir"}));
    EXPECT_EQ(prune_image_cache(dir.path(), 2, now), 1u);
    // Retention 0: everything written before the start goes.
    EXPECT_EQ(prune_image_cache(dir.path(), 0, now), 1u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"subdir"}));
    // Unrepresentable cutoff and a missing folder delete nothing.
    make("again", std::chrono::hours(24 * 400));
    EXPECT_EQ(prune_image_cache(dir.path(), 4'294'967'295u, now), 0u);
    EXPECT_EQ(prune_image_cache(dir.path() / "nope", 0, now), 0u);
}

}  // namespace
}  // namespace wf::app
