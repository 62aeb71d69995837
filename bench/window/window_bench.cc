// The keys of the real window, each from its input (XTest) to the end of the first frame that
// painted what it asked for, at 3,000 and at 100,000 stored messages, each figure beside its goal:
//   click     a row clicked to its message's body painted in the reader      goal 50 ms median,
//   j, k      the next or the previous message's body painted                  100 ms p95
//   Delete, e, #   the open message deleted, archived or deleted: the next      goal 80 ms median
//             message's body painted in its place
//   search    a key in the search box to its painted results                   goal 100 ms
//             (paused: one keystroke after a pause; typing: at 8 keys a second, from the last key)
// Beside each row: where its time went, as medians (from the input to the page's event, from the
// event to the reader's new article in the page, from there to the body in place: the mail frame
// loaded, and from there to the end of the frame that painted it) and the back end's share (the
// reading command's call to its answer, the search command's for the search rows).
//
// Each size runs in a child process of its own (the back end starts once per process): the house
// corpus (threads, newsletters, HTML, attachments, non-ASCII) put on the test Dovecot, the account
// synced once by the program (its folders, the newest 2,000 headers, the first bodies), the rest
// of the messages stored as a complete offline copy would have them (their header rows, with the
// newest few hundred and one in twenty of the rest with their bodies, parsed by the program's own
// parser under the UIDs Dovecot gave them), the index rebuilt, then the window on it, its engine
// running (the changes go to Dovecot) with no sync at start and none due.
//
//   tests/e2e/e2e_session.sh build/bin/window_bench [--counts 3000,100000] [--rounds R]
//                                                   [--corpus DIR] [--smoke]
//
// --rounds repeats the list of inputs (3 unless told); --corpus keeps each size's generated
// Maildir in DIR/<count> (made on the first run, copied in on later ones: generating 100,000
// messages takes minutes); --smoke runs 300 messages, one round of a few of each. Needs a display
// and D-Bus (e2e_session.sh gives private ones) and root for the test Dovecot the window fixture
// starts; run from the release build.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "mime/message.h"
#include "platform/shell/shell_rules.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/smoke.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr double kBodyGoalMs = 50;      // median; the p95's goal is twice it
constexpr double kBodyP95GoalMs = 100;  // click, j and k
constexpr double kNextGoalMs = 80;      // Delete, e and # (median)
constexpr double kSearchGoalMs = 100;
constexpr const char* kName = "window_bench";
// The newest messages stored with their bodies (those the keys open), beyond one in twenty.
constexpr int kNewestWithBodies = 400;

struct Options {
    bool smoke = false;
    std::vector<int> counts = {3000, 100000};
    int rounds = 3;
    std::string corpus;   // where generated Maildirs are kept between runs
    int child_count = 0;  // set in a child: the size it measures
};
Options g_options;

double wall_ms() {
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(v.size(), std::max<std::size_t>(i, 1)) - 1];
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Maildir's flags in a file's name ("…:2,FS").
wf::EmailFlags maildir_flags(const std::string& name) {
    wf::EmailFlags f;
    const auto at = name.find(":2,");
    if (at == std::string::npos) return f;
    const std::string letters = name.substr(at + 3);
    f.seen = letters.find('S') != std::string::npos;
    f.starred = letters.find('F') != std::string::npos;
    f.answered = letters.find('R') != std::string::npos;
    return f;
}

// ----- the page's side of the measurement

