// The search index against notmuch on one generated corpus (../shared/tools/gen_corpus.py).
//
// Both index the same Maildir: notmuch with `notmuch new` from the files, we with
// `wrenfold-cli invoke reindex_search` from the store the messages were parsed into first (the
// program indexes what sync stored, never the files). Printed side by side, with ratios:
// indexing throughput and peak RSS (whole processes), the index on disk, 50 queries in process
// (p50/p95) and as whole processes, and how far the result sets agree. The whole processes run
// in rounds, ours and notmuch's alternately query by query, so that a machine growing busier
// slows both alike; each round gives a median per side, and the rows give the median round with
// the range over the rounds.
//
//   build/bin/search_bench [--messages N] [--rounds R] [--keep]
//                                  (needs notmuch on PATH; --keep leaves the corpus and both
//                                   indexes in /tmp; 5 rounds unless told)
//   build/bin/search_bench --reuse DIR [--rounds R]
//                                  (the queries again over what a --keep run left in DIR: no
//                                   corpus, store or indexes made, no indexing rows)
//   build/bin/search_bench --smoke (300 messages, one round; notmuch where installed)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/dispatch.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "mime/message.h"
#include "search/analysis.h"
#include "search/index.h"
#include "search/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_triage.h"
#include "support/smoke.h"
#include "util/time.h"

using namespace wf;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "search_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// $WF_GEN_CORPUS, else the generator of the shared tools beside this checkout.
std::string corpus_generator() {
    if (const char* c = std::getenv("WF_GEN_CORPUS")) return c;
    return std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py";
}

struct Run {
    int status = -1;
    double seconds = 0;
    long peak_rss_kb = 0;
    std::string out;  // stdout, when captured
};

extern "C" char** environ;

// How a child starts. Spawned, it starts without a copy of this process's page tables: a fork of
// the benchmark, which holds the corpus's words in memory, adds the copying of its tables to
// every whole process timed, ours and notmuch's alike. But a spawned child's peak RSS counts
// this process's peak too (the kernel takes it from the memory the child ran in before its
// exec), so a run whose peak RSS is reported is forked, which counts only what this process
// holds when it forks.
enum class Start { Spawn, Fork };

// Runs argv with `env` added, stderr dropped; waits and reads the child's peak RSS.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        bool capture = false, Start how = Start::Spawn) {
    int pipefd[2] = {-1, -1};
    if (capture && ::pipe2(pipefd, O_CLOEXEC) != 0) die("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (how == Start::Fork) {
        pid = ::fork();
        if (pid < 0) die("fork failed");
        if (pid == 0) {
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::dup2(capture ? pipefd[1] : devnull, 1);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    } else {
        std::vector<std::string> env_texts;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto name = entry.substr(0, entry.find('=') + 1);
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& m) {
                return m.compare(0, name.size(), name) == 0;
            });
            if (!replaced) env_texts.emplace_back(entry);
        }
        env_texts.insert(env_texts.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : env_texts) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (capture)
            posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int spawned =
            ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) pid = -1;
    }
    Run r;
    if (capture) {
        ::close(pipefd[1]);
        char buf[65536];
        for (;;) {
            if (pid < 0) break;
            const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipefd[0]);
    }
    if (pid < 0) {
        r.status = 127;  // as a shell reports a program it cannot start
        return r;
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
    r.seconds = seconds_since(start);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_rss_kb = usage.ru_maxrss;
    return r;
}

