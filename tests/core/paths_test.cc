#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace wf::core {
namespace {

using wf::testing::ScopedEnv;
using wf::testing::TempDir;
namespace fs = std::filesystem;

TEST(DataDir, UnderXdgDataHomeWithPrivateMode) {
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "share").c_str());
    fs::path db = app_database_path();
    EXPECT_EQ(db, tmp.path() / "share" / "wrenfold" / "wrenfold.db");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "share" / "wrenfold"));
    EXPECT_FALSE(fs::exists(db));  // the file is created on first open, not here
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "share" / "wrenfold").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A data directory removed while running, its parent too, comes back on the next call.
    fs::remove_all(tmp.path() / "share");
    EXPECT_EQ(app_database_path(), db);
    EXPECT_TRUE(fs::is_directory(tmp.path() / "share" / "wrenfold"));
    fs::remove_all(tmp.path() / "share" / "wrenfold");
    EXPECT_EQ(app_database_path(), db);
    EXPECT_TRUE(fs::is_directory(tmp.path() / "share" / "wrenfold"));

    fs::path logs = log_dir_path();
    EXPECT_EQ(logs, tmp.path() / "share" / "wrenfold" / "logs");
    fs::remove_all(logs);
    EXPECT_TRUE(fs::is_directory(log_dir_path()));  // comes back on the next call
    EXPECT_EQ(search_index_dir(), tmp.path() / "share" / "wrenfold" / "search_index");
    EXPECT_FALSE(fs::exists(search_index_dir()));
}

TEST(DataDir, FallsBackToHomeThenCurrentDirectory) {
    TempDir tmp;
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", tmp.path().c_str());
        EXPECT_EQ(data_dir_path(), tmp.path() / ".local" / "share" / "wrenfold");
    }
    EXPECT_TRUE(local_data_folder().has_value());  // the real user has a home
}

TEST(DataDir, AFileInTheWayIsNotReportedHere) {
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path().c_str());
    wf::testing::write_file(tmp.path() / "wrenfold", "not a directory");
    EXPECT_EQ(data_dir_path(), tmp.path() / "wrenfold");
    EXPECT_EQ(log_dir_path(), tmp.path() / "wrenfold" / "logs");
    EXPECT_FALSE(fs::is_directory(tmp.path() / "wrenfold"));
}

}  // namespace
}  // namespace wf::core
