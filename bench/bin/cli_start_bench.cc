// wrenfold-cli's start-up as a whole process, beside the sqlite3 shell's on the same file.
//
// The floor is what any program that answers from this store must do: start, open the database
// file and answer a query on it. The sqlite3 shell does exactly that; `wrenfold-cli invoke
// list_accounts` does it through the program's own start (logging, settings, pruning, opening
// and checking the store, the dispatcher) and answers the same rows as JSON. Both run
// alternately, on a store of a few accounts the program itself created, so a machine that grows
// busier slows both alike. Printed: medians with their ranges, and the ratio against its goal.
//
//   build/bin/cli_start_bench [--runs N]   (needs sqlite3 on PATH)
//   build/bin/cli_start_bench --smoke      (3 runs, the sqlite3 shell left out)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/child_process.h"
#include "support/smoke.h"
#include "util/uuid.h"

using namespace wf;
namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 3.0;  // ours at most this many times the shell's
constexpr auto kLimit = std::chrono::seconds(60);

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "cli_start_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Spread {
    double median = 0, least = 0, most = 0;
};

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return Spread{v[v.size() / 2], v.front(), v.back()};
}

// One whole run of argv, its output checked by `expect` (a piece it must contain).
double timed(const std::vector<std::string>& argv, const std::string& expect) {
    const bench::ChildRun r = bench::run_child(argv, kLimit);
    if (r.status != 0) die(argv[0] + " failed (" + std::to_string(r.status) + "): " + r.output);
    if (r.output.find(expect) == std::string::npos)
        die(argv[0] + " did not answer as expected: " + r.output);
    return r.ms;
}

void add_accounts(const fs::path& database, int count) {
    auto db = storage::open_database(database);
    if (!db) die("store: " + storage::format_storage_error(db.error()));
    for (int i = 0; i < count; ++i) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = a.email = "bench" + std::to_string(i) + "@example.org";
        a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.email, false};
        a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, a.email, false};
        if (!storage::insert_account(*db, a)) die("account insert failed");
    }
}

void print_row(const char* name, const Spread& s) {
    std::printf("%-44s %9.2f   %6.2f .. %6.2f\n", name, s.median, s.least, s.most);
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::smoke_requested(argc, argv);
    int runs = 31;
    for (int i = 1; i < argc; ++i) {
        if (smoke) {
            runs = 3;
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            die("usage: cli_start_bench [--runs N] [--smoke]");
        }
    }
    const bool peers = !smoke;
    if (peers && bench::run_child({"sqlite3", "-version"}, kLimit).status != 0)
        die("the sqlite3 shell is not on PATH");
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "wrenfold-cli";
    if (!fs::exists(cli)) die("no wrenfold-cli beside the benchmark: " + cli.string());

    char tmpl[] = "/tmp/wf-cli-start-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp failed");
    const fs::path work = tmpl;
    ::setenv("XDG_DATA_HOME", work.c_str(), 1);  // for the children too
    ::setenv("NO_COLOR", "1", 1);

    // The program makes its store as it makes it for a user (its first start migrates it); the
    // accounts come after, through the store.
    (void)timed({cli.string(), "invoke", "list_accounts"}, "[]");
    const fs::path database = core::app_database_path();
    add_accounts(database, 3);

    const std::vector<std::string> ours = {cli.string(), "invoke", "list_accounts", "{}"};
    const std::vector<std::string> help = {cli.string(), "--help"};
    const std::vector<std::string> shell = {"sqlite3", database.string(), "SELECT * FROM accounts"};
    // A first run of each leaves the files in the page cache.
    (void)timed(ours, "bench0@example.org");
    if (peers) (void)timed(shell, "bench0@example.org");

    std::vector<double> our_ms, help_ms, shell_ms;
    for (int i = 0; i < runs; ++i) {
        our_ms.push_back(timed(ours, "bench0@example.org"));
        if (peers) shell_ms.push_back(timed(shell, "bench0@example.org"));
        help_ms.push_back(timed(help, "Usage: wrenfold-cli"));
    }

    std::printf("cli_start_bench: %d runs each, alternating, in %s\n\n", runs, work.c_str());
    std::printf("%-44s %9s   %s\n", "whole process, ms", "median", "range");
    const Spread o = spread_of(our_ms);
    print_row("wrenfold-cli invoke list_accounts", o);
    print_row("  of which the start alone (--help)", spread_of(help_ms));
    if (peers) {
        const Spread s = spread_of(shell_ms);
        print_row("sqlite3 shell, the same rows", s);
        const double ratio = o.median / s.median;
        std::printf("\n%-44s %9.2f   goal <= %.1f  %s\n", "ratio of the medians", ratio, kGoal,
                    ratio <= kGoal ? "met" : "MISSED");
    } else {
        std::printf("\n%-44s %9s   goal <= %.1f  -\n", "ratio of the medians", "-", kGoal);
    }

    std::error_code ec;
    fs::remove_all(work, ec);
    if (smoke) bench::smoke_reached_end("cli_start_bench");
    return 0;
}