// Installed once. It sees each mail frame the reader puts in the page as it comes (a mutation
// observer runs before the frame can load) and notes its load; __armBody resolves, once the
// reader shows a message other than `before` (or exactly `want`) with its body in place (a text
// body, a loaded frame, or a message without a body), with the wall-clock time (ms since the
// epoch) at the end of the first frame that painted it: a task posted from that frame's animation
// callback runs once its style, layout and paint are done. Beside it: when the page saw the last
// key or click, and when the reader's article for the message came into the page.
constexpr const char* kProbe = R"JS(
if (!window.__keys) {
  const loaded = new WeakMap();
  const hooked = new WeakSet();
  const hook = (f) => {
    if (hooked.has(f)) return;
    hooked.add(f);
    f.addEventListener('load', () => loaded.set(f, f.getAttribute('srcdoc')));
  };
  const state = { input: 0, articles: new Map() };
  const look = () => {
    for (const f of document.querySelectorAll('iframe.mail-frame')) hook(f);
    const a = document.querySelector('main.reader article[data-email-id]');
    if (a && !state.articles.has(a.dataset.emailId)) state.articles.set(a.dataset.emailId, performance.now());
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-email-id', 'srcdoc'] });
  for (const type of ['keydown', 'mousedown'])
    window.addEventListener(type, () => { state.input = performance.now(); }, true);
  const shown = () => {
    const a = document.querySelector('main.reader article[data-email-id]');
    if (!a || a.querySelector('[aria-busy="true"]')) return null;
    const f = a.querySelector('iframe.mail-frame');
    if (f && loaded.get(f) !== f.getAttribute('srcdoc')) return null;
    return a.dataset.emailId;
  };
  window.__keys = {
    shown,
    arm(want, before) {
      state.input = 0;
      state.articles.clear();
      return new Promise((resolve) => {
        const give_up = setTimeout(() => resolve(null), 15000);
        const tick = () => {
          const id = shown();
          if (!id || id === before || (want && id !== want)) { requestAnimationFrame(tick); return; }
          const ready = performance.now();
          const after = new MessageChannel();
          after.port1.onmessage = () => {
            clearTimeout(give_up);
            const o = performance.timeOrigin;
            const article = state.articles.get(id);
            resolve({ id, painted: o + performance.now(), input: state.input ? o + state.input : 0,
                      article: article ? o + article : 0, ready: o + ready });
          };
          after.port2.postMessage(0);
        };
        requestAnimationFrame(tick);
      });
    },
  };
}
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

// One input's figures (ms); -1 where the page did not say.
struct Sample {
    double total = -1;     // input to painted
    double to_page = -1;   // input to the page's event
    double to_reader = -1; // the page's event to the reader's article
    double to_body = -1;   // the article to the body in place
    double to_paint = -1;  // the body in place to the end of its frame
    double back_end = -1;  // the reading command's call to its answer
};

struct Row {
    std::string name;
    double goal_median = 0;
    double goal_p95 = 0;  // 0: none
    std::vector<Sample> samples;
};

double parse_field(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return 0;
    return std::atof(json.c_str() + at + key.size() + 3);
}

std::string parse_id(const std::string& json) {
    const auto at = json.find("\"id\":\"");
    if (at == std::string::npos) return {};
    const auto end = json.find('"', at + 6);
    return json.substr(at + 6, end - at - 6);
}

class WindowBench : public wf::e2e::E2eTest {
  protected:
    // The corpus into Dovecot's INBOX: generated, or copied from where an earlier run kept it.
    void put_corpus(int count) {
        const fs::path maildir = dovecot().dir() / "home" / kUser / "Maildir";
        if (g_options.corpus.empty()) {
            ASSERT_NO_FATAL_FAILURE(generate_inbox(count));
            return;
        }
        const fs::path kept = fs::path(g_options.corpus) / std::to_string(count);
        if (!fs::exists(kept / "cur")) {
            ASSERT_NO_FATAL_FAILURE(generate_inbox(count));
            fs::create_directories(kept);
            for (const char* d : {"cur", "new", "tmp"})
                ASSERT_EQ(wf::testing::run_process(
                              {"cp", "-a", (maildir / d).string(), kept.string()})
                              .status,
                          0);
            return;
        }
        fs::create_directories(maildir);
        for (const char* d : {"cur", "new", "tmp"})
            ASSERT_EQ(
                wf::testing::run_process({"cp", "-a", (kept / d).string(), maildir.string()})
                    .status,
                0);
        ASSERT_EQ(wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()})
                      .status,
                  0);
    }

    // Dovecot's UID of each message file (its Maildir GUID is the file's base name).
    std::map<std::string, std::uint32_t> server_uids() {
        const auto r = dovecot().doveadm({"fetch", "-u", kUser, "uid guid", "mailbox", "INBOX", "all"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::uint32_t> out;
        std::istringstream lines(r.out);
        std::uint32_t uid = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("uid: ", 0) == 0) uid = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
            else if (line.rfind("guid: ", 0) == 0) out[line.substr(6)] = uid;
        }
        return out;
    }

    void fill_store(int count) {
        const auto started = steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(put_corpus(count));
        const double corpus_ms = duration<double, std::milli>(steady_clock::now() - started).count();
        const std::string account = add_account();
        // The engine runs in the window, but no sync comes while the keys are timed: none at the
        // start, the next one a day away.
        change_settings([](wf::AppSettings& s) {
            s.sync_on_startup = false;
            s.sync_interval_minutes = 1440;
        });
        const auto synced = steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(sync_account(account, 900s));
        const double sync_ms = duration<double, std::milli>(steady_clock::now() - synced).count();

        const auto stored_at = steady_clock::now();
        auto db = wf::storage::open_database(database()).value();
        const auto inbox_id = folder_id("INBOX");
        ASSERT_TRUE(inbox_id);
        const wf::Uuid folder = wf::Uuid::parse(*inbox_id).value();
        const wf::Uuid account_id = wf::Uuid::parse(account).value();
        const auto have = wf::storage::list_folder_uids(db, folder).value();
        const std::set<std::uint32_t> stored(have.begin(), have.end());
        const auto uids = server_uids();
        ASSERT_EQ(uids.size(), static_cast<std::size_t>(count));

        // Every message's header row first, to find the newest.
        struct Message {
            fs::path file;
            std::uint32_t uid;
            wf::Email email;
        };
        std::vector<Message> messages;
        const fs::path maildir = dovecot().dir() / "home" / kUser / "Maildir" / "cur";
        for (const auto& entry : fs::directory_iterator(maildir)) {
            const std::string name = entry.path().filename().string();
            const auto uid = uids.find(name.substr(0, name.find(':')));
            ASSERT_NE(uid, uids.end()) << name;
            const std::string raw = read_file(entry.path());
            const auto blank = raw.find("\r\n\r\n");
            auto header = wf::mime::parse_header_block(
                std::string_view(raw).substr(0, blank == std::string::npos ? raw.size() : blank + 4),
                account_id, folder, std::nullopt);
            ASSERT_TRUE(header) << name;
            header->flags = maildir_flags(name);
            header->size = raw.size();
            header->imap_uid = uid->second;
            messages.push_back({entry.path(), uid->second, std::move(header).value()});
        }
        std::sort(messages.begin(), messages.end(),
                  [](const Message& a, const Message& b) { return a.email.date > b.email.date; });
        int bodies = 0, inserted = 0;
        auto tx = wf::storage::Transaction::begin(db, wf::storage::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            Message& m = messages[i];
            const bool with_body = i < kNewestWithBodies || i % 20 == 0;
            if (stored.count(m.uid)) {
                if (!with_body) continue;
                auto row = wf::storage::get_email_by_uid(db, folder, m.uid).value();
                if (!row || row->body_fetched) continue;
                auto full = wf::mime::parse_raw_message_undated(read_file(m.file), account_id, folder);
                ASSERT_TRUE(full);
                ASSERT_TRUE(wf::storage::update_email_body(db, row->id, full->body_text,
                                                           full->body_html, full->attachments));
                ++bodies;
                continue;
            }
            wf::Email e = std::move(m.email);
            if (with_body) {
                auto full = wf::mime::parse_raw_message_undated(read_file(m.file), account_id, folder);
                ASSERT_TRUE(full);
                full->flags = e.flags;
                full->size = e.size;
                full->imap_uid = e.imap_uid;
                e = std::move(full).value();
                e.body_fetched = true;
                ++bodies;
            }
            e.id = wf::Uuid::random_v4();
            auto r = wf::storage::insert_synced_email(db, e);
            ASSERT_TRUE(r) << wf::storage::format_storage_error(r.error());
            inserted += *r ? 1 : 0;
        }
        ASSERT_TRUE(tx->commit());
        const double stored_ms = duration<double, std::milli>(steady_clock::now() - stored_at).count();
        const auto rebuilt = steady_clock::now();
        const auto answer = invoke("reindex_search", "{}", 1800s);
        ASSERT_TRUE(answer.ok) << answer.body;
        std::printf(
            "store %d messages on the server (%.0f ms), the first sync took %zu of them (%.0f "
            "ms), %d more stored as the copy has them and %d bodies added (%.0f ms), indexed in "
            "%.0f ms\n",
            count, corpus_ms, stored.size(), sync_ms, inserted, bodies, stored_ms,
            duration<double, std::milli>(steady_clock::now() - rebuilt).count());
        std::fflush(stdout);
    }

    static wf::e2e::Locator listed(const std::string& id) {
        return wf::e2e::css("[role=listbox] [data-email-id=\"" + id + "\"]");
    }
    // The stored id of the row at this list position (aria-posinset) and of the open message.
    std::string row_at(int position) {
        const std::string r =
            js("const o = document.querySelector('[role=listbox] [role=option][aria-posinset=\"" +
               std::to_string(position) + "\"]'); return o ? o.dataset.emailId ?? '' : '';");
        return r.size() >= 2 ? r.substr(1, r.size() - 2) : "";
    }
    // The id of the n-th (modulo their number) of the rows wholly in view, by position.
    std::string visible_row(int n) {
        const std::string r = js(
            "const box = document.querySelector('.message-list .scroller').getBoundingClientRect();"
            " const rows = [...document.querySelectorAll('[role=listbox] [role=option][data-email-id]')]"
            "   .filter((o) => { const r = o.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; })"
            "   .sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'));"
            " return rows.length ? rows[" + std::to_string(n) + " % rows.length].dataset.emailId : '';");
        return r.size() >= 2 ? r.substr(1, r.size() - 2) : "";
    }
    int position_of(const std::string& id) {
        const std::string r = js("const o = document.querySelector('[role=listbox] [data-email-id=\"" + id +
                                 "\"]'); return o ? Number(o.getAttribute('aria-posinset')) : -1;");
        return std::atoi(r.c_str());
    }
    std::string open_id() {
        const std::string r = js("return window.__keys.shown() ?? '';");
        return r.size() >= 2 ? r.substr(1, r.size() - 2) : "";
    }

    // The reading command's last call for this message (get_email or fetch_email_body), from its
    // start to its answer (ms); -1 when none was made after `since`.
    double read_ms(double since, double* called = nullptr, double* answered = nullptr) {
        const auto calls = timed_calls();
        const auto answers = answer_times();
        for (std::size_t i = calls.size(); i-- > 0;) {
            if (calls[i].second < since) break;
            if (calls[i].first == "get_email" || calls[i].first == "fetch_email_body") {
                if (called) *called = calls[i].second;
                if (answered && i < answers.size()) *answered = answers[i];
                return i < answers.size() && answers[i] >= 0 ? answers[i] - calls[i].second : -1;
            }
        }
        return -1;
    }

    // Arms the probe for `want` (or any message but the open one), runs the input, and measures.
    Sample measure(const std::string& want, const std::function<void()>& input) {
        const std::string before = open_id();
        js("window.__armed = window.__keys.arm(" + wf::platform::shell::js_string_literal(want) + " || null, " +
           wf::platform::shell::js_string_literal(before) + " || null); return true;");
        const double asked = wall_ms();
        input();
        const std::string r = js("return await window.__armed;");
        Sample s;
        if (r.empty() || r == "null") return s;
        const double pressed = last_input_ms() > asked ? last_input_ms() : asked;
        const double painted = parse_field(r, "painted"), page = parse_field(r, "input");
        const double article = parse_field(r, "article"), ready = parse_field(r, "ready");
        s.total = painted - pressed;
        if (page > 0) s.to_page = page - pressed;
        if (page > 0 && article > 0) s.to_reader = article - page;
        if (article > 0) s.to_body = ready - article;
        s.to_paint = painted - ready;
        double called = 0, answered = 0;
        s.back_end = read_ms(pressed, &called, &answered);
        if (std::getenv("WF_BENCH_TRACE") && called > 0) {
            std::string seq;
            const auto calls = timed_calls();
            for (const auto& [c, at] : calls)
                if (at >= pressed) seq += " " + c + "@" + std::to_string(static_cast<int>(at - pressed));
            std::printf("trace: page %.1f, call %.1f, answer %.1f, article %.1f, ready %.1f, painted %.1f;%s\n",
                        page - pressed, called - pressed, answered - pressed, article - pressed,
                        ready - pressed, painted - pressed, seq.c_str());
        }
        if (!want.empty() && parse_id(r) != want) s.total = -1;
        return s;
    }

    // ----- the search box (the words typed as a person types them)

    bool wait_results(const std::string& words, milliseconds limit = 60s) {
        return wait_for("document.querySelector('.message-list')?.dataset.resultsFor === " +
                            wf::platform::shell::js_string_literal(words),
                        limit);
    }
    double last_search_ms() {
        const auto calls = timed_calls();
        const auto answers = answer_times();
        for (std::size_t i = calls.size(); i-- > 0;)
            if (calls[i].first == "search_emails")
                return i < answers.size() && answers[i] >= 0 ? answers[i] - calls[i].second : -1;
        return -1;
    }
    // All but the last key, and once their results are painted, the last key.
    Sample paused_keystroke(const std::string& words) {
        press({XK_Control_L, XK_a});
        press({XK_BackSpace});
        type(words.substr(0, words.size() - 1));
        if (!wait_results(words.substr(0, words.size() - 1))) return {};
        idle(150ms);
        js("window.__armedSearch = window.__searchPainted(" +
           wf::platform::shell::js_string_literal(words) + "); return true;");
        type(words.substr(words.size() - 1));
        const double pressed = last_input_ms();
        const std::string painted = js("return await window.__armedSearch;");
        Sample s;
        if (painted.empty()) return s;
        s.total = std::atof(painted.c_str()) - pressed;
        s.back_end = last_search_ms();
        return s;
    }
    // The words key by key at 8 keys a second, from the last key to their painted results.
    Sample typing(const std::string& words) {
        press({XK_Control_L, XK_a});
        press({XK_BackSpace});
        idle(300ms);
        js("window.__armedSearch = window.__searchPainted(" +
           wf::platform::shell::js_string_literal(words) + "); return true;");
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) idle(125ms);
            type(words.substr(i, 1));
        }
        const double pressed = last_input_ms();
        const std::string painted = js("return await window.__armedSearch;");
        Sample s;
        if (!painted.empty()) s.total = std::atof(painted.c_str()) - pressed;
        return s;
    }
};

