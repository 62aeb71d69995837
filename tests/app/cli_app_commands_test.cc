// The application commands through the real wrenfold-cli, which trusts the paths its user types.
#include <gtest/gtest.h>

#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using wf::testing::TempDir;
namespace fs = std::filesystem;

using wf::testing::run_shell;
using wf::testing::ShellRun;

// Each run is a fresh process whose data directory lies under the test's temporary one, so nothing
// carries over except files on disk.
TEST(CliAppCommands, FileCommandsTakeAnyPathTheUserGives) {
    TempDir tmp;
    const fs::path file = tmp.path() / "Report.PDF";
    wf::testing::write_file(file, "%PDF");
    // An inherited WRENFOLD_LOG is unset so the caller's setting cannot alter the run. The
    // trailing space separates these assignments from the program path appended next.
    const std::string env = "env -u WRENFOLD_LOG XDG_DATA_HOME='" +
                            (tmp.path() / "share").string() +
                            "' DBUS_SESSION_BUS_ADDRESS=disabled: ";
    ShellRun r = run_shell(env + WF_CLI_PATH " invoke read_file_base64 '{\"path\":\"" +
                           file.string() + "\"}' 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    // The four bytes encode as "%PD" to JVBE and "F" to Rg==. The name keeps its case and loses
    // its directory.
    EXPECT_EQ(r.out,
              "{\"filename\":\"Report.PDF\",\"mimeType\":\"application/pdf\",\"data\":\"JVBERg==\","
              "\"size\":4}\n");

    r = run_shell(env + WF_CLI_PATH " invoke write_file_text '{\"path\":\"" +
                  (tmp.path() / "out.txt").string() + "\",\"content\":\"hi\"}' 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "null\n");
    // The answer is null whatever was written, so the content is checked on disk.
    EXPECT_EQ(wf::testing::read_file(tmp.path() / "out.txt"), "hi");
}

TEST(CliAppCommands, ReadsItsOwnLogAndReportsAFailedNotificationOnlyInTheLog) {
    TempDir tmp;
    // Nothing creates no-bus, so connecting fails. Both runs share this data directory, which lets
    // the second read the first's log.
    const std::string env =
        "env -u WRENFOLD_LOG XDG_DATA_HOME='" + (tmp.path() / "share").string() +
        "' DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp.path() / "no-bus").string() + " ";
    // No session bus: the notification fails on its thread, and the answer is still null.
    ShellRun r =
        run_shell(env + WF_CLI_PATH
                  " invoke send_notification '{\"title\":\"t\",\"body\":\"b\"}' 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "null\n");
    r = run_shell(env + WF_CLI_PATH
                  " invoke read_log_lines '{\"offset\":0,\"limit\":50,\"levelFilter\":[\"warn\"]}' "
                  "2>/dev/null");
    EXPECT_EQ(r.status, 0);
    // The match stops before the failure's reason, leaving that wording free.
    EXPECT_NE(
        r.out.find("\"target\":\"wrenfold_app::commands\",\"message\":\"Notification failed: "),
        std::string::npos)
        << r.out;
}

}  // namespace
