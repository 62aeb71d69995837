// A process killed in the middle of 1,000 saves never leaves settings.json empty, partial or
// replaced by the defaults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/program/settings_file.h"
#include "save_loop_records.h"
#include "support/temp_dir.h"

namespace wf::app {
namespace {

namespace fs = std::filesystem;

pid_t start_save_loop(const fs::path& dir, int count) {
    // Everything the child needs is made before fork: it only calls exec.
    const std::string d = dir.string();
    const std::string n = std::to_string(count);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(WF_SAVE_LOOP_PATH, WF_SAVE_LOOP_PATH, d.c_str(), n.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST(SettingsKill, KilledMidSaveLeavesAWholeFile) {
    const AppSettings small = testing::small_record();
    const AppSettings large = testing::large_record();
    int killed_mid_run = 0;
    const int delays_ms[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55};
    for (int delay : delays_ms) {
        testing::TempDir tmp;
        const fs::path dir = tmp.path() / "wrenfold";
        // Start from a stored record, as a running program would have.
        ASSERT_TRUE(save_settings_json(dir, large));
        pid_t pid = start_save_loop(dir, 1000);
        ASSERT_GT(pid, 0);
        // Let it get going (its first save replaces the file), then kill it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (load_settings_json(dir) != small && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status))
            ++killed_mid_run;
        else
            EXPECT_EQ(WEXITSTATUS(status), 0);

        const std::string text = testing::read_file(dir / "settings.json");
        ASSERT_FALSE(text.empty()) << "delay " << delay;
        auto read = deserialize_app_settings_json(text);
        ASSERT_TRUE(read) << "delay " << delay << ": " << read.error().display();
        EXPECT_TRUE(*read == small || *read == large) << "delay " << delay;
        EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));
    }
    // The loop takes far longer than the longest delay: most rounds really cut it short.
    EXPECT_GE(killed_mid_run, 5);
}

}  // namespace
}  // namespace wf::app