std::uint64_t bytes_under(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bare_message_id(std::string id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return id;
}

// ---- the store, filled from the Maildir as sync would fill it ----

// What the queries are chosen from, gathered message by message in the order they were stored.
struct Loaded {
    std::size_t count = 0;
    std::unordered_map<std::string, std::string> message_id_of;  // e-mail id -> Message-ID
    std::map<std::string, std::size_t> word_docs;                // word -> documents holding it
    std::vector<std::string> senders;
    std::vector<std::string> phrases;  // two adjacent words of a body
    std::vector<std::int64_t> dates;
    std::set<std::string> sender_set;

    void add(const Email& email) {
        message_id_of[email.id.to_string()] = bare_message_id(email.message_id.value_or(""));
        std::set<std::string> words;
        for (auto& w : search::analyse(email.subject + " " + email.body_text.value_or("")))
            words.insert(std::move(w));
        for (const auto& w : words) ++word_docs[w];
        if (phrases.size() < 8 && count % 997 == 5) {
            auto body = search::analyse(email.body_text.value_or(""));
            if (body.size() > 4) phrases.push_back(body[1] + " " + body[2]);
        }
        if (sender_set.insert(email.from.email).second && sender_set.size() % 23 == 1)
            senders.push_back(email.from.email);
        dates.push_back(email.date.unix_seconds);
        ++count;
    }
};

Loaded fill_store(const fs::path& maildir) {
    auto db = storage::open_database(core::app_database_path());
    if (!db) die("store: " + storage::format_storage_error(db.error()));
    Account a;
    a.id = Uuid::random_v4();
    a.name = a.email = "bench@example.org";
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.email, false};
    a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, a.email, false};
    if (!storage::insert_account(*db, a)) die("account insert failed");
    Folder f;
    f.id = Uuid::random_v4();
    f.account_id = a.id;
    f.name = f.path = "INBOX";
    f.special = SpecialFolder::Inbox;
    if (!storage::upsert_folder(*db, f)) die("folder insert failed");

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(maildir / "cur")) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    Loaded out;
    std::optional<storage::Transaction> tx;
    std::uint32_t uid = 0;
    for (const fs::path& p : files) {
        if (!tx) tx.emplace(storage::Transaction::begin(*db).value());
        auto email = mime::parse_raw_message_undated(read_all(p), a.id, f.id);
        if (!email) continue;
        const std::string name = p.filename().string();
        const std::string flags = name.substr(name.find(":2,") + 3);
        email->flags.seen = flags.find('S') != std::string::npos;
        email->flags.starred = flags.find('F') != std::string::npos;
        email->imap_uid = ++uid;
        email->body_fetched = true;
        if (!storage::insert_synced_email(*db, *email)) die("insert failed");
        out.add(*email);
        if (out.count % 2000 == 0) {
            (void)tx->commit();
            tx.reset();
        }
    }
    if (tx) (void)tx->commit();
    return out;
}

// The same, from the store an earlier run filled: its one folder read by UID, which is the order
// the files were stored in, so the same queries are chosen.
Loaded read_store() {
    auto db = storage::open_database(core::app_database_path());
    if (!db) die("store: " + storage::format_storage_error(db.error()));
    auto folders = storage::load_all_folder_rows(*db);
    if (!folders || folders->size() != 1) die("the store to reuse holds no single folder");
    const Uuid folder = folders->front().id;
    Loaded out;
    constexpr std::uint32_t kPage = 500;
    for (std::uint32_t first = 1;; first += kPage) {
        std::vector<std::uint32_t> uids;
        for (std::uint32_t u = first; u < first + kPage; ++u) uids.push_back(u);
        auto page = storage::list_folder_emails_by_uids(*db, folder, uids);
        if (!page) die("store: " + storage::format_storage_error(page.error()));
        if (page->empty()) break;
        for (const Email& e : *page) out.add(e);
    }
    return out;
}

// ---- the queries ----

struct Query {
    std::string kind;
    std::string ours_command;  // search_emails or search_emails_advanced
    nlohmann::json ours_args;
    std::string notmuch;  // the same query in notmuch's language
    bool compare_sets = false;
};

