// The log viewer's commands over real files in a private log directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands.h"
#include "app/log_commands.h"
#include "command_harness.h"
#include "core/desktop_services.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace wf::app {
namespace {

using wf::testing::invoke_command;
using wf::testing::read_file;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;
using wf::testing::write_file;
namespace fs = std::filesystem;

// Six lines, of which four parse as entries. The indented continuation and the blank line count in
// the total alone, and the last line must count although no line feed ends it. Each entry has a
// different level, so a test can tell which entries it got from the levels alone.
constexpr const char* kSample =
    "2025-03-01T09:15:02.123456Z  INFO wrenfold_app: Sync started\n"
    "2025-03-01T09:15:03.000001Z  WARN wrenfold_core::sync: slow server: 12 s\n"
    "  continuation of the warning\n"
    "\n"
    "2025-03-01T09:15:04.000002Z ERROR wrenfold_app::error: Command error: not found\n"
    "2025-03-01T09:15:05.000003Z DEBUG wrenfold_imap: SYNC done";  // no final line feed

// The expected order is that of the names compared as text, descending. The bare "wrenfold.log" is
// a prefix of the others and so comes last, whatever its age.
TEST(LogFiles, ListsOnlyLogNamesNewestFirstDirectoriesIncluded) {
    TempDir dir;
    write_file(dir.path() / "wrenfold.log.2025-03-01", "a\n");
    write_file(dir.path() / "wrenfold.log.2025-03-02", "b\n");
    write_file(dir.path() / "wrenfold.log", "c\n");
    write_file(dir.path() / "notes.txt", "d\n");
    // Made after all the files yet expected third, so creation time plays no part in the order.
    // The listing goes by name and does not leave out directories.
    fs::create_directory(dir.path() / "wrenfold.log.2024-01-01");
    auto names = list_log_files(dir.path());
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(*names,
              (std::vector<std::string>{"wrenfold.log.2025-03-02", "wrenfold.log.2025-03-01",
                                        "wrenfold.log.2024-01-01", "wrenfold.log"}));
    // A directory that does not exist is an error carrying the system's text, not an empty list.
    auto missing = list_log_files(dir.path() / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace wf::app

namespace wf {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in wf and not in
// the tests' unnamed namespace. Without it a failed comparison would not show the four parts in
// readable form.
void PrintTo(const LogLine& l, std::ostream* os) {
    *os << "{" << l.timestamp << " | " << l.level << " | " << l.target << " | " << l.message << "}";
}
}  // namespace wf

namespace wf::app {
namespace {

struct ParseCase {
    const char* line;
    bool yields;
    // In the order time stamp, level, target, message. It is compared only when yields is true, so
    // the rejected lines leave it empty.
    LogLine expected;
};

// The trimmed line is cut after a capital Z, then the level runs to the next white space, and the
// first colon followed by a space parts target from message. So "wrenfold_app::commands: Deleted:
// 2 files" keeps its double colon in the target and its later colon in the message. Without such a
// colon the whole rest is the target. A line with no capital Z yields nothing.
TEST(LogFiles, ParsesLinesAsTheLoggerWritesThem) {
    const ParseCase cases[] = {
        {"2025-03-01T09:15:02.123456Z  INFO wrenfold_app::commands: Deleted: 2 files",
         true,
         {"2025-03-01T09:15:02.123456Z", "INFO", "wrenfold_app::commands", "Deleted: 2 files"}},
        // The line is trimmed first, so a message-less ": " is gone with the trailing space.
        {"2025-03-01T09:15:02.123456Z ERROR wrenfold_app: ",
         true,
         {"2025-03-01T09:15:02.123456Z", "ERROR", "wrenfold_app:", ""}},
        {"2025-03-01T09:15:02Z  WARN no-colon-here at all",
         true,
         {"2025-03-01T09:15:02Z", "WARN", "no-colon-here at all", ""}},
        {"2025-03-01T09:15:02Z INFO", true, {"2025-03-01T09:15:02Z", "INFO", "", ""}},
        // A continuation with a capital Z is split at it like any line.
        {"   follows Zebra crossing: yes  ", true, {"follows Z", "ebra", "crossing", "yes"}},
        // Unicode white space around and between the parts.
        {"\u00a02025-03-01T09:15:02Z\u2003INFO\u3000t: m\u2029",
         true,
         {"2025-03-01T09:15:02Z", "INFO", "t", "m"}},
        {"  continuation without the letter", false, {}},
        {"", false, {}},
        {" \t ", false, {}},
    };
    for (const auto& c : cases) {
        auto got = parse_log_line(c.line, std::nullopt, std::nullopt);
        // This has to be an ASSERT: the next check dereferences the optional, which would be
        // undefined for a line that wrongly yielded nothing.
        ASSERT_EQ(got.has_value(), c.yields) << c.line;
        if (c.yields) {
            EXPECT_EQ(*got, c.expected) << c.line;
        }
    }
}

// Ties the parser to the writer, so a change to the log format that the viewer cannot read fails
// here. 1740820502 seconds is 09:15:02 UTC on 1 March 2025, and 123456000 nanoseconds become the
// fraction .123456.
TEST(LogFiles, ParsesWhatOurLoggerFormats) {
    std::string line = log::format_line(Instant{1740820502, 123456000}, log::Level::Warn, "",
                                        "wrenfold_core::sync", "Folder failed: INBOX",
                                        {{"account", "a@b"}}, false);
    auto got = parse_log_line(line, std::nullopt, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, "2025-03-01T09:15:02.123456Z");
    EXPECT_EQ(got->level, "WARN");
    EXPECT_EQ(got->target, "wrenfold_core::sync");
    // The format has no separate place for the fields: account=a@b is written after the message
    // and comes back as part of it.
    EXPECT_EQ(got->message, "Folder failed: INBOX account=a@b");
}

struct PageCase {
    const char* name;
    // Offset and limit count the entries left after level filter and search, not the lines of the
    // file.
    std::uint64_t offset;
    std::uint64_t limit;
    // No value means no filter, while an empty list lets no level through. The two must not be
    // merged.
    std::optional<std::vector<std::string>> levels;
    std::optional<std::string> search;
    std::vector<std::string> levels_seen;  // the page's levels, in order
    // True when at least one matching entry lies beyond the page, which can be so even for a page
    // of no entries.
    bool has_more;
};

// With four entries, offset 1 and limit 2 give WARN and ERROR, and DEBUG is left, so has_more is
// true. Offset 1 with a limit of UINT64_MAX would wrap to 0 if simply added, hence the huge cases.
// The search sees the parts joined by spaces, without the colon: "wrenfold_app sync" matches the
// first entry and "wrenfold_app: sync" matches none.
TEST(LogFiles, PagesFiltersAndSearches) {
    TempDir dir;
    write_file(dir.path() / "wrenfold.log.2025-03-01", kSample);
    using L = std::vector<std::string>;
    const PageCase cases[] = {
        {"everything",
         0,
         100,
         std::nullopt,
         std::nullopt,
         {"INFO", "WARN", "ERROR", "DEBUG"},
         false},
        {"levels in any case", 0, 100, L{"warn", "Error"}, std::nullopt, {"WARN", "ERROR"}, false},
        {"empty level list", 0, 100, L{}, std::nullopt, {}, false},
        {"search ignores case", 0, 100, std::nullopt, "Sync", {"INFO", "WARN", "DEBUG"}, false},
        {"search in the time stamp", 0, 100, std::nullopt, "09:15:04", {"ERROR"}, false},
        {"search in the level", 0, 100, std::nullopt, "debug", {"DEBUG"}, false},
        {"search in the target", 0, 100, std::nullopt, "WRENFOLD_IMAP", {"DEBUG"}, false},
        {"search across the colon", 0, 100, std::nullopt, "wrenfold_app: sync", {}, false},
        {"search with a space for it", 0, 100, std::nullopt, "wrenfold_app sync", {"INFO"}, false},
        {"empty search", 0, 100, std::nullopt, "", {"INFO", "WARN", "ERROR", "DEBUG"}, false},
        {"filter and search", 0, 100, L{"INFO", "DEBUG"}, "sync", {"INFO", "DEBUG"}, false},
        {"limit 0", 0, 0, std::nullopt, std::nullopt, {}, true},
        {"limit 0 at the end", 4, 0, std::nullopt, std::nullopt, {}, false},
        {"offset past the end", 10, 5, std::nullopt, std::nullopt, {}, false},
        {"a middle page", 1, 2, std::nullopt, std::nullopt, {"WARN", "ERROR"}, true},
        {"the last page", 3, 1, std::nullopt, std::nullopt, {"DEBUG"}, false},
        {"huge limit",
         1,
         UINT64_MAX,
         std::nullopt,
         std::nullopt,
         {"WARN", "ERROR", "DEBUG"},
         false},
        {"huge offset", UINT64_MAX, UINT64_MAX, std::nullopt, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        // The members are filled by position: file name, offset, limit, levels, search.
        LogQuery q{"wrenfold.log.2025-03-01", c.offset, c.limit, c.levels, c.search};
        auto page = read_log_lines(dir.path(), q);
        ASSERT_TRUE(page) << c.name << ": " << page.error().text();
        std::vector<std::string> levels;
        for (const auto& l : page->lines) levels.push_back(l.level);
        EXPECT_EQ(levels, c.levels_seen) << c.name;
        EXPECT_EQ(page->has_more, c.has_more) << c.name;
        // Continuation and blank lines count here, and only here.
        EXPECT_EQ(page->total_lines, 6u) << c.name;
        EXPECT_EQ(page->filename, "wrenfold.log.2025-03-01") << c.name;
    }
}

// A line feed ends a line and does not begin another: "\n" is one line, and an entry followed by
// three line feeds is three lines. Text after the last line feed counts too, so "x\ny" is two.
// Empty text has none.
TEST(LogFiles, LineEndsAndCountsFollowTheFileExactly) {
    TempDir dir;
    struct Case {
        std::string text;
        std::uint64_t total;
        std::size_t parsed;
    } cases[] = {
        {"", 0, 0},
        {"\n", 1, 0},
        {"2025-03-01T00:00:00Z INFO a: b\r\n2025-03-01T00:00:01Z INFO a: c\r\n", 2, 2},
        {"2025-03-01T00:00:00Z INFO a: b\n\n\n", 3, 1},
        {"x\ny", 2, 0},
    };
    for (const auto& c : cases) {
        // Every case reuses the same name, so each write has to replace the former text, or the
        // totals would add up.
        write_file(dir.path() / "wrenfold.log.2025-03-01", c.text);
        auto page = read_log_lines(dir.path(), {"wrenfold.log.2025-03-01", 0, 10, {}, {}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->total_lines, c.total) << c.text;
        ASSERT_EQ(page->lines.size(), c.parsed) << c.text;
        // With CRLF line ends the carriage return must go along with the line feed and not stay at
        // the end of the message.
        for (const auto& l : page->lines) EXPECT_EQ(l.message.find('\r'), std::string::npos);
    }
}

TEST(LogFiles, WithoutANameReadsTheNewestFile) {
    TempDir dir;
    // With no name given and nothing to choose from, the answer is an error and not an empty page.
    auto none = read_log_lines(dir.path(), {std::nullopt, 0, 10, {}, {}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "No log files found");

    write_file(dir.path() / "wrenfold.log.2025-03-01", "2025-03-01T00:00:00Z INFO a: old\n");
    write_file(dir.path() / "wrenfold.log.2025-03-02", "2025-03-02T00:00:00Z INFO a: new\n");
    auto page = read_log_lines(dir.path(), {std::nullopt, 0, 10, {}, {}});
    ASSERT_TRUE(page) << page.error().text();
    // The page names the file that was picked, which is how a caller that gave no name learns what
    // it is reading.
    EXPECT_EQ(page->filename, "wrenfold.log.2025-03-02");
    ASSERT_EQ(page->lines.size(), 1u);
    EXPECT_EQ(page->lines[0].message, "new");
}

TEST(LogFiles, ReadsOnlyBareLogFileNames) {
    TempDir dir;
    // A real file just above the log directory, so that "../settings.json" leads to something that
    // exists and a refusal cannot be mistaken for a missing file.
    write_file(dir.path() / "settings.json", "{\"secret\":1}");
    fs::create_directory(dir.path() / "logs");
    write_file(dir.path() / "logs" / "wrenfold.log.2025-03-01", "2025-03-01T00:00:00Z INFO a: b\n");
    const fs::path logs = dir.path() / "logs";
    // Several names begin like a log file and leave the directory further on, so checking the
    // prefix alone would not do. The expected text is the refusal of the name, not "Failed to
    // read", so the name is judged before any reading.
    for (const char* name :
         {"../settings.json", "/etc/passwd", "wrenfold.log/../../settings.json",
          "wrenfold.log.2025-03-01/../../settings.json", "settings.json", "", ".", ".."}) {
        auto r = read_log_lines(logs, {std::string(name), 0, 10, {}, {}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), std::string("Not a log file name: ") + name);
    }
    // The counterpart: a bare name in the same directory is still read, so the refusals above do
    // not come from the directory itself.
    EXPECT_TRUE(read_log_lines(logs, {"wrenfold.log.2025-03-01", 0, 10, {}, {}}));
}

TEST(LogFiles, ReadFailuresNameTheFileAndTheCause) {
    TempDir dir;
    auto missing = read_log_lines(dir.path(), {"wrenfold.log.2030-01-01", 0, 10, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "Failed to read wrenfold.log.2030-01-01: No such file or directory (os error 2)");

    // The bytes 0xFF and 0xFE cannot occur in UTF-8. They stand in the message of an otherwise
    // good line, and still the whole read fails rather than that one line being dropped or
    // repaired.
    write_file(dir.path() / "wrenfold.log.bad", "2025-03-01T00:00:00Z INFO a: \xff\xfe\n");
    auto bad = read_log_lines(dir.path(), {"wrenfold.log.bad", 0, 10, {}, {}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "Failed to read wrenfold.log.bad: stream did not contain valid UTF-8");

    // The listing offers directories with log names as well, so reading one has to end in a proper
    // error.
    fs::create_directory(dir.path() / "wrenfold.log.dir");
    auto directory = read_log_lines(dir.path(), {"wrenfold.log.dir", 0, 10, {}, {}});
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().text(),
              "Failed to read wrenfold.log.dir: Is a directory (os error 21)");
}

class DeleteOldLogs : public ::testing::Test {
  protected:
    void add(const std::string& name) { write_file(dir_.path() / name, "x\n"); }
    bool exists(const std::string& name) { return fs::exists(dir_.path() / name); }
    TempDir dir_;
    // Captures the log for the length of one test, so the counts below cover that test's own
    // deletions.
    wf::testing::LogCapture log_;
};

// Thirty days before 31 March is 1 March. Files dated strictly earlier go, so 28 February is
// deleted and 1 March stays. A name must end in a full date: "2025-1-01", "old" and a ".bak"
// ending are all left alone.
TEST_F(DeleteOldLogs, DeletesDatedFilesBeforeTheCutOffOnly) {
    for (const char* n :
         {"wrenfold.log.2025-02-28", "wrenfold.log.2025-02-01", "wrenfold.log.2025-03-01",
          "wrenfold.log.2025-03-31", "wrenfold.log.2025-01-01.bak", "wrenfold.log.old",
          "wrenfold.log", "other.log.2020-01-01", "wrenfold.log.2025-1-01"})
        add(n);
    // Old enough by its name, but a directory: it must survive and must not be counted.
    fs::create_directory(dir_.path() / "wrenfold.log.2024-12-31");
    const CivilDate march31{2025, 3, 31};
    // The first date is the local day, from which the cut-off is reckoned; the second is the UTC
    // day, after which the writer's current file is named.
    auto n = delete_old_logs(dir_.path(), 30, march31, march31);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 2u);
    EXPECT_FALSE(exists("wrenfold.log.2025-02-28"));
    EXPECT_FALSE(exists("wrenfold.log.2025-02-01"));
    for (const char* kept :
         {"wrenfold.log.2025-03-01", "wrenfold.log.2025-03-31", "wrenfold.log.2025-01-01.bak",
          "wrenfold.log.old", "wrenfold.log", "other.log.2020-01-01", "wrenfold.log.2025-1-01",
          "wrenfold.log.2024-12-31"})
        EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_EQ(log_.count("INFO wrenfold_app::commands: Deleted 2 log files older than 30 days"),
              1u);
}

TEST_F(DeleteOldLogs, ZeroDaysNeverDeletesTheFileBeingWritten) {
    // East of Greenwich after local midnight: the writer's file is still named after
    // yesterday's UTC date, which is before the local cut-off.
    add("wrenfold.log.2025-03-30");
    add("wrenfold.log.2025-03-29");
    add("wrenfold.log.2025-03-31");
    // With 0 days the cut-off is 31 March itself, so the files of the 29th and the 30th both lie
    // before it. The 30th is spared because it equals the second date, which leaves one deletion.
    auto n = delete_old_logs(dir_.path(), 0, CivilDate{2025, 3, 31}, CivilDate{2025, 3, 30});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_TRUE(exists("wrenfold.log.2025-03-30"));
    EXPECT_TRUE(exists("wrenfold.log.2025-03-31"));
    EXPECT_FALSE(exists("wrenfold.log.2025-03-29"));
}

// 4294967295 is the largest 32-bit unsigned value. Going back that many days leads millions of
// years before the calendar's first, and the reckoning must not wrap round to a late date that
// would delete everything.
TEST_F(DeleteOldLogs, LogsAlsoWhenNothingGoesAndSurvivesHugeRetentions) {
    add("wrenfold.log.2025-03-01");
    auto n =
        delete_old_logs(dir_.path(), 4294967295u, CivilDate{2025, 3, 31}, CivilDate{2025, 3, 31});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(exists("wrenfold.log.2025-03-01"));
    EXPECT_EQ(log_.count("Deleted 0 log files older than 4294967295 days"), 1u);

    // A missing directory is reported as an error, unlike a directory in which nothing was old
    // enough, which gives 0.
    auto missing =
        delete_old_logs(dir_.path() / "gone", 1, CivilDate{2025, 3, 31}, CivilDate{2025, 3, 31});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// The commands through the dispatcher, on the log directory of a private data directory.
class LogCommands : public ::testing::Test {
  protected:
    LogCommands() : env_("XDG_DATA_HOME", dir_.path().c_str()) {}
    fs::path logs() const { return dir_.path() / "wrenfold" / "logs"; }
    // The opener is shared by the whole process, so it is cleared here; otherwise a later test
    // would find this one's opener still set.
    void TearDown() override { core::set_opener(nullptr); }
    // Must stay declared before env_: members are built in this order, and env_ takes its value
    // from this path.
    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(LogCommands, AnswerInTheirJsonForms) {
    auto path = invoke_command("get_log_path", "{}");
    EXPECT_TRUE(path.ok);
    // Successful answers are JSON, so the path comes in quotes, while the error bodies below are
    // bare text.
    EXPECT_EQ(path.body, "\"" + logs().string() + "\"");
    EXPECT_TRUE(fs::is_directory(logs()));  // created on first use

    auto none = invoke_command("read_log_lines", R"({"offset":0,"limit":5})");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.body, "No log files found");

    write_file(logs() / "wrenfold.log.2025-03-01", kSample);
    auto list = invoke_command("list_log_files", "");
    EXPECT_EQ(list.body, R"(["wrenfold.log.2025-03-01"])");

    // Just one entry is a WARN, and offset 1 skips it. The page is therefore empty with has_more
    // false, while total_lines still tells all 6 lines of the file. The null search counts as none
    // given.
    auto page = invoke_command("read_log_lines",
                               R"({"offset":1,"limit":1,"levelFilter":["warn"],"search":null})");
    ASSERT_TRUE(page.ok) << page.body;
    EXPECT_EQ(
        page.body,
        R"({"lines":[],"total_lines":6,"has_more":false,"filename":"wrenfold.log.2025-03-01"})");
    // Leaving levelFilter out altogether is accepted and filters nothing.
    page = invoke_command("read_log_lines", R"({"offset":0,"limit":1,"search":"not found"})");
    EXPECT_EQ(page.body,
              R"({"lines":[{"timestamp":"2025-03-01T09:15:04.000002Z","level":"ERROR",)"
              R"("target":"wrenfold_app::error","message":"Command error: not found"}],)"
              R"("total_lines":6,"has_more":false,"filename":"wrenfold.log.2025-03-01"})");

    auto no_offset = invoke_command("read_log_lines", R"({"limit":1})");
    EXPECT_EQ(no_offset.body,
              "invalid args `offset` for command `read_log_lines`: command read_log_lines "
              "missing required key offset");
    // Reckoned from the real clock, for which a file dated 1 March 2025 is long past one day old.
    // The answer is the number of files deleted.
    auto deleted = invoke_command("delete_old_logs", R"({"olderThanDays":1})");
    EXPECT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.body, "1");
    EXPECT_FALSE(fs::exists(logs() / "wrenfold.log.2025-03-01"));
}

TEST_F(LogCommands, RefusesPathsOutsideTheLogDirectoryAndLogsTheRefusal) {
    wf::testing::LogCapture log;
    write_file(dir_.path() / "wrenfold" / "settings.json", "{}");
    auto r = invoke_command("read_log_lines",
                            R"({"filename":"../settings.json","offset":0,"limit":10})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Not a log file name: ../settings.json");
    // The refusal also goes to the log, once, behind the prefix "Command error: ".
    EXPECT_EQ(log.count("Command error: Not a log file name: ../settings.json"), 1u);
}

// Stands in for the desktop: it keeps what it was asked to open, and can be told to fail for
// paths.
class RecordingOpener : public core::Opener {
  public:
    Result<void, core::DesktopError> open_uri(const std::string& uri) override {
        opened.push_back(uri);
        return {};
    }
    Result<void, core::DesktopError> open_path(const fs::path& p) override {
        opened.push_back(p.string());
        // The path is recorded before this check, so a failed attempt shows up in the list too.
        if (fail)
            return Err{
                core::DesktopError{core::DesktopError::Kind::Failed, "no handler for folders"}};
        return {};
    }
    std::vector<std::string> opened;
    bool fail = false;
};

TEST_F(LogCommands, OpensTheLogFolderThroughTheOpenerAndFailsWithPlainText) {
    wf::testing::LogCapture log;
    // No opener has been set at this point, so the command must answer with its own text.
    auto unavailable = invoke_command("open_log_folder", "{}");
    EXPECT_FALSE(unavailable.ok);
    EXPECT_EQ(unavailable.body, "No desktop handler is available to show folders");

    // Held as a shared pointer so that the test can still read the list and switch on the failure
    // after handing it over.
    auto opener = std::make_shared<RecordingOpener>();
    core::set_opener(opener);
    auto ok = invoke_command("open_log_folder", "{}");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body, "null");
    // One entry: the folder was asked for once, as a path, and the earlier call without an opener
    // left no trace.
    EXPECT_EQ(opener->opened, std::vector<std::string>{logs().string()});

    opener->fail = true;
    auto failed = invoke_command("open_log_folder", "{}");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "no handler for folders");
    EXPECT_EQ(log.count("Command error"), 0u);  // plain-text failures are not logged
}

}  // namespace
}  // namespace wf::app

namespace wf::app {
namespace {

// Every application command of this part is registered with its answer mode: the updater's as
// tasks (they wait on the network), the rest at once.
TEST(AppCommandRows, AreRegisteredWithTheirAnswerModes) {
    // Only the modes are looked up and no command runs, so neither a data directory nor a network
    // is needed.
    const CommandRegistry& r = app_command_registry();
    for (const char* at_once :
         {"get_log_path", "list_log_files", "read_log_lines", "delete_old_logs", "open_log_folder",
          "read_file_text", "write_file_text", "read_file_base64", "send_notification",
          "stats_overview", "stats_folder_sizes", "stats_top_senders", "stats_top_domains",
          "stats_volume", "stats_size_distribution", "stats_largest_messages", "stats_attachments"})
        EXPECT_EQ(r.mode_of(at_once), AnswerMode::AtOnce) << at_once;
    for (const char* task : {"check_for_update", "install_update"})
        EXPECT_EQ(r.mode_of(task), AnswerMode::Task) << task;
}

}  // namespace
}  // namespace wf::app