void print_row(int count, const Row& row) {
    std::vector<double> total, page, reader, body, paint, back;
    for (const Sample& s : row.samples) {
        total.push_back(s.total);
        if (s.to_page >= 0) page.push_back(s.to_page);
        if (s.to_reader >= 0) reader.push_back(s.to_reader);
        if (s.to_body >= 0) body.push_back(s.to_body);
        if (s.to_paint >= 0) paint.push_back(s.to_paint);
        if (s.back_end >= 0) back.push_back(s.back_end);
    }
    const double p50 = percentile(total, 0.5), p95 = percentile(total, 0.95);
    std::printf("result %d %-14s median %6.1f p95 %6.1f beside the goal %.0f", count,
                row.name.c_str(), p50, p95, row.goal_median);
    if (row.goal_p95 > 0) std::printf("/%.0f", row.goal_p95);
    std::printf(": median %.2f", p50 / row.goal_median);
    if (row.goal_p95 > 0) std::printf(", p95 %.2f", p95 / row.goal_p95);
    std::printf(" of it, %zu samples\n", total.size());
    auto m = [](const std::vector<double>& v) { return v.empty() ? -1.0 : percentile(v, 0.5); };
    std::printf(
        "share  %d %-14s to the page %.1f, to the reader %.1f, to the body %.1f, to its paint "
        "%.1f; back end %.1f (medians)\n",
        count, row.name.c_str(), m(page), m(reader), m(body), m(paint), m(back));
}

