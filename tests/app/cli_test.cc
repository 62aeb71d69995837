// Runs the real binaries in a scratch data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/app_settings.h"
#include "storage/database.h"
#include "support/damaged_database.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace {

using wf::testing::TempDir;
namespace fs = std::filesystem;

using wf::testing::run_shell;
using wf::testing::ShellRun;

std::string today_log(const fs::path& share) {
    return (share / "wrenfold" / "logs" /
            ("wrenfold.log." + wf::format_date(wf::utc_date_of(wf::Instant::now()))))
        .string();
}

TEST(Cli, HelpWritesTheFirstLogLineAndKeepsStdoutClean) {
    TempDir tmp;
    fs::path share = tmp.path() / "share";
    ShellRun r = run_shell("env -u WRENFOLD_LOG XDG_DATA_HOME='" + share.string() +
                           "' " WF_CLI_PATH " --help 2>" + (tmp.path() / "err").string());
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
    ShellRun r = run_shell("WRENFOLD_LOG=hyper=debug XDG_DATA_HOME='" + share.string() +
                           "' " WF_CLI_PATH " --help 2>/dev/null");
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
    ShellRun r = run_shell("env -u WRENFOLD_LOG NO_COLOR=1 XDG_DATA_HOME='" + share.string() +
                           "' " WF_CLI_PATH " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(share / "wrenfold" / "logs" / "wrenfold.log.2001-01-01"));
    EXPECT_TRUE(fs::exists(share / "wrenfold" / "logs" / "notes.txt"));
    std::string log = wf::testing::read_file(today_log(share));
    EXPECT_NE(log.find("Log rotation: deleted 1 file(s) older than 30 days"), std::string::npos);
    EXPECT_EQ(log.find("Image cache"), std::string::npos);
}

#if defined(WF_CLI_LOADS_LIBRARIES_LAZILY)
// A store command starts with what it uses: the libraries of the network, TLS, MIME, OpenPGP,
// calendars, the keyring and notifications are not loaded for it, at start or at exit (where a
// static object's clean-up could still bring one in); SQLite, where the program has it linked in,
// is not loaded as a shared library beside it. The loader's own report says what it initialised.
TEST(Cli, AStoreCommandLoadsNoLibraryItDoesNotUse) {
    TempDir tmp;
    fs::path share = tmp.path() / "share";
    fs::path report = tmp.path() / "loader";
    ShellRun r = run_shell("env -u WRENFOLD_LOG LD_DEBUG=files LD_DEBUG_OUTPUT='" +
                           report.string() + "' XDG_DATA_HOME='" + share.string() +
                           "' " WF_CLI_PATH " invoke list_accounts '{}' 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n");

    // "calling init: /lib/.../libstdc++.so.6", one line for each library initialised.
    std::vector<std::string> initialised;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        if (!entry.path().filename().string().starts_with("loader.")) continue;
        std::istringstream lines(wf::testing::read_file(entry.path()));
        for (std::string line; std::getline(lines, line);)
            if (line.find("calling init: ") != std::string::npos) initialised.push_back(line);
    }
    auto was_initialised = [&](const std::string& library) {
        for (const auto& line : initialised)
            if (line.find("/" + library) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(was_initialised("libstdc++.so")) << "no whole loader report";
#if defined(WF_CLI_LINKS_SQLITE_IN)
    EXPECT_FALSE(was_initialised("libsqlite3.so")) << "the program's own SQLite is not used";
#else
    EXPECT_TRUE(was_initialised("libsqlite3.so"));
#endif
    for (const char* unused :
         {"libcurl.so", "libssl.so", "libcrypto.so", "libgmime-3.0.so", "librnp.so",
          "libglib-2.0.so", "libgio-2.0.so", "libical.so", "libsecret-1.so", "libnotify.so"})
        EXPECT_FALSE(was_initialised(unused)) << unused;
}
#endif

TEST(Desktop, WithoutADisplaySaysSoAndExitsTwo) {
    TempDir tmp;
    ShellRun r = run_shell("env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" +
                           tmp.path().string() + "' " WF_DESKTOP_PATH " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("no display found"), std::string::npos) << r.out;
}

}  // namespace

namespace {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `wrenfold-cli invoke ...` against a private data directory.
CliResult invoke_cli(const fs::path& share, const std::string& args) {
    TempDir io;
    const fs::path err = io.path() / "err";
    // The login entry goes under a private config folder, never the user's own.
    ShellRun r = run_shell("env -u WRENFOLD_LOG NO_COLOR=1 XDG_DATA_HOME='" + share.string() +
                           "' XDG_CONFIG_HOME='" + (share.parent_path() / "config").string() +
                           "' " WF_CLI_PATH " invoke " + args + " 2>'" + err.string() + "'");
    return {r.status, r.out, wf::testing::read_file(err)};
}

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

const char* kSaveArgs =
    R"('{"settings":{"sync_interval_minutes":15,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14}}')";

TEST(CliInvoke, SaveSettingsWritesAllKeysAndLoadReturnsTheRecord) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    CliResult saved = invoke_cli(share, std::string("save_settings ") + kSaveArgs);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "null\n");

    const std::string file = wf::testing::read_file(share / "wrenfold" / "settings.json");
    // 54 members, one per line, in declaration order, two spaces in.
    std::vector<std::string> keys;
    const std::regex member(R"re(^  "([a-z_]+)": )re");
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, member)) keys.push_back(m[1]);
    }
    ASSERT_EQ(keys.size(), 54u);
    EXPECT_EQ(keys.front(), "sync_interval_minutes");
    EXPECT_EQ(keys[4], "default_account_id");
    EXPECT_EQ(keys[28], "log_retention_days");
    EXPECT_EQ(keys.back(), "dicebear_style");
    EXPECT_EQ(file.substr(0, 32), "{\n  \"sync_interval_minutes\": 15,");
    EXPECT_EQ(file.back(), '}');

    CliResult loaded = invoke_cli(share, "load_settings");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    wf::AppSettings expected;
    expected.sync_interval_minutes = 15;
    EXPECT_EQ(loaded.out, wf::serialize_app_settings(expected) + "\n");
}

