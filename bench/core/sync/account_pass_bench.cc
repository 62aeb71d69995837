// A full account pass (cycle 0, every folder) over a 20-folder account on a private Dovecot, one
// folder holding a generated corpus, next to its floor measured in the same run by a minimal
// client that sends the same commands and only reads their bytes:
//   account level: two TLS logins, CAPABILITY, ID, LIST, NAMESPACE and both LOGOUTs;
//   folder phase:  SELECT and SEARCH UNSEEN of every folder, one after another on one session.
// The pass's own overhead is what it spends beyond those round trips (its store writes, its
// threads, its logging).
//
//   sync_account_pass_bench [--count N] [--runs R] [--smoke]   (--smoke: 200 messages, one run)
//
// Needs root (Dovecot's login processes) and dovecot-imapd; run from the release build.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/sync/account_pass.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/raw_imap.h"
#include "support/smoke.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using wf::bench::die;
using wf::bench::median;
using wf::bench::RawClient;
using wf::testing::Dovecot;

namespace {

constexpr int kFolders = 20;

double ms(nanoseconds d) {
    return duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int count = 10000, runs = 5;
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    for (int i = smoke ? argc : 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--count")
            count = std::atoi(argv[i + 1]);
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else
            die("unknown option " + a);
    }
    if (smoke) count = 200, runs = 1;
    if (!Dovecot::available()) die("needs root and dovecot-imapd");

    Dovecot server;
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    // Dovecot makes INBOX and five special mailboxes; the pass would make three more.
    std::vector<std::string> folders = {"INBOX",   "Sent",    "Drafts",    "Trash",   "Junk",
                                        "Archive", "Starred", "Important", "Snoozed", "Bench"};
    for (int i = 1; static_cast<int>(folders.size()) < kFolders; ++i)
        folders.push_back("Folder" + std::to_string(i));
    for (const std::string& f : folders)
        if (f != "INBOX" && f != "Sent" && f != "Drafts" && f != "Trash" && f != "Junk" &&
            f != "Archive")
            server.doveadm({"mailbox", "create", "-u", "alice", f});
    const std::string maildir = (server.dir() / "home" / "alice" / "Maildir").string();
    auto gen = wf::testing::run_process({"python3", wf::bench::corpus_generator(), maildir,
                                         std::to_string(count), "--folder", "Bench"});
    if (gen.status != 0) die("gen_corpus.py failed: " + gen.err);
    wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir});

    wf::testing::TempDir dir;
    const auto database = dir.path() / "wrenfold.db";
    wf::Account account;
    account.id = wf::Uuid::random_v4();
    account.name = "alice";
    account.email = "alice@example.org";
    account.incoming =
        wf::ImapConfig{"localhost", server.imaps_port(), wf::Security::Tls, "alice", false};
    {
        auto db = wf::storage::open_database(database);
        if (!db) die("database");
        if (!wf::storage::insert_account(*db, account)) die("account row");
    }
    wf::core::sync::AccountPassInputs in;
    in.account = account;
    in.credentials = wf::imap::Credentials::password("alice-password");
    in.database = database;
    in.config = wf::sync_config_from(wf::AppSettings{});
    in.host_limiter = wf::core::sync::HostLimiter(10);

    // Warm-up: Dovecot indexes the folders.
    if (!wf::core::sync::sync_account(in)) die("warm-up pass failed");

    std::vector<double> total, level, phase, floor_level, floor_phase;
    for (int r = 0; r < runs; ++r) {
        wf::core::sync::AccountPassTimings t;
        in.timings = &t;
        const auto t0 = steady_clock::now();
        auto outcome = wf::core::sync::sync_account(in);
        total.push_back(ms(steady_clock::now() - t0));
        if (!outcome || outcome->folders != static_cast<std::uint32_t>(kFolders))
            die("the pass did not take every folder");
        level.push_back(ms(t.account_level));
        phase.push_back(ms(t.folder_phase));

        auto l0 = steady_clock::now();
        {
            RawClient raw(server.imaps_port(), server.ca_file().string());
            raw.send("a1 LOGIN alice alice-password");
            raw.read_until("a1 OK");
            raw.send("a2 CAPABILITY");
            raw.read_until("a2 OK");
            raw.send("a3 ID (\"name\" \"Wrenfold\" \"version\" \"0.1\")");
            raw.read_until("a3 OK");
            raw.send("a4 LIST \"\" *");
            raw.read_until("a4 OK");
            raw.send("a5 NAMESPACE");
            raw.read_until("a5 OK");
            raw.send("a6 LOGOUT");
            raw.read_until("a6 OK");
        }
        {
            RawClient raw(server.imaps_port(), server.ca_file().string());
            raw.send("b1 LOGIN alice alice-password");
            raw.read_until("b1 OK");
            raw.send("b2 LOGOUT");
            raw.read_until("b2 OK");
        }
        floor_level.push_back(ms(steady_clock::now() - l0));

        RawClient raw(server.imaps_port(), server.ca_file().string());
        raw.send("c1 LOGIN alice alice-password");
        raw.read_until("c1 OK");
        auto p0 = steady_clock::now();
        int tag = 0;
        for (const std::string& f : folders) {
            const std::string s = "s" + std::to_string(++tag);
            raw.send(s + " SELECT \"" + f + "\"");
            raw.read_until(s + " OK");
            const std::string u = "u" + std::to_string(tag);
            raw.send(u + " SEARCH UNSEEN");
            raw.read_until(u + " OK");
        }
        floor_phase.push_back(ms(steady_clock::now() - p0));
    }
    std::printf("account pass over %d folders (one of %d messages), %d runs, median ms:\n",
                kFolders, count, runs);
    std::printf("  whole pass                 %8.1f\n", median(total));
    std::printf("  account level (ours)       %8.1f\n", median(level));
    std::printf("  account level (floor)      %8.1f   ours / floor %.2f\n", median(floor_level),
                median(level) / median(floor_level));
    std::printf("  own overhead at that level %8.1f\n", median(level) - median(floor_level));
    std::printf("  folder phase (ours, %d at once) %6.1f\n",
                static_cast<int>(in.config.max_connections_per_account), median(phase));
    std::printf("  SELECT+SEARCH UNSEEN x%d (floor, one session) %6.1f   ours / floor %.2f\n",
                kFolders, median(floor_phase), median(phase) / median(floor_phase));
    if (smoke) wf::bench::smoke_reached_end("sync_account_pass_bench");
    return 0;
}
