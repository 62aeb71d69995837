// settings.json: loading never fails, saving is atomic and keeps what it cannot read.
#include "app/program/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/program/settings_source.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wf::app {
namespace {

using wf::testing::read_file;
using wf::testing::TempDir;
using wf::testing::write_file;
namespace fs = std::filesystem;

// Calls the load, save and update functions for settings.json directly, with a temporary directory
// as the data directory. Loading turns a missing or unusable file into defaults and leaves the
// disk alone, while saving inspects the existing file first: usable content is replaced, unusable
// content is moved to a .bak copy, and something that cannot be read at all makes the save fail.
// Updates combine both steps and must not interleave. The record built here covers a map, a list
// and an empty optional, so a round trip tests more than plain numbers.
AppSettings changed() {
    AppSettings s;
    s.sync_interval_minutes = 15;
    s.font_size = 16;
    s.theme = ThemeMode::Light;
    s.custom_keybindings = {{"archive", "e"}};
    s.trusted_image_senders = {"news@example.org"};
    s.notification_sound = std::nullopt;
    return s;
}

TEST(SettingsFile, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
    testing::LogCapture log;
    TempDir dir;
    EXPECT_EQ(load_settings_json(dir.path()), AppSettings{});
    // A missing directory is treated like a missing file: defaults, no warning, and the directory
    // is not created by a load.
    EXPECT_EQ(load_settings_json(dir.path() / "missing"), AppSettings{});
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_EQ(log.count("WARN"), 0u);
}

TEST(SettingsFile, SaveThenLoad) {
    TempDir dir;
    // None of these three levels exists yet, so the save has to create the whole chain.
    const fs::path data = dir.path() / "deleted" / "parents" / "wrenfold";
    ASSERT_TRUE(save_settings_json(data, changed()));
    EXPECT_EQ(load_settings_json(data), changed());
    const std::string text = read_file(data / "settings.json");
    // The 32 characters cover the opening brace, the line break, a two-space indent and the first
    // key with its value and comma, which pins both layout and key order.
    EXPECT_EQ(text.substr(0, 32), "{\n  \"sync_interval_minutes\": 15,");
    EXPECT_EQ(text.back(), '}');  // no line break after the closing brace
    EXPECT_NE(text.find("\n  \"custom_keybindings\": {\n    \"archive\": \"e\"\n  },\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((data / "settings.json").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else is left in the directory.
    std::size_t entries = 0;
    // The iterator leaves out the dot entries, so a count of one means that neither a temporary
    // file nor a .bak remains.
    for (const auto& e : fs::directory_iterator(data)) entries += e.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, UnusableFileGivesDefaultsWithAWarningAndStaysUntouched) {
    struct Case {
        std::string content;
        std::string reason;
    };
    const std::string required =
        R"({"sync_interval_minutes":9,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14)";
    // The columns point to where parsing stopped. The required text is 124 bytes here, so a
    // repeated font_size key ends at 124 + 1 comma + 11 quoted characters = 136. A missing field
    // shows only at the closing brace, and a byte order mark is rejected as the first character.
    const Case cases[] = {
        {"{}", "missing field `sync_interval_minutes` at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {required + R"(,"font_size":14.0})", "duplicate field `font_size` at line 1 column 136"},
        {required + "} {}", "trailing characters at line 1 column 127"},
        {"\xEF\xBB\xBF" + required + "}", "expected value at line 1 column 1"},
        {required + ",\"color_theme\":\"\xFF\"}", "it is not UTF-8 text"},
        {required + R"(,"ui_scale":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 138"},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        TempDir dir;
        write_file(dir.path() / "settings.json", c.content);
        EXPECT_EQ(load_settings_json(dir.path()), AppSettings{}) << c.content;
        EXPECT_EQ(read_file(dir.path() / "settings.json"), c.content);
        EXPECT_EQ(log.count("WARN wrenfold_app::settings: Settings file "), 1u) << log.text();
        EXPECT_EQ(log.count(c.reason), 1u) << c.content << "\n" << log.text();
        EXPECT_EQ(log.count("using the defaults"), 1u);
    }
    // Spaces and line breaks after the value are fine.
    TempDir dir;
    write_file(dir.path() / "settings.json", required + "}\n\r\n  ");
    EXPECT_EQ(load_settings_json(dir.path()).sync_interval_minutes, 9u);
}

TEST(SettingsFile, AnUnusableFileIsKeptAsBakBeforeItIsReplaced) {
    testing::LogCapture log;
    TempDir dir;
    const std::string broken = "{\"sync_interval_minutes\": 30, oops";
    write_file(dir.path() / "settings.json", broken);
    // The save itself detects the broken content; no load has to come first.
    ASSERT_TRUE(save_settings_json(dir.path(), changed()));
    EXPECT_EQ(read_file(dir.path() / "settings.json.bak"), broken);
    EXPECT_EQ(load_settings_json(dir.path()), changed());
    EXPECT_EQ(log.count("Kept the unusable settings file as "), 1u);

    // A usable file is simply replaced; the backup stays as it was.
    AppSettings again = changed();
    again.font_size = 20;
    ASSERT_TRUE(save_settings_json(dir.path(), again));
    // Had the second save backed up the file it replaced, the only copy of the broken text would
    // be lost here.
    EXPECT_EQ(read_file(dir.path() / "settings.json.bak"), broken);
    EXPECT_EQ(load_settings_json(dir.path()).font_size, 20u);
}

TEST(SettingsFile, FailuresSayWhatFailedAndReplaceNothing) {
    TempDir dir;
    write_file(dir.path() / "plain-file", "x");
    auto no_dir = save_settings_json(dir.path() / "plain-file" / "wrenfold", AppSettings{});
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().text().rfind("Failed to create data dir: ", 0), 0u)
        << no_dir.error().text();

    // A settings.json that cannot even be read (here: a directory) is never replaced.
    fs::create_directories(dir.path() / "d" / "settings.json" / "inside");
    auto unreadable = save_settings_json(dir.path() / "d", AppSettings{});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text().rfind("Failed to write settings: ", 0), 0u)
        << unreadable.error().text();
    EXPECT_TRUE(fs::is_directory(dir.path() / "d" / "settings.json" / "inside"));
}

TEST(SettingsFile, StaleTemporaryFilesAreSweptFreshOnesKept) {
    TempDir dir;
    write_file(dir.path() / "settings.json.tmp-OLD123", "{");
    write_file(dir.path() / "settings.json.tmp-NEW456", "{");
    // Only the age differs between the two files. A fresh one may belong to another save still in
    // progress, so removing it could break that save.
    fs::last_write_time(dir.path() / "settings.json.tmp-OLD123",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(save_settings_json(dir.path(), AppSettings{}));
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp-OLD123"));
    EXPECT_TRUE(fs::exists(dir.path() / "settings.json.tmp-NEW456"));
}

TEST(SettingsFile, ConcurrentUpdatesLoseNothing) {
    TempDir dir;
    ASSERT_TRUE(save_settings_json(dir.path(), AppSettings{}));
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Read, change and write must happen as one step. If two threads both read 100 and
                // both stored 101, one increment would be lost.
                auto r = update_settings_json(dir.path(), [](AppSettings& s) { ++s.ui_scale; });
                EXPECT_TRUE(r);
            }
        });
    }
    // Loads in between see a whole file every time, old or new.
    for (int i = 0; i < 50; ++i) EXPECT_GE(load_settings_json(dir.path()).ui_scale, 100u);
    // All updates must be finished before the final check: 4 threads * 25 increments on the
    // default of 100 give 200.
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_settings_json(dir.path()).ui_scale, 100u + kThreads * kEach);
}

TEST(StartupSettings, RetentionComesFromTheFile) {
    TempDir dir;
    EXPECT_EQ(startup_log_retention_days(dir.path()), 30u);
    AppSettings s;
    // Zero is a value of its own and must come back as 0, not be taken for unset and replaced by
    // the default of 30.
    s.log_retention_days = 0;
    ASSERT_TRUE(save_settings_json(dir.path(), s));
    EXPECT_EQ(startup_log_retention_days(dir.path()), 0u);
    s.log_retention_days = 7;
    ASSERT_TRUE(save_settings_json(dir.path(), s));
    EXPECT_EQ(startup_log_retention_days(dir.path()), 7u);
}

}  // namespace
}  // namespace wf::app