TEST(CliInvoke, SavingStartOnLoginSwitchesTheLoginEntry) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    const fs::path entry = tmp.path() / "config" / "autostart" / "wrenfold.desktop";
    auto save = [&](bool start_on_login) {
        CliResult r = invoke_cli(
            share, std::string("save_settings ") +
                       R"('{"settings":{"sync_interval_minutes":15,"sync_on_startup":true,)"
                       R"("notifications_enabled":true,"notifications_vip_only":false,)"
                       R"("font_size":14,"start_on_login":)" +
                       (start_on_login ? "true" : "false") + "}}'");
        EXPECT_EQ(r.status, 0) << r.err;
    };
    save(true);
    ASSERT_TRUE(fs::exists(entry));
    const std::string desktop = (fs::path(WF_CLI_PATH).parent_path() / "wrenfold").string();
    EXPECT_NE(wf::testing::read_file(entry).find("\nExec=\"" + desktop + "\""), std::string::npos)
        << wf::testing::read_file(entry);
    save(false);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(CliInvoke, RejectionsGoToStderrWithStatusOne) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    ASSERT_EQ(invoke_cli(share, std::string("save_settings ") + kSaveArgs).status, 0);
    const std::string before = wf::testing::read_file(share / "wrenfold" / "settings.json");

    CliResult unknown = invoke_cli(share, "no_such_command '{}'");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(last_line(unknown.err), "Command no_such_command not found");

    CliResult missing = invoke_cli(share, "save_settings '{}'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(last_line(missing.err),
              "invalid args `settings` for command `save_settings`: command save_settings missing "
              "required key settings");

    CliResult five = invoke_cli(share, R"(save_settings '{"settings":[5,true,true,false,null]}')");
    EXPECT_EQ(five.status, 1);
    EXPECT_EQ(last_line(five.err),
              "invalid args `settings` for command `save_settings`: invalid length 5, expected "
              "struct AppSettings with 54 elements");
    CliResult not_json = invoke_cli(share, "save_settings '{oops'");
    EXPECT_EQ(not_json.status, 1);
    EXPECT_EQ(last_line(not_json.err),
              "command save_settings could not read its arguments: key must be a string at line 1 "
              "column 2");
    EXPECT_EQ(wf::testing::read_file(share / "wrenfold" / "settings.json"), before);
}