// notmuch stems words without a capital letter; ours does not stem.
std::string unstemmed(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

std::vector<Query> make_queries(const Loaded& l) {
    std::vector<std::pair<std::size_t, std::string>> by_freq;
    for (const auto& [w, n] : l.word_docs)
        if (w.size() >= 4 && (w[0] >= 'a' && w[0] <= 'z')) by_freq.push_back({n, w});
    std::sort(by_freq.rbegin(), by_freq.rend());
    std::vector<Query> q;
    auto word = [&](const std::string& kind, const std::string& w) {
        q.push_back({kind, "search_emails", {{"query", w}, {"limit", 50}}, unstemmed(w), true});
    };
    // Frequent (in a third or more of the mail), middling (about 1%) and rare (a few dozen).
    const std::size_t n = l.count;
    auto pick = [&](const std::string& kind, std::size_t target, int how_many) {
        auto it = std::lower_bound(by_freq.begin(), by_freq.end(), target,
                                   [](const auto& e, std::size_t t) { return e.first > t; });
        for (int i = 0; i < how_many && it != by_freq.end(); ++i, ++it) word(kind, it->second);
    };
    pick("frequent word", n / 3, 10);
    pick("middling word", std::max<std::size_t>(n / 100, 2), 10);
    pick("rare word", std::max<std::size_t>(n / 2000, 1), 10);
    for (const auto& p : l.phrases)
        q.push_back({"two-word phrase",
                     "search_emails",
                     {{"query", "\"" + p + "\""}, {"limit", 50}},
                     "\"" + p + "\"",
                     false});
    for (std::size_t i = 0; i < std::min<std::size_t>(6, l.senders.size()); ++i)
        q.push_back({"sender",
                     "search_emails_advanced",
                     {{"filters", {{"from", l.senders[i]}}}, {"limit", 50}},
                     "from:" + l.senders[i],
                     true});
    std::vector<std::int64_t> dates = l.dates;
    std::sort(dates.begin(), dates.end());
    for (int i = 0; i < 3 && !by_freq.empty(); ++i) {
        const std::int64_t from = dates[dates.size() * (i + 1) / 5];
        const std::int64_t to = from + 30 * 86400;
        const std::string w = by_freq[i].second;
        auto rfc = [](std::int64_t t) { return format_rfc3339(Instant{t, 0}, UtcSuffix::Z); };
        q.push_back({"word in a date range",
                     "search_emails_advanced",
                     {{"filters", {{"query", w}, {"after", rfc(from)}, {"before", rfc(to)}}},
                      {"limit", 50}},
                     unstemmed(w) + " date:@" + std::to_string(from) + "..@" + std::to_string(to),
                     false});
    }
    for (int i = 0; i < 3 && by_freq.size() > 3; ++i) {
        const std::string w = by_freq[3 + i].second;
        q.push_back(
            {"word, unread and starred",
             "search_emails_advanced",
             {{"filters", {{"query", w}, {"isUnread", true}, {"isStarred", true}}}, {"limit", 50}},
             unstemmed(w) + " tag:unread tag:flagged",
             false});
    }
    return q;
}

struct NoEvents : app::EventSink {
    void emit(std::string_view, std::string) override {}
};

app::CommandAnswer invoke(const Query& q) {
    static NoEvents events;
    app::CommandAnswer got;
    app::invoke_handler(q.ours_command, q.ours_args.dump(), events,
                        [&](app::CommandAnswer a) { got = std::move(a); });
    return got;
}

// The full result set, through the index as the commands use it.
std::set<std::string> our_set(const Query& q, const Loaded& l) {
    auto index = search::open_index_read_only(core::search_index_dir());
    if (!index) die("index: " + index.error().display());
    Result<std::vector<search::SearchHit>, search::SearchError> hits =
        std::vector<search::SearchHit>();
    if (q.ours_command == "search_emails") {
        hits = search::search_free_text(*index, q.ours_args["query"].get<std::string>(), l.count);
    } else {
        search::SearchFilters f;
        f.from = q.ours_args["filters"]["from"].get<std::string>();
        hits = search::search_advanced(*index, f, l.count);
    }
    if (!hits) die("search: " + hits.error().display());
    std::set<std::string> out;
    for (const auto& h : *hits) {
        auto it = l.message_id_of.find(h.email_id.to_string());
        if (it != l.message_id_of.end()) out.insert(it->second);
    }
    return out;
}

std::set<std::string> notmuch_set(const Query& q, const std::vector<std::string>& env) {
    Run r = run({"notmuch", "search", "--output=messages", q.notmuch}, env, true);
    std::set<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("id:")) out.insert(line.substr(3));
    return out;
}

