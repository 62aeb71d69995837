// Search at typing speed in the real window: from a key pressed in the search box (XTest) to the
// end of the first frame that painted the results for the words it completed, at 3,000 and at
// 100,000 stored messages, each figure beside the goal of 100 ms.
//
// Each size runs in a child process of its own (the back end starts once per process): a store of
// generated messages (people who share first and last names, subjects and a few bodies of a
// Zipf-like vocabulary; one in twenty with its body, as a first sync leaves them) indexed by the
// program's own rebuild, then the window on it, with no sync. Two ways of typing are timed:
//   paused   the words but their last letter typed and their results painted, then the last
//            letter: one keystroke to its results;
//   typing   the whole words typed at 8 keys a second, from the last key to the results of the
//            whole words: what searches asked for on the way leave for the last one.
// Beside each: the back end's share (the search command's call to its answer) of the paused
// keystrokes.
//
//   tests/e2e/e2e_session.sh build/bin/search_window_bench [--counts 3000,100000] [--rounds R]
//                                                         [--smoke]
//
// --rounds repeats the list of searches (3 unless told); --smoke runs 300 messages, one round,
// a few searches. Needs a display and D-Bus (e2e_session.sh gives private ones) and root for the
// test Dovecot the window fixture starts; run from the release build.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "platform/shell/shell_rules.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/child_process.h"
#include "support/smoke.h"
#include "util/strings.h"

using namespace std::chrono;

namespace {

constexpr double kGoalMs = 100;
constexpr const char* kName = "search_window_bench";

struct Options {
    bool smoke = false;
    std::vector<int> counts = {3000, 100000};
    int rounds = 3;
    int child_count = 0;  // set in a child: the size it measures
};
Options g_options;

// ----- the generated store

const char* const kFirst[] = {"Anna",   "Ben",  "Chloé", "Dawid", "Émile", "Fatima",
                              "Günter", "Hiro", "Ines",  "Jonas", "Kasia", "Lars",
                              "Mei",    "Nuno", "Olga",  "Piotr", "Rosa",  "Sven",
                              "Tomás",  "Ulla", "Vera",  "Xu",    "Yara",  "Zoë"};
const char* const kLast[] = {"Nowak",  "Müller",  "Durand",  "Kowalski",  "Smith",
                             "García", "Rossi",   "Tanaka",  "Andersson", "Novák",
                             "Silva",  "Ivanova", "O'Brien", "Dubois",    "Schmidt"};
const char* const kWords[] = {
    "meeting",   "budget",   "report",   "draft",   "review",   "invoice",  "schedule",
    "quarterly", "release",  "server",   "backup",  "project",  "proposal", "contract",
    "holiday",   "lunch",    "deadline", "update",  "feedback", "design",   "launch",
    "migration", "database", "patch",    "patches", "patching", "weekly",   "notes"};

// A word of the vocabulary: the list's words often, made-up ones (syllables) by a Zipf-like rank.
class Vocabulary {
  public:
    Vocabulary() {
        std::mt19937 g(12345);
        const char* syllables[] = {"ka", "ri", "to", "me", "la", "su", "no", "vi", "da", "pe",
                                   "zo", "ra", "ne", "ti", "lo", "mu", "sa", "be", "go", "fi"};
        for (const char* w : kWords) words_.emplace_back(w);
        while (words_.size() < 20000) {
            std::string w;
            const int n = 2 + static_cast<int>(g() % 3);
            for (int i = 0; i < n; ++i) w += syllables[g() % 20];
            words_.push_back(w);
        }
        double acc = 0;
        for (std::size_t k = 0; k < words_.size(); ++k) {
            acc += 1.0 / std::pow(static_cast<double>(k + 1), 1.07);
            cumulative_.push_back(acc);
        }
    }
    std::string words(std::mt19937& g, int n) const {
        std::uniform_real_distribution<double> u(0, cumulative_.back());
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u(g));
            out += words_[static_cast<std::size_t>(at - cumulative_.begin())];
        }
        return out;
    }

  private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

wf::Address person(std::mt19937& g) {
    const std::string first = kFirst[g() % std::size(kFirst)];
    const std::string last = kLast[g() % std::size(kLast)];
    std::string local;
    for (char c : wf::lower_ascii(first + "." + last))
        if ((c >= 'a' && c <= 'z') || c == '.') local += c;
    return wf::Address{first + " " + last, local + "@example.org"};
}

// ----- the measurement