// A database found damaged, or emptied after the settings show it held data, is left as it was:
// the command line says where it is and how to start afresh, and a command that needs it fails
// saying so. An empty file at a first use is a new database as before.
TEST(CliInvoke, ADamagedOrEmptiedDatabaseIsLeftUntouchedAndNamed) {
    const struct {
        const char* what;
        bool malformed, seeded_before;
        const char* found;  // none: used as a new database
    } cases[] = {
        {"malformed", true, false, "is damaged"},
        {"emptied", false, true, "is empty, though the settings show it held data"},
        {"empty at a first use", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path share = tmp.path() / "share";
        const fs::path database = share / "wrenfold" / "wrenfold.db";
        fs::create_directories(database.parent_path());
        if (c.seeded_before) {
            wf::AppSettings seeded;
            seeded.templates_seeded = true;
            ASSERT_EQ(invoke_cli(share, "save_settings '{\"settings\":" +
                                            wf::serialize_app_settings(seeded) + "}'")
                          .status,
                      0);
        }
        if (c.malformed)
            wf::testing::make_malformed_database(database);
        else
            wf::testing::write_file(database, "");
        const std::string before = wf::testing::read_file(database);
        CliResult r = invoke_cli(share, "list_accounts '{}'");
        if (!c.found) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_GT(fs::file_size(database), 0u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wrenfold-cli: " + database.string() + " " + c.found +
                             " and is left untouched; to start afresh, rename it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(
            last_line(r.err).rfind(
                "database error: the database file is left untouched: " + database.string(), 0),
            0u)
            << r.err;
        EXPECT_TRUE(wf::testing::read_file(database) == before);
    }
}

// The bound on carrying queued changes: whole seconds, both spellings, nothing else; a bad one
// runs no command.
TEST(CliInvoke, TheCarryBoundTakesWholeSecondsInEitherSpelling) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    const struct {
        const char* args;
        int status;
    } cases[] = {
        {"--carry-seconds 0 load_settings", 0},
        {"--carry-seconds=5 load_settings '{}'", 0},
        {"--carry-seconds -1 load_settings", 2},
        {"--carry-seconds=1.5 load_settings", 2},
        {"--carry-seconds=86401 load_settings", 2},
        {"--carry-seconds load_settings", 2},  // the command taken for the number
        {"--carry-seconds", 2},
        {"--carry-seconds 3", 2},  // no command
    };
    for (const auto& c : cases) {
        CliResult r = invoke_cli(share, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind("{\"sync_interval_minutes\":", 0), 0u) << c.args << ": " << r.out;
        } else {
            EXPECT_EQ(r.out, "") << c.args;
            EXPECT_NE(r.err.find("Usage: wrenfold-cli"), std::string::npos) << c.args;
        }
    }
    ShellRun help = run_shell("env -u WRENFOLD_LOG XDG_DATA_HOME='" + share.string() +
                              "' " WF_CLI_PATH " --help 2>/dev/null");
    EXPECT_NE(help.out.find("wrenfold-cli invoke [--carry-seconds N] COMMAND [JSON]"),
              std::string::npos)
        << help.out;
}