fs::path self_dir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t messages = 100000;
    int rounds = 5;
    bool keep = false;
    std::optional<fs::path> reuse;
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    const bool peers =
        !smoke || wf::bench::smoke_peer_present("search_bench", "notmuch", "notmuch");
    for (int i = 1; i < argc; ++i) {
        if (smoke) {
            messages = 300;
            rounds = 1;
        } else if (!std::strcmp(argv[i], "--messages") && i + 1 < argc) {
            messages = std::stoul(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else if (!std::strcmp(argv[i], "--reuse") && i + 1 < argc) {
            reuse = fs::absolute(argv[++i]);
        } else {
            die("usage: search_bench [--messages N] [--rounds R] [--keep] | --reuse DIR "
                "[--rounds R]");
        }
    }
    if (peers && run({"notmuch", "--version"}).status != 0) die("notmuch is not on PATH");
    const fs::path cli = self_dir() / "wrenfold-cli";
    if (!fs::exists(cli)) die("no wrenfold-cli beside the benchmark: " + cli.string());

    fs::path work;
    if (reuse) {
        work = *reuse;
        keep = true;  // what the earlier run left stays for the next
        if (!fs::exists(work / "data") || !fs::exists(work / "mail" / ".notmuch"))
            die("nothing to reuse in " + work.string() + " (a run with --keep leaves it)");
    } else {
        char tmpl[] = "/tmp/wf-search-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) die("mkdtemp failed");
        work = tmpl;
    }
    const fs::path maildir = work / "mail";
    const fs::path data_home = work / "data";
    fs::create_directories(data_home);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const std::vector<std::string> our_env = {"XDG_DATA_HOME=" + data_home.string()};
    const fs::path nm_config = work / "notmuch-config";
    {
        std::ofstream c(nm_config);
        c << "[database]\npath=" << maildir.string() << "\n[new]\ntags=\nignore=\n"
          << "[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=true\n";
    }
    const std::vector<std::string> nm_env = {"NOTMUCH_CONFIG=" + nm_config.string()};

    // A row of ours beside notmuch's; without the peer its figure and the ratio are "-". A row
    // with a goal ("<= X" or ">= X" for the ratio) says whether the ratio met it.
    auto row = [&](const char* name, const char* form, double our, double their, const char* goal) {
        char a[32], b[32] = "-", r[32] = "-";
        std::snprintf(a, sizeof a, form, our);
        const char* verdict = "";
        if (peers) {
            std::snprintf(b, sizeof b, form, their);
            const double ratio = our / their;
            std::snprintf(r, sizeof r, "%.2f", ratio);
            const std::string_view g = goal;
            const double bound = g.size() > 3 ? std::atof(goal + 3) : 0;
            if (g.starts_with("<= ")) verdict = ratio <= bound ? "  met" : "  MISSED";
            if (g.starts_with(">= ")) verdict = ratio >= bound ? "  met" : "  MISSED";
        }
        std::printf("%-34s %12s %12s %8s  %s%s\n", name, a, b, r, goal, verdict);
    };

    Loaded loaded;
    if (reuse) {
        auto t0 = Clock::now();
        loaded = read_store();
        std::printf("search_bench: reusing %s (%zu messages, read in %.1f s; no indexing rows)\n",
                    work.c_str(), loaded.count, seconds_since(t0));
        std::printf("\n%-34s %12s %12s %8s  %s\n", "", "wrenfold", "notmuch", "ratio", "goal");
    } else {
        std::printf("search_bench: %zu messages in %s\n", messages, work.c_str());
        auto t0 = Clock::now();
        if (run({"python3", corpus_generator(), maildir.string(), std::to_string(messages)})
                .status != 0)
            die("the corpus generator failed: " + corpus_generator());
        std::printf("corpus generated in %.1f s (%.0f MB)\n", seconds_since(t0),
                    static_cast<double>(bytes_under(maildir)) / 1e6);
        t0 = Clock::now();
        loaded = fill_store(maildir);
        std::printf(
            "store filled in %.1f s (%zu messages parsed and stored; not part of the figures)\n",
            seconds_since(t0), loaded.count);

        // ---- indexing ----
        const Run ours =
            run({cli.string(), "invoke", "reindex_search"}, our_env, false, Start::Fork);
        if (ours.status != 0) die("reindex_search failed");
        const Run theirs =
            peers ? run({"notmuch", "new", "--quiet"}, nm_env, false, Start::Fork) : Run{};
        if (peers && theirs.status != 0) die("notmuch new failed");
        const double our_rate = static_cast<double>(loaded.count) / ours.seconds;
        const double their_rate = static_cast<double>(loaded.count) / theirs.seconds;
        const double our_mb = static_cast<double>(bytes_under(core::search_index_dir())) / 1e6;
        const double their_mb = static_cast<double>(bytes_under(maildir / ".notmuch")) / 1e6;
        std::printf("\n%-34s %12s %12s %8s  %s\n", "", "wrenfold", "notmuch", "ratio", "goal");
        row("indexing, messages/s", "%.0f", our_rate, their_rate, ">= 1.5");
        row("indexing, whole process, s", "%.1f", ours.seconds, theirs.seconds, "");
        row("index on disk, MB", "%.1f", our_mb, their_mb, "<= 1.0");
        row("peak RSS while indexing, MB", "%.1f", ours.peak_rss_kb / 1024.0,
            theirs.peak_rss_kb / 1024.0, "");
    }

    // ---- queries ----
    const std::vector<Query> queries = make_queries(loaded);
    std::vector<double> in_process_ms;
    for (const Query& q : queries) (void)invoke(q);  // the page cache and the reader, warmed
    for (const Query& q : queries) {
        const auto s = Clock::now();
        const auto a = invoke(q);
        in_process_ms.push_back(seconds_since(s) * 1000);
        if (!a.ok) die(q.ours_command + " failed: " + a.body);
    }
    // Whole processes, in rounds: each query ours and then notmuch's, so that both meet the
    // machine as it is at that moment.
    std::vector<double> our_proc_ms, their_proc_ms;        // every run
    std::vector<double> our_rounds, their_rounds, ratios;  // each round's medians
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> ours, theirs;
        for (const Query& q : queries) {
            ours.push_back(
                run({cli.string(), "invoke", q.ours_command, q.ours_args.dump()}, our_env).seconds *
                1000);
            if (peers)
                theirs.push_back(
                    run({"notmuch", "search", "--limit=50", q.notmuch}, nm_env).seconds * 1000);
        }
        our_proc_ms.insert(our_proc_ms.end(), ours.begin(), ours.end());
        their_proc_ms.insert(their_proc_ms.end(), theirs.begin(), theirs.end());
        our_rounds.push_back(percentile(ours, 0.5));
        if (peers) {
            their_rounds.push_back(percentile(theirs, 0.5));
            ratios.push_back(our_rounds.back() / their_rounds.back());
        }
    }
    // What any command costs as a whole process (loading, logging, opening the store).
    std::vector<double> floor_ms;
    for (int i = 0; i < 20; ++i)
        floor_ms.push_back(run({cli.string(), "invoke", "get_account_health"}, our_env).seconds *
                           1000);
    std::printf("%-34s %12.2f %12s %8s  p95 < 20 ms\n", "in process, p50 ms",
                percentile(in_process_ms, 0.5), "-", "-");
    std::printf("%-34s %12.2f %12s %8s\n", "in process, p95 ms", percentile(in_process_ms, 0.95),
                "-", "-");
    const double our_med = percentile(our_rounds, 0.5);
    const double their_med = peers ? percentile(their_rounds, 0.5) : 0;
    row("whole process, median ms", "%.1f", our_med, their_med, "<= 0.5");
    {
        // The spread of the rounds' medians (and of their ratios): how far one round can be off.
        auto range = [](const std::vector<double>& v, const char* form) {
            if (v.empty()) return std::string("-");
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            char a[24], b[24];
            std::snprintf(a, sizeof a, form, *lo);
            std::snprintf(b, sizeof b, form, *hi);
            return std::string(a) + "-" + b;
        };
        char name[40];
        std::snprintf(name, sizeof name, "  range over %d round%s", rounds, rounds == 1 ? "" : "s");
        std::printf("%-34s %12s %12s %8s\n", name, range(our_rounds, "%.1f").c_str(),
                    range(their_rounds, "%.1f").c_str(), range(ratios, "%.2f").c_str());
    }
    std::printf("%-34s %12.1f %12s %8s\n", "  of which any command's start-up",
                percentile(floor_ms, 0.5), "-", "-");
    std::printf("%-34s %12.1f %12s %8s\n", "  search beyond the start-up",
                our_med - percentile(floor_ms, 0.5), "-", "-");
    row("whole process, p95 ms", "%.1f", percentile(our_proc_ms, 0.95),
        peers ? percentile(their_proc_ms, 0.95) : 0, "");

    // ---- agreement of the full result sets ----
    std::printf("\nresult agreement (full sets; single words and senders):\n");
    std::size_t same = 0, compared = 0;
    for (const Query& q : queries) {
        if (!q.compare_sets || !peers) continue;
        const auto a = our_set(q, loaded);
        const auto b = notmuch_set(q, nm_env);
        std::size_t both = 0;
        for (const auto& id : a) both += b.count(id);
        const std::size_t either = a.size() + b.size() - both;
        ++compared;
        if (a == b) ++same;
        if (a != b)
            std::printf("  %-16s %-28s ours %6zu notmuch %6zu common %6zu (%.1f%%)\n",
                        q.kind.c_str(), q.notmuch.c_str(), a.size(), b.size(), both,
                        either ? 100.0 * both / either : 100.0);
    }
    std::printf("  %zu of %zu queries return the same set\n", same, compared);

    core::runtime::shutdown();
    if (!keep) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    if (smoke) wf::bench::smoke_reached_end("search_bench");
    return 0;
}
