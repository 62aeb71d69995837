// Runs the real binaries in a scratch data directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/temp_dir.h"
#include "util/time.h"

namespace {

using wf::testing::TempDir;
namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a shell command line, capturing standard output.
RunResult run(const std::string& cmd) {
    RunResult r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string today_log(const fs::path& share) {
    return (share / "wrenfold" / "logs" /
            ("wrenfold.log." + wf::format_date(wf::utc_date_of(wf::Instant::now()))))
        .string();
}

TEST(Cli, HelpWritesTheFirstLogLineAndKeepsStdoutClean) {
    TempDir tmp;
    fs::path share = tmp.path() / "share";
    RunResult r = run("env -u WRENFOLD_LOG XDG_DATA_HOME='" + share.string() + "' " WF_CLI_PATH
                " --help 2>" + (tmp.path() / "err").string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: wrenfold-cli"), std::string::npos);
    EXPECT_EQ(r.out.find("Wrenfold starting"), std::string::npos);  // log lines go to stderr
    EXPECT_NE(wf::testing::read_file(tmp.path() / "err").find("Wrenfold starting"),
              std::string::npos);

    std::string log = wf::testing::read_file(today_log(share));
    std::string first = log.substr(0, log.find('\n'));
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO wrenfold_app: Wrenfold starting — log dir: .*/wrenfold/logs$)");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
}

TEST(Cli, FilterVariableReplacesTheDefault) {
    TempDir tmp;
    fs::path share = tmp.path() / "share";
    RunResult r = run("WRENFOLD_LOG=hyper=debug XDG_DATA_HOME='" + share.string() + "' " WF_CLI_PATH
                " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    // Only another library's lines pass, so our own start line is not written.
    EXPECT_EQ(wf::testing::read_file(today_log(share)).find("Wrenfold starting"),
              std::string::npos);
}

TEST(Cli, StartUpPrunesOldLogsAndSaysNothingWhenNothingIsOld) {
    TempDir tmp;
    fs::path share = tmp.path() / "share";
    wf::testing::write_file(share / "wrenfold" / "logs" / "wrenfold.log.2001-01-01", "old\n");
    wf::testing::write_file(share / "wrenfold" / "logs" / "notes.txt", "keep\n");
    RunResult r = run("env -u WRENFOLD_LOG NO_COLOR=1 XDG_DATA_HOME='" + share.string() + "' " WF_CLI_PATH
                " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(share / "wrenfold" / "logs" / "wrenfold.log.2001-01-01"));
    EXPECT_TRUE(fs::exists(share / "wrenfold" / "logs" / "notes.txt"));
    std::string log = wf::testing::read_file(today_log(share));
    EXPECT_NE(log.find("Log rotation: deleted 1 file(s) older than 30 days"), std::string::npos);
    EXPECT_EQ(log.find("Image cache"), std::string::npos);
}

TEST(Desktop, WithoutADisplaySaysSoAndExitsTwo) {
    TempDir tmp;
    RunResult r = run("env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + tmp.path().string() + "' " WF_DESKTOP_PATH
                " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("no display found"), std::string::npos) << r.out;
}

}  // namespace