TEST_F(WindowBench, KeysToWhatTheyShow) {
    const int count = g_options.child_count;
    ASSERT_NO_FATAL_FAILURE(fill_store(count));
    start_window();
    ASSERT_TRUE(resize({1400, 900}));
    ASSERT_TRUE(wait_for(folder("INBOX"), 60s));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for("document.querySelector('[role=listbox] [role=option] .from')", 60s));
    ASSERT_EQ(js(kProbe), "true");
    focus_window();
    idle(1s);

    const int rounds = g_options.smoke ? 1 : g_options.rounds;
    const int per = g_options.smoke ? 2 : 10;  // clicks, j and k per round
    const int removals = g_options.smoke ? 1 : 5;  // each of Delete, e and # per round
    Row clicked{"click", kBodyGoalMs, kBodyP95GoalMs, {}}, next{"j", kBodyGoalMs, kBodyP95GoalMs, {}},
        previous{"k", kBodyGoalMs, kBodyP95GoalMs, {}}, del{"Delete", kNextGoalMs, 0, {}},
        archive{"e", kNextGoalMs, 0, {}}, hash{"#", kNextGoalMs, 0, {}};
    // A reader who glances at each message: the keys come this far apart.
    const auto pause = 400ms;
    auto record = [&](Row& row, const Sample& s) {
        ASSERT_GE(s.total, 0) << row.name << ": the message never showed";
        row.samples.push_back(s);
        std::printf("sample %d %s %.1f ms (page %.1f, reader %.1f, body %.1f, paint %.1f; back end %.1f)\n",
                    count, row.name.c_str(), s.total, s.to_page, s.to_reader, s.to_body,
                    s.to_paint, s.back_end);
        idle(pause);
    };
    for (int round = 0; round < rounds; ++round) {
        // Rows clicked down the first screen, each another than the one open.
        for (int i = 0; i < per; ++i) {
            const std::string id = visible_row(i * 3);
            ASSERT_FALSE(id.empty());
            if (id == open_id()) continue;
            ASSERT_NO_FATAL_FAILURE(record(clicked, measure(id, [&] { mouse_click(listed(id)); })));
        }
        // The keys go to the list.
        ASSERT_TRUE(click(wf::e2e::css("[role=listbox]")));
        for (int i = 0; i < per; ++i) {
            const std::string want = row_at(position_of(open_id()) + 1);
            ASSERT_NO_FATAL_FAILURE(record(next, measure(want, [&] { press({XK_j}); })));
        }
        for (int i = 0; i < per; ++i) {
            const std::string want = row_at(position_of(open_id()) - 1);
            if (want.empty()) break;
            ASSERT_NO_FATAL_FAILURE(record(previous, measure(want, [&] { press({XK_k}); })));
        }
        for (int i = 0; i < removals; ++i) {
            for (Row* row : {&del, &archive, &hash}) {
                const std::string want = row_at(position_of(open_id()) + 1);
                ASSERT_NO_FATAL_FAILURE(record(*row, measure(want, [&] {
                    if (row == &del) press({XK_Delete});
                    else if (row == &archive) press({XK_e});
                    else type("#");
                })));
            }
        }
    }
    screenshot("window-bench-keys-" + std::to_string(count));
    // The keys' rows now: a search that fails below leaves them said.
    std::fflush(stdout);
    for (const Row* row : {&clicked, &next, &previous, &del, &archive, &hash}) print_row(count, *row);
    std::fflush(stdout);

    // The search box, as the search rows of this benchmark have always been timed.
    const auto box = wf::e2e::role("searchbox", "Search mail");
    ASSERT_TRUE(pointer_click(box));
    ASSERT_TRUE(eventually([&] { return focused(box); }, 5s));
    std::vector<std::string> searches = {
        "yara kowalski",        "from:kowalski subject:budget", "budget report", "invoice",
        "meeting draft",        "to:anna.nowak@example.org",    "patches",       "is:unread weekly",
        "\"quarterly report\"", "after:2026-01-01 release"};
    if (g_options.smoke) searches.resize(3);
    Row paused{"search paused", kSearchGoalMs, 0, {}}, typed{"search typing", kSearchGoalMs, 0, {}};
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& words : searches) {
            const Sample p = paused_keystroke(words);
            ASSERT_GE(p.total, 0) << "no results painted for " << words;
            paused.samples.push_back(p);
            const Sample t = typing(words);
            ASSERT_GE(t.total, 0) << "no results painted for " << words << " typed";
            typed.samples.push_back(t);
            std::printf("sample %d \"%s\": paused %.1f ms (back end %.1f ms), typing %.1f ms\n",
                        count, words.c_str(), p.total, p.back_end, t.total);
        }
    }
    screenshot("window-bench-search-" + std::to_string(count));
    std::fflush(stdout);
    for (const Row* row : {&paused, &typed}) print_row(count, *row);
    std::fflush(stdout);
    end_window();
}