// Armed before a key is pressed: resolves with the wall-clock time (ms since the epoch) at the end
// of the first frame whose list shows the results for `words` (the list says whose results it
// shows as data-results-for): a task posted from that frame's animation callback runs once its
// style, layout and paint are done.
constexpr const char* kProbe = R"JS(
window.__searchPainted = (words) => new Promise((resolve) => {
  const tick = () => {
    const list = document.querySelector('.message-list');
    if (!list || list.dataset.resultsFor !== words) { requestAnimationFrame(tick); return; }
    const after = new MessageChannel();
    after.port1.onmessage = () => resolve(performance.timeOrigin + performance.now());
    after.port2.postMessage(0);
  };
  requestAnimationFrame(tick);
});
return true;)JS";

double wall_ms() {
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(v.size(), std::max<std::size_t>(i, 1)) - 1];
}

class SearchWindowBench : public wf::e2e::E2eTest {
  protected:
    // The generated messages, in one transaction, and the index rebuilt from them.
    void fill_store(int count) {
        const std::string account = add_account();
        auto db = wf::storage::open_database(database()).value();
        wf::Folder inbox;
        inbox.id = wf::Uuid::random_v4();
        inbox.account_id = wf::Uuid::parse(account).value();
        inbox.name = inbox.path = "INBOX";
        inbox.special = wf::SpecialFolder::Inbox;
        ASSERT_TRUE(wf::storage::upsert_folder(db, inbox));
        const Vocabulary vocabulary;
        std::mt19937 g(47);
        const auto started = steady_clock::now();
        auto tx = wf::storage::Transaction::begin(db, wf::storage::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        // Three years before a fixed day, one message every so many seconds.
        const std::int64_t last = 1797292800;  // 2026-12-15
        const std::int64_t span = 3LL * 365 * 86400;
        for (int i = 0; i < count; ++i) {
            wf::Email e;
            e.id = wf::Uuid::random_v4();
            e.account_id = inbox.account_id;
            e.folder_id = inbox.id;
            e.from = person(g);
            e.to = {person(g)};
            if (g() % 5 == 0) e.cc = {person(g)};
            e.subject = vocabulary.words(g, 2 + static_cast<int>(g() % 7));
            e.subject[0] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(e.subject[0])));
            e.date = wf::Instant{last - static_cast<std::int64_t>(g() % span), 0};
            e.flags.seen = g() % 10 < 7;
            e.imap_uid = static_cast<std::uint32_t>(i + 1);
            if (i % 20 == 0) {
                e.body_text = vocabulary.words(g, 40 + static_cast<int>(g() % 120));
                e.body_fetched = true;
            }
            auto r = wf::storage::insert_synced_email(db, e);
            ASSERT_TRUE(r) << wf::storage::format_storage_error(r.error());
        }
        ASSERT_TRUE(tx->commit());
        const double stored_ms =
            duration<double, std::milli>(steady_clock::now() - started).count();
        const auto rebuilt = steady_clock::now();
        const auto answer = invoke("reindex_search", "{}", 1800s);
        ASSERT_TRUE(answer.ok) << answer.body;
        std::printf("store %d messages stored in %.0f ms, indexed in %.0f ms\n", count, stored_ms,
                    duration<double, std::milli>(steady_clock::now() - rebuilt).count());
    }

    bool wait_results(const std::string& words, milliseconds limit = 60s) {
        return wait_for("document.querySelector('.message-list')?.dataset.resultsFor === " +
                            wf::platform::shell::js_string_literal(words),
                        limit);
    }

    // The search command's last call, from its start to its answer (ms).
    double last_search_ms() {
        const auto calls = timed_calls();
        const auto answers = answer_times();
        for (std::size_t i = calls.size(); i-- > 0;)
            if (calls[i].first == "search_emails")
                return i < answers.size() && answers[i] >= 0 ? answers[i] - calls[i].second : -1;
        return -1;
    }

    // Types `words` fresh into the focused box: all but the last key, and once their results are
    // painted, the last key, timed to the painted results of the whole words.
    double paused_keystroke(const std::string& words) {
        press({XK_Control_L, XK_a});
        press({XK_BackSpace});
        type(words.substr(0, words.size() - 1));
        if (!wait_results(words.substr(0, words.size() - 1))) return -1;
        idle(150ms);
        js("window.__armed = window.__searchPainted(" +
           wf::platform::shell::js_string_literal(words) + "); return true;");
        const double pressed = wall_ms();
        type(words.substr(words.size() - 1));
        const std::string painted = js("return await window.__armed;");
        return painted.empty() ? -1 : std::atof(painted.c_str()) - pressed;
    }

    // The words typed key by key at 8 keys a second, from the last key to their painted results.
    double typing(const std::string& words) {
        press({XK_Control_L, XK_a});
        press({XK_BackSpace});
        idle(300ms);
        js("window.__armed = window.__searchPainted(" +
           wf::platform::shell::js_string_literal(words) + "); return true;");
        double pressed = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) idle(125ms);
            pressed = wall_ms();
            type(words.substr(i, 1));
        }
        const std::string painted = js("return await window.__armed;");
        return painted.empty() ? -1 : std::atof(painted.c_str()) - pressed;
    }
};