// Another user on the machine reads nothing the program keeps: after a start the data folder is
// 0700 even where it was 0755 before, and the database, its journals and the logs are 0600, a new
// store's and one an older version left readable (its journals open in the window meanwhile).
TEST(CliInvoke, TheDataFolderAndWhatTheProgramWritesAreTheUsersAlone) {
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    for (const bool older_store : {false, true}) {
        SCOPED_TRACE(older_store ? "a store an older version left readable" : "a new store");
        TempDir tmp;
        const fs::path share = tmp.path() / "share";
        const fs::path data = share / "wrenfold";
        fs::create_directories(data);
        ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
        std::optional<wf::storage::Connection> window;
        if (older_store) {
            window = wf::storage::open_database(data / "wrenfold.db").value();
            for (const char* name : {"wrenfold.db", "wrenfold.db-wal", "wrenfold.db-shm"})
                ASSERT_EQ(::chmod((data / name).c_str(), 0644), 0) << name;
        }
        CliResult listed = invoke_cli(share, "list_accounts");
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "[]\n");
        // A new store's journals, made by the next process that opens it, take its mode.
        if (!older_store) window = wf::storage::open_database(data / "wrenfold.db").value();
        EXPECT_EQ(mode(data), 0700u);
        EXPECT_EQ(mode(data / "logs"), 0700u);
        EXPECT_EQ(mode(today_log(share)), 0600u);
        for (const char* name : {"wrenfold.db", "wrenfold.db-wal", "wrenfold.db-shm"})
            EXPECT_EQ(mode(data / name), 0600u) << name;
    }
}

// The arguments come as JSON on the command line, whole from standard input ("-") or from a
// file ("@FILE"), which also holds more than a command line can (128 KiB at most per argument).
TEST(CliInvoke, ArgumentsComeFromStandardInputOrAFile) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    const fs::path big = tmp.path() / "big.txt";
    const std::string content(300 * 1024, 'x');
    const fs::path args = tmp.path() / "args.json";
    wf::testing::write_file(args,
                            R"({"path":")" + big.string() + R"(","content":")" + content + R"("})");
    CliResult from_file = invoke_cli(share, "write_file_text '@" + args.string() + "'");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, "null\n");
    EXPECT_EQ(wf::testing::read_file(big), content);

    const fs::path settings = tmp.path() / "settings.json";
    wf::testing::write_file(settings, std::string(kSaveArgs).substr(1, strlen(kSaveArgs) - 2));
    CliResult from_stdin = invoke_cli(share, "save_settings - < '" + settings.string() + "'");
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, "null\n");
    EXPECT_NE(invoke_cli(share, "load_settings").out.find("\"sync_interval_minutes\":15,"),
              std::string::npos);

    const fs::path nowhere = tmp.path() / "nowhere";
    const struct {
        std::string args;
        int status;
        std::string said;
    } refused[] = {
        {"save_settings @" + nowhere.string(), 2,
         "wrenfold-cli: cannot read the arguments from " + nowhere.string() +
             ": No such file or directory (os error 2)"},
        // Nothing on standard input is no arguments at all.
        {"save_settings - < /dev/null", 1,
         "invalid args `settings` for command `save_settings`: command save_settings missing "
         "required key settings"},
    };
    for (const auto& r : refused) {
        CliResult got = invoke_cli(share, r.args);
        EXPECT_EQ(got.status, r.status) << r.args;
        EXPECT_EQ(got.out, "") << r.args;
        EXPECT_EQ(last_line(got.err), r.said) << r.args;
    }
}

TEST(CliInvoke, StartUpUsesTheStoredRetention) {
    TempDir tmp;
    const fs::path share = tmp.path() / "share";
    // Retention 0 keeps every rolled log file.
    ASSERT_EQ(
        invoke_cli(
            share,
            R"(save_settings '{"settings":{"sync_interval_minutes":5,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14,"log_retention_days":0}}')")
            .status,
        0);
    wf::testing::write_file(share / "wrenfold" / "logs" / "wrenfold.log.2001-01-01", "old\n");
    ASSERT_EQ(invoke_cli(share, "load_settings").status, 0);
    EXPECT_TRUE(fs::exists(share / "wrenfold" / "logs" / "wrenfold.log.2001-01-01"));
}

}  // namespace