std::vector<int> read_counts(const char* text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string n; std::getline(in, n, ',');)
        if (!n.empty()) out.push_back(std::atoi(n.c_str()));
    return out;
}

// The child's "store", "result" and "share" lines, in the order printed.
std::vector<std::string> summary_lines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("result ", 0) == 0 || line.rfind("share ", 0) == 0 ||
            line.rfind("store ", 0) == 0)
            out.push_back(line);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    g_options.smoke = wf::bench::smoke_requested(argc, argv);
    if (g_options.smoke) g_options.counts = {300};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--counts") == 0) g_options.counts = read_counts(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) g_options.rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--corpus") == 0) g_options.corpus = argv[i + 1];
        if (std::strcmp(argv[i], "--child") == 0) g_options.child_count = std::atoi(argv[i + 1]);
    }
    if (g_options.child_count > 0) {
        int gtest_argc = 1;
        ::testing::InitGoogleTest(&gtest_argc, argv);
        return RUN_ALL_TESTS();
    }

    std::printf(
        "%s: input in the window to what it shows painted; goals: click, j, k to the body %.0f "
        "ms median and %.0f ms p95, Delete, e, # to the next message %.0f ms median, a search "
        "key to its results %.0f ms%s\n",
        kName, kBodyGoalMs, kBodyP95GoalMs, kNextGoalMs, kSearchGoalMs,
        g_options.smoke ? " (smoke run: the figures mean nothing)" : "");
    std::fflush(stdout);
    bool ok = true;
    std::vector<std::string> summary;
    for (const int count : g_options.counts) {
        std::vector<std::string> args = {"/proc/self/exe", "--child", std::to_string(count),
                                         "--rounds", std::to_string(g_options.rounds)};
        if (!g_options.corpus.empty()) args.insert(args.end(), {"--corpus", g_options.corpus});
        if (g_options.smoke) args.push_back("--smoke");
        const wf::bench::ChildRun run = wf::bench::run_child(args, seconds(3600));
        std::fputs(run.output.c_str(), stdout);
        // A run that failed part way has its rows up to there in the summary too.
        for (const std::string& line : summary_lines(run.output)) summary.push_back(line);
        if (run.status != 0) {
            std::fprintf(stderr, "%s: the run at %d messages failed (status %d%s)\n", kName, count,
                         run.status, run.timed_out ? ", timed out" : "");
            ok = false;
        }
    }
    std::printf("\n%s summary (ms, each beside its goal):\n", kName);
    for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
    if (!ok) return 1;
    if (g_options.smoke) wf::bench::smoke_reached_end(kName);
    return 0;
}