TEST_F(SearchWindowBench, KeystrokeToPaintedResults) {
    const int count = g_options.child_count;
    ASSERT_NO_FATAL_FAILURE(fill_store(count));
    WindowOptions options;
    options.background = false;  // no sync: the store is what was generated
    start_window(options);
    ASSERT_TRUE(resize({1400, 900}));
    ASSERT_TRUE(wait_for(folder("INBOX"), 60s));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for("document.querySelector('[role=listbox] [role=option] .from')", 60s));
    ASSERT_EQ(js(kProbe), "true");
    focus_window();
    const auto box = wf::e2e::role("searchbox", "Search mail");
    ASSERT_TRUE(pointer_click(box));
    ASSERT_TRUE(eventually([&] { return focused(box); }, 5s));

    std::vector<std::string> searches = {
        "yara kowalski",        "from:kowalski subject:budget", "budget report", "invoice",
        "meeting draft",        "to:anna.nowak@example.org",    "patches",       "is:unread weekly",
        "\"quarterly report\"", "after:2026-01-01 release"};
    if (g_options.smoke) searches.resize(3);
    const int rounds = g_options.smoke ? 1 : g_options.rounds;
    std::vector<double> paused, backend, typed;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& words : searches) {
            const double ms = paused_keystroke(words);
            ASSERT_GE(ms, 0) << "no results painted for " << words;
            const double server = last_search_ms();
            paused.push_back(ms);
            if (server >= 0) backend.push_back(server);
            const double t = typing(words);
            ASSERT_GE(t, 0) << "no results painted for " << words << " typed";
            typed.push_back(t);
            std::printf("sample %d \"%s\": paused %.1f ms (back end %.1f ms), typing %.1f ms\n",
                        count, words.c_str(), ms, server, t);
        }
    }
    std::fflush(stdout);
    auto line = [&](const char* what, const std::vector<double>& v) {
        const double p50 = percentile(v, 0.5), p95 = percentile(v, 0.95);
        std::printf(
            "result %d %s median %.1f p95 %.1f beside the goal %.0f: median %.2f, p95 "
            "%.2f of it, %zu samples\n",
            count, what, p50, p95, kGoalMs, p50 / kGoalMs, p95 / kGoalMs, v.size());
    };
    line("paused", paused);
    line("typing", typed);
    std::printf(
        "result %d of the paused keystrokes the back end's search took median %.1f p95 "
        "%.1f\n",
        count, percentile(backend, 0.5), percentile(backend, 0.95));
    std::fflush(stdout);
    screenshot("search-window-bench-" + std::to_string(count));
    end_window();
}

std::vector<int> read_counts(const char* text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string n; std::getline(in, n, ',');)
        if (!n.empty()) out.push_back(std::atoi(n.c_str()));
    return out;
}

// The child's "result" lines, in the order printed.
std::vector<std::string> result_lines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("result ", 0) == 0 || line.rfind("store ", 0) == 0) out.push_back(line);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    g_options.smoke = wf::bench::smoke_requested(argc, argv);
    if (g_options.smoke) g_options.counts = {300};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--counts") == 0) g_options.counts = read_counts(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) g_options.rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--child") == 0) g_options.child_count = std::atoi(argv[i + 1]);
    }
    if (g_options.child_count > 0) {
        int gtest_argc = 1;
        ::testing::InitGoogleTest(&gtest_argc, argv);
        return RUN_ALL_TESTS();
    }

    std::printf("%s: keystroke in the search box to its results painted, goal %.0f ms%s\n", kName,
                kGoalMs, g_options.smoke ? " (smoke run: the figures mean nothing)" : "");
    std::fflush(stdout);
    bool ok = true;
    std::vector<std::string> summary;
    for (const int count : g_options.counts) {
        std::vector<std::string> args = {"/proc/self/exe", "--child", std::to_string(count),
                                         "--rounds", std::to_string(g_options.rounds)};
        if (g_options.smoke) args.push_back("--smoke");
        const wf::bench::ChildRun run = wf::bench::run_child(args, seconds(3600));
        std::fputs(run.output.c_str(), stdout);
        if (run.status != 0) {
            std::fprintf(stderr, "%s: the run at %d messages failed (status %d%s)\n", kName, count,
                         run.status, run.timed_out ? ", timed out" : "");
            ok = false;
            continue;
        }
        for (const std::string& line : result_lines(run.output)) summary.push_back(line);
    }
    std::printf("\n%s summary (ms; the goal is %.0f ms from key to painted results):\n", kName,
                kGoalMs);
    for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
    if (!ok) return 1;
    if (g_options.smoke) wf::bench::smoke_reached_end(kName);
    return 0;
}
