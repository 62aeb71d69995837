// A 100,000-message account on a private Dovecot, each figure beside a peer doing the same work
// on the same corpus in the same run:
//   copy   every header and every body into the store (the engine's header and body steps,
//          window after window on one session), beside mbsync pulling the folder into a Maildir;
//   sync   the same copy with every header row and every body handed to the search index as the
//          folder passes do, until the index has committed, beside mbsync followed by notmuch new;
//   index  the index rebuilt from the store, beside notmuch new on mbsync's Maildir;
// each in a child process of its own (scale_engine_child: the engine without the window's
// libraries), so its peak resident memory (goal <= 150 MB, the sync's <= 120 MB; the copy's <= 1.5
// times mbsync's) is its own; the times against their peers: the copy <= 0.4 times mbsync's, the
// sync <= 0.25 times mbsync's plus notmuch new's, the rebuild <= 0.25 times notmuch new's;
// then the sizes of the store and the index beside the Maildir and notmuch's database, and the
// start-up of the real shell on the synced data: from the process's start to the end of the first
// frame that painted the message list's rows (goal < 0.5 s warm, and at most 1.2 times the floor's
// warm median; the first start is reported apart), beside the floor of a bare web view window
// painting static rows started the same way, and the show of a resident process's hidden window
// to its first painted frame; the app's first render after the rows (goal <= 50 ms) and the
// engine's first IMAP command after them (goal <= 1.5 s; a relay on 127.0.0.1 in front of the
// server notes its first bytes), beside the engine's start as it was (its latest start, 15 s
// after the page is ready) and Geary's and Thunderbird's first IMAP command after their launch on
// the same relay, each started in turn with ours (where they are installed: apt-get install -y
// geary thunderbird; their profiles, and Geary's password in the session's keyring, are made
// here).
//
//   tests/platform/with_display.sh build/bin/scale_bench [--count N] [--starts S] [--chunk C]
//                                                        [--corpus DIR] [--keep DIR]
//                                                        [--only copy,sync,index,start]
//                                                        [--no-peers] [--trace] [--smoke]
//
// --corpus keeps the generated Maildir in DIR (made on the first run with --count messages,
// copied in as it is on later ones: generating 100,000 messages takes minutes). --starts counts the
// starts of the shell (the first is reported apart, the rest as warm). --keep works in DIR and
// leaves it there: a later run with the same DIR whose --only leaves out the copy and the sync
// measures the rebuild and the start-up on the data kept (no server, no peers), which makes quick
// rounds of either. --only runs those steps alone (each with its peer); --no-peers leaves mbsync
// and notmuch out; --trace lists the last start's command calls; --smoke runs every step on 200
// messages with two starts, beside the peers where they are installed. Needs root (Dovecot's
// login processes), dovecot-imapd, mbsync (isync), notmuch and a display (with_display.sh gives a
// private one and a private D-Bus session); run from the release build.
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/program/setup.h"
#include "app/program/startup.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/search_writer.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "core/sync/search_feed.h"
#include "imap/client.h"
#include "platform/desktop_services.h"
#include "platform/secrets/libsecret_store.h"
#include "platform/shell/shell_internal.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "scale/scale_common.h"
#include "support/child_process.h"
#include "support/dovecot.h"
#include "support/first_bytes_relay.h"
#include "support/must.h"
#include "support/process.h"
#include "support/raw_imap.h"
#include "support/smoke.h"
#include "support/temp_dir.h"
#include "util/log.h"

using namespace std::chrono;
namespace fs = std::filesystem;
namespace engine = wf::core::sync;
using wf::bench::die;
using wf::bench::median;
using namespace wf::bench::scale;
using wf::bench::describe;
using wf::bench::ms_since;
using wf::bench::must;

namespace {

constexpr seconds kChildLimit{3600};
// The copy with its search index: held below the engine's 150 MB, which the rest of the program
// shares.
constexpr double kSyncPeakGoalMb = 120;
// The copy alone and the rebuild of the index: the engine's own bound.
constexpr double kPeakGoalMb = 150;
// Each against its peer in the same run: the copy's time and peak beside mbsync's, the copy with
// its index beside mbsync followed by notmuch new, the rebuild beside notmuch new.
constexpr double kCopyTimeGoal = 0.4;
constexpr double kCopyPeakGoal = 1.5;
constexpr double kSyncTimeGoal = 0.25;
constexpr double kRebuildTimeGoal = 0.25;

long long now_ns() {
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uintmax_t tree_bytes(const fs::path& p, const std::string& skip = {}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
    std::uintmax_t n = 0;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!skip.empty() && it->path().filename() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    }
    return n;
}

std::uintmax_t store_bytes(const fs::path& database) {
    std::uintmax_t n = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path p = database.string() + suffix;
        if (fs::exists(p)) n += fs::file_size(p);
    }
    return n;
}

double mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// "name value" lines a child printed.
double field(const std::string& out, const std::string& name) {
    const auto at = out.find("\n" + name + " ");
    if (at == std::string::npos) die("the child printed no " + name + ":\n" + out);
    return std::atof(out.c_str() + at + name.size() + 2);
}

// ---- the start-up (child) --------------------------------------------------------------------

// Runs the main loop as the program does, waiting in its poll (each message handled the moment it
// comes), with a timer that wakes it at least every millisecond to look at `done`.
bool pump_until(const std::function<bool()>& done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    const guint tick = g_timeout_add(
        1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!done()) {
        if (steady_clock::now() > end) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met;
}

// Runs `body` as an async function in the page; its result as JSON text, or none.
std::optional<std::string> run_in_page(WebKitWebView* view, const std::string& body) {
    struct Out {
        bool done = false;
        std::optional<std::string> json;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            auto* o = static_cast<Out*>(p);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* j = jsc_value_to_json(v, 0);
                o->json = j ? j : "null";
                g_free(j);
                g_object_unref(v);
            }
            g_clear_error(&err);
            o->done = true;
        },
        &out);
    if (!pump_until([&] { return out.done; }, seconds(30))) return std::nullopt;
    return out.json;
}

// The message list's rows that show a message; when the list shows none and no folder is chosen
// yet, the inbox is chosen as a user's click would (once).
constexpr const char* kRowsProbe = R"(
    const rows = [...document.querySelectorAll('[role=listbox] [role=option]')]
        .filter((r) => { const t = r.textContent.trim(); return t !== '' && t !== '…'; });
    if (rows.length > 0) return rows.length;
    if (!window.__benchClicked) {
        const inbox = [...document.querySelectorAll('button, [role=treeitem]')]
            .find((e) => /^inbox/i.test(e.textContent.trim()));
        if (inbox) {
            (inbox.tagName === 'BUTTON' ? inbox : (inbox.querySelector('button') || inbox)).click();
            window.__benchClicked = true;
            return -1;
        }
    }
    return 0;)";

// Put into the page before its own script runs: the page's own moments (wall clock, ms since the
// epoch): its navigation's start in the web process, the HTML's arrival, the parse's end, the
// module script's end (DOMContentLoaded waits for it), the first animation frame, and the end of
// the first frame that had message rows: a task posted from that frame's callback runs once the
// frame's style, layout and paint are done. The app's own marks, where it has them: its script
// begun (parsed and compiled), its first render done, the opening answers in, the first rows
// put into the list. Then the engine's first "sync-status" as the page hears it, and the first
// that ends a cycle.
constexpr const char* kPaintProbe = R"(
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const marks = (window.__startMarks = { origin: performance.timeOrigin });
  document.addEventListener('DOMContentLoaded', () => {
    const nav = performance.getEntriesByType('navigation')[0];
    marks.response = nav ? performance.timeOrigin + nav.responseEnd : -1;
    marks.interactive = nav ? performance.timeOrigin + nav.domInteractive : -1;
    marks.script = now();
  });
  const rows = () => document.querySelector('[role=listbox] [role=option] .subject');
  const tick = () => {
    if (marks.frame === undefined) marks.frame = now();
    if (!rows()) { requestAnimationFrame(tick); return; }
    const after = new MessageChannel();
    after.port1.onmessage = () => {
      marks.painted = now();
      const own = { 'wrenfold:script': 'eval', 'wrenfold:first-render': 'rendered',
                    'wrenfold:opening-answered': 'opening', 'wrenfold:first-rows': 'rows_in' };
      for (const m of performance.getEntriesByType('mark'))
        if (own[m.name] && marks[own[m.name]] === undefined) marks[own[m.name]] = performance.timeOrigin + m.startTime;
      window.webkit.messageHandlers.event.postMessage({ event: 'bench-painted', payload: 'null', key: window.__wrenfoldBridgeKey });
    };
    after.port2.postMessage(0);
  };
  requestAnimationFrame(tick);
  // The engine's first report, and the end of its first cycle, as the page hears them.
  let deliver;
  const heard = (name, payload) => {
    if (name === 'sync-status') {
      if (marks.sync_begun === undefined) marks.sync_begun = now();
      const status = (() => { try { return JSON.parse(payload).status; } catch { return ''; } })();
      if (marks.sync_ended === undefined && ['completed', 'error', 'idle'].includes(status)) marks.sync_ended = now();
    }
    return deliver(name, payload);
  };
  Object.defineProperty(window, '__wrenfoldEvent', {
    configurable: true,
    get: () => (deliver ? heard : undefined),
    set: (f) => { deliver = f; },
  });
})();)";

// The page's moments named in kPaintProbe, printed as "<name>_ms" beside the shell's own.
constexpr const char* kPageMarks[] = {
    "origin",       "response", "interactive", "eval",    "rendered", "app_asked", "app_loaded",
    "render_begun", "script",   "opening",     "rows_in", "frame",    "painted"};

// Wall-clock ms since the epoch, as the page's performance.timeOrigin + performance.now().
double wall_ms() {
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The processor time this process and its web and network processes had used, in ms.
struct StartCpu {
    double window = 0, web = 0, network = 0;
};
StartCpu start_cpu() {
    StartCpu c;
    c.window = wf::testing::process_cpu_ms(::getpid());
    for (int pid : wf::testing::descendant_pids(::getpid(), "WebKitWebProces"))
        c.web += wf::testing::process_cpu_ms(pid);
    for (int pid : wf::testing::descendant_pids(::getpid(), "WebKitNetworkPr"))
        c.network += wf::testing::process_cpu_ms(pid);
    return c;
}
std::string cpu_lines(const StartCpu& c) {
    char out[160];
    std::snprintf(out, sizeof out, "window_cpu_ms %.0f\nweb_cpu_ms %.0f\nnetwork_cpu_ms %.0f\n",
                  c.window, c.web, c.network);
    return out;
}

// Reads the page's marks once it has painted rows: each as ms from the process's start (`wall_at`
// is the wall clock at `since` ms from the start). Empty when the page never painted. With
// `app_render`, the app's first render is waited for (at most 5 s) when it had not come by the
// painted rows: a first screen written as markup is painted before it, and answers no key or
// click until the app has taken it over; the app's marks on the way to it are read then too (its
// chunk asked for and run, its render begun).
std::string page_marks(WebKitWebView* view, double wall_at, double since, bool app_render) {
    std::string out;
    const std::string json =
        run_in_page(view, std::string("const m = window.__startMarks;"
                                      " if (!m || !m.painted) return null;") +
                              (app_render ? " const mark = () => performance.getEntriesByName("
                                            "'wrenfold:first-render')[0];"
                                            " for (let i = 0; i < 100 && !mark(); i++)"
                                            " await new Promise((r) => setTimeout(r, 50));"
                                            " const later = { 'wrenfold:first-render': 'rendered',"
                                            " 'wrenfold:app-asked': 'app_asked',"
                                            " 'wrenfold:app-loaded': 'app_loaded',"
                                            " 'wrenfold:render-begun': 'render_begun' };"
                                            " for (const [name, key] of Object.entries(later)) {"
                                            " const e = performance.getEntriesByName(name)[0];"
                                            " if (m[key] === undefined && e)"
                                            " m[key] = performance.timeOrigin + e.startTime; }"
                                          : "") +
                              " return m;")
            .value_or("null");
    if (json == "null") return out;
    for (const char* name : kPageMarks) {
        const std::string key = std::string("\"") + name + "\":";
        const auto at = json.find(key);
        const double wall =
            at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size());
        char line[80];
        std::snprintf(line, sizeof line, "%s_ms %.1f\n", name,
                      wall <= 0 ? -1 : wall - wall_at + since);
        out += line;
    }
    return out;
}

// The moments of one start, in ms from the process's start, as the child prints them: the entry
// into main, the start steps done, the shell registered (its window built, the setup step run,
// the page's load begun; the setup step's own begin and end inside it), the page's navigation
// begun in the web process, its HTML in, the load committed, the HTML parsed, the app's script
// begun, its first render done, the app's chunk asked for, its module run, its first render begun,
// the module script run, the first command call, the opening
// answers in, the first list_emails call and its answer, the first rows put into the list, the
// page's "app-ready",
// the window shown, the page's first frame, the load finished, and the end of the first frame
// with the list's rows (painted); then the processor time the window's, the web and the network
// process had used by that end; the page's "app-settled" (the engine starts on it), the engine's
// first "sync-status" as the page hears it, and the first that ends a cycle.
constexpr const char* kPhases[] = {
    "main_ms",       "steps_ms",     "setup_begin_ms", "setup_end_ms",    "registered_ms",
    "origin_ms",     "response_ms",  "committed_ms",   "interactive_ms",  "eval_ms",
    "rendered_ms",   "app_asked_ms", "app_loaded_ms",  "render_begun_ms", "script_ms",
    "first_call_ms", "opening_ms",   "list_call_ms",   "list_answer_ms",  "rows_in_ms",
    "app_ready_ms",  "ready_ms",     "frame_ms",       "loaded_ms",       "rows_ms",
    "window_cpu_ms", "web_cpu_ms",   "network_cpu_ms", "settled_ms",      "sync_begun_ms",
    "sync_ended_ms"};

// What the shell's command entry saw: each call's name, arrival and answer.
struct CallTrace {
    struct Call {
        std::string name;
        double arrived = 0;
        double answered = -1;
    };
    std::mutex mutex;  // guards calls (calls arrive on the shell's worker, answers anywhere)
    std::vector<Call> calls;
};

// --child-startup START_NS [late]: the program's start steps and its shell on the data directory of
// XDG_DATA_HOME, then the times from START_NS (the parent's clock just before it started this
// process) to each moment of kPhases.
int child_startup(char** argv) {
    wf::platform::shell::prepare_shell_environment();
    const long long start_ns = std::atoll(argv[2]);
    auto since_start = [start_ns] { return (now_ns() - start_ns) / 1e6; };
    const double main_ms = since_start();
    wf::app::StartupOptions options;
    auto started = wf::app::run_startup_steps(options);
    if (!started) die("start-up: " + started.error().text);
    // As the program: notifications and openers, the account's password in the Secret Service.
    wf::platform::install_desktop_services();
    wf::platform::install_libsecret_store();
    const double steps_ms = since_start();
    const fs::path data_dir = started->data_dir;
    wf::app::SetupContext context{data_dir, data_dir / "wrenfold.db"};
    // "late": the engine's start as it was, its latest start after "app-ready" whatever the page
    // says, for the figures beside it in the same run.
    context.start_on_settled = !(argv[3] != nullptr && std::string(argv[3]) == "late");
    wf::app::SetupExtensions extensions = wf::app::default_setup_extensions();
    CallTrace trace;
    wf::platform::shell::ShellOptions shell_options;
    shell_options.data_dir = data_dir;
    shell_options.invoke = [&trace, since_start](std::string_view command, std::string_view args,
                                                 wf::app::EventSink& events,
                                                 wf::app::AnswerFn answer) {
        std::size_t at = 0;
        {
            std::lock_guard lock(trace.mutex);
            at = trace.calls.size();
            trace.calls.push_back({std::string(command), since_start()});
        }
        wf::app::invoke_handler(
            command, args, events,
            [&trace, since_start, at, answer = std::move(answer)](wf::app::CommandAnswer a) {
                {
                    std::lock_guard lock(trace.mutex);
                    trace.calls[at].answered = since_start();
                }
                answer(std::move(a));
            });
    };
    double setup_begin = -1, setup_end = -1, app_ready = -1;
    shell_options.setup = [&](wf::app::ShellControl& control) {
        setup_begin = since_start();
        auto task = wf::app::app_setup(control, context, extensions);
        setup_end = since_start();
        return task;
    };
    shell_options.close_hides_to_tray = [&] {
        return wf::app::close_hides_to_tray(data_dir, extensions);
    };
    auto shell = std::make_unique<wf::platform::shell::DesktopShell>(std::move(shell_options));
    shell->on_frontend_event("app-ready", [&] {
        if (app_ready < 0) app_ready = since_start();
    });
    double painted_event = -1, shown_again = -1;
    StartCpu painted_cpu;
    shell->on_frontend_event("bench-painted", [&] {
        if (painted_event >= 0) return;
        painted_event = since_start();
        painted_cpu = start_cpu();
    });
    shell->on_frontend_event("bench-shown", [&] {
        if (shown_again < 0) shown_again = since_start();
    });
    double settled = -1;
    shell->on_frontend_event("app-settled", [&] {
        if (settled < 0) settled = since_start();
    });
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell->application()), nullptr, &error))
        die(std::string("register: ") + (error ? error->message : "?"));
    if (!shell->started() || shell->setup_error()) die("the shell did not start");
    const double registered_ms = since_start();
    // The page's load was begun in the shell's start, but its web process is still starting: the
    // probe reaches it before the document exists (the messages to it keep their order).
    WebKitUserScript* probe =
        webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(
        webkit_web_view_get_user_content_manager(shell->main_view()), probe);
    webkit_user_script_unref(probe);
    struct Load {
        std::function<double()> clock;
        double committed = -1, finished = -1;
    } load{since_start};
    g_signal_connect(shell->main_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                         auto* l = static_cast<Load*>(p);
                         if (event == WEBKIT_LOAD_COMMITTED && l->committed < 0)
                             l->committed = l->clock();
                         if (event == WEBKIT_LOAD_FINISHED && l->finished < 0)
                             l->finished = l->clock();
                     }),
                     &load);
    g_application_activate(G_APPLICATION(shell->application()));
    auto visible = [&] {
        return shell->main_window() && gtk_widget_get_visible(GTK_WIDGET(shell->main_window()));
    };
    if (!pump_until(visible, seconds(60))) die("the window never showed");
    const double ready_ms = since_start();
    // Wait for the page's word that rows were painted; now and then (not so often that the probe
    // itself holds the page up) look whether the inbox must be chosen by a click.
    int rows = 0;
    bool clicked = false;
    const auto until = steady_clock::now() + seconds(60);
    for (int turn = 0; turn < 1200 && painted_event < 0 && steady_clock::now() < until; ++turn) {
        pump_until([&] { return painted_event >= 0; }, milliseconds(100));
        if (painted_event >= 0) break;
        const std::string got = run_in_page(shell->main_view(), kRowsProbe).value_or("0");
        if (std::atoi(got.c_str()) < 0) clicked = true;
    }
    if (painted_event >= 0)
        rows = std::atoi(run_in_page(shell->main_view(), kRowsProbe).value_or("0").c_str());
    const double wall_at = wall_ms(), wall_since = since_start();
    const std::string marks = page_marks(shell->main_view(), wall_at, wall_since, true);
    if (rows > 0 && marks.empty()) die("the page painted rows but its probe has no marks");
    const double rows_ms = marks.empty() ? -1 : field("\n" + marks, "painted_ms");
    // The engine starts once the page has settled: its first report and the end of its first
    // cycle as the page hears them (at most a minute), before the window is hidden below.
    double sync_begun = -1, sync_ended = -1;
    if (rows > 0) {
        const auto until = steady_clock::now() + seconds(60);
        std::string got = "null";
        while (got == "null" && steady_clock::now() < until) {
            pump_until([] { return false; }, milliseconds(100));
            got = run_in_page(shell->main_view(),
                              "const m = window.__startMarks;"
                              " return m && m.sync_ended !== undefined ?"
                              " [m.sync_begun, m.sync_ended] : null;")
                      .value_or("null");
        }
        const double wall_now = wall_ms(), since_now = since_start();
        double begun_wall = 0, ended_wall = 0;
        if (std::sscanf(got.c_str(), "[%lf,%lf]", &begun_wall, &ended_wall) == 2) {
            sync_begun = begun_wall - wall_now + since_now;
            sync_ended = ended_wall - wall_now + since_now;
        }
    }
    // A resident process's start: the window hidden (closed to the tray) and shown again, as a
    // second start's hand-over does, to the end of its first painted frame. A hidden page gets
    // no frames, so the frame asked for while hidden is the first one after the show.
    double resident_ms = -1;
    if (rows > 0) {
        gtk_widget_hide(GTK_WIDGET(shell->main_window()));
        pump_until([] { return false; }, milliseconds(500));
        run_in_page(
            shell->main_view(),
            "requestAnimationFrame(() => { const after = new MessageChannel();"
            " after.port1.onmessage = () => window.webkit.messageHandlers.event.postMessage("
            "{ event: 'bench-shown', payload: 'null', key: window.__wrenfoldBridgeKey });"
            " after.port2.postMessage(0); });"
            " return true;");
        pump_until([] { return false; }, milliseconds(100));
        const double asked = since_start();
        g_application_activate(G_APPLICATION(shell->application()));
        if (pump_until([&] { return shown_again >= 0; }, seconds(10)))
            resident_ms = shown_again - asked;
    }
    if (rows <= 0) die("the message list showed no rows within a minute");
    g_signal_handlers_disconnect_by_data(shell->main_view(), &load);
    double first_call = -1, list_call = -1, list_answer = -1;
    std::string calls;
    {
        std::lock_guard lock(trace.mutex);
        for (const CallTrace::Call& c : trace.calls) {
            if (first_call < 0) first_call = c.arrived;
            if (c.name == "list_emails" && list_call < 0) {
                list_call = c.arrived;
                list_answer = c.answered;
            }
            if (c.arrived <= rows_ms) {
                char line[160];
                std::snprintf(line, sizeof line, "call %s %.1f %.1f\n", c.name.c_str(), c.arrived,
                              c.answered);
                calls += line;
            }
        }
    }
    std::printf(
        "\nmain_ms %.1f\nsteps_ms %.1f\nsetup_begin_ms %.1f\nsetup_end_ms %.1f\n"
        "registered_ms %.1f\ncommitted_ms %.1f\nloaded_ms %.1f\napp_ready_ms %.1f\n"
        "first_call_ms %.1f\nlist_call_ms %.1f\nlist_answer_ms %.1f\nready_ms %.1f\nrows_ms %.1f\n"
        "rows %d\nclicked %d\npainted_event_ms %.1f\nresident_ms %.1f\nsettled_ms %.1f\n"
        "sync_begun_ms %.1f\nsync_ended_ms %.1f\n%s%s%s",
        main_ms, steps_ms, setup_begin, setup_end, registered_ms, load.committed, load.finished,
        app_ready, first_call, list_call, list_answer, ready_ms, rows_ms, rows, clicked ? 1 : 0,
        painted_event, resident_ms, settled, sync_begun, sync_ended, marks.c_str(),
        cpu_lines(painted_cpu).c_str(), calls.c_str());
    std::fflush(stdout);
    shell.reset();
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return 0;
}

// The floor of a start: a bare GTK window with a web view set up as the shell's (drawn on the
// processor, no GL) showing a static page of message rows, no back end, no setup step, measured by
// the same probe. What this costs is WebKit's own start on this machine.
constexpr const char* kBarePage = R"(<!doctype html><html><head><style>
  body { margin: 0; font: 14px sans-serif; } .row { height: 72px; padding: 7px 12px; box-sizing: border-box;
  border-bottom: 1px solid #ddd; } .subject { font-weight: 600; }
</style></head><body><div role="listbox" id="list"></div><script>
  const list = document.getElementById('list');
  for (let i = 0; i < 12; i++) list.insertAdjacentHTML('beforeend',
    `<div role="option" class="row"><div>Sender ${i}</div><div class="subject">Message ${i}</div>` +
    `<div>Generated row number ${i} of the large inbox.</div></div>`);
</script></body></html>)";

// --child-bare-start START_NS: that window, then the times from START_NS as child_startup prints
// them (those the bare window has).
int child_bare_start(char** argv) {
    wf::platform::shell::prepare_shell_environment();
    const long long start_ns = std::atoll(argv[2]);
    auto since_start = [start_ns] { return (now_ns() - start_ns) / 1e6; };
    const double main_ms = since_start();
    gtk_init(nullptr, nullptr);
    const double gtk_ms = since_start();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "event");
    double painted_event = -1;
    struct Clock {
        std::function<double()> since;
        double* painted;
        StartCpu cpu;
    } clock{since_start, &painted_event, {}};
    g_signal_connect(
        content, "script-message-received::event",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
            auto* c = static_cast<Clock*>(p);
            if (*c->painted >= 0) return;
            *c->painted = c->since();
            c->cpu = start_cpu();
        }),
        &clock);
    WebKitUserScript* probe =
        webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, "wrenfold-bench://bare/");
    const double registered_ms = since_start();
    gtk_widget_show_all(window);
    const double ready_ms = since_start();
    if (!pump_until([&] { return painted_event >= 0; }, seconds(60)))
        die("the bare window never painted its rows");
    const std::string marks = page_marks(WEBKIT_WEB_VIEW(view), wall_ms(), since_start(), false);
    if (marks.empty()) die("the bare window painted but its probe has no marks");
    std::printf("\nmain_ms %.1f\nsteps_ms %.1f\nregistered_ms %.1f\nready_ms %.1f\n%s", main_ms,
                gtk_ms, registered_ms, ready_ms, marks.c_str());
    std::printf("rows_ms %.1f\n%s", field("\n" + marks, "painted_ms"),
                cpu_lines(clock.cpu).c_str());
    std::fflush(stdout);
    gtk_widget_destroy(window);
    return 0;
}

// ---- the peers -------------------------------------------------------------------------------

// A desktop client started with `env` added (its own profile): how long after its launch the
// relay saw the first bytes of its first IMAP connection (ms), -1 when none came within `limit`.
// It is ended then, with the processes it started (its own process group: SIGTERM, SIGKILL
// after 5 s).
double peer_first_imap_ms(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const wf::bench::FirstBytesRelay& relay, const fs::path& log,
                          seconds limit) {
    const long long launched = now_ns();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        if (FILE* out = std::fopen(log.c_str(), "w")) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    std::optional<long long> first_bytes;
    const auto until = steady_clock::now() + limit;
    while (!first_bytes && steady_clock::now() < until && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(milliseconds(20));
        first_bytes = relay.first_bytes_after(launched);
    }
    ::kill(-pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0;
        if (!ended) std::this_thread::sleep_for(milliseconds(20));
    }
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // What it left in its group after the leader ended.
    ::kill(-pid, SIGKILL);
    return first_bytes ? (*first_bytes - launched) / 1e6 : -1;
}

// Geary's profile with one account reading alice's mail through the relay: its account file as
// its account editor writes it, the password in the session's Secret Service under Geary's own
// schema. The variables that point Geary at it.
std::vector<std::pair<std::string, std::string>> geary_profile(const fs::path& dir,
                                                               std::uint16_t port) {
    fs::remove_all(dir);
    const fs::path account = dir / "config" / "geary" / "account_01";
    fs::create_directories(account);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "cache");
    std::ofstream ini(account / "geary.ini");
    ini << "[Metadata]\nversion=1\nstatus=enabled\n\n"
           "[Account]\nordinal=1\nlabel=\nprefetch_days=14\nsave_drafts=true\nsave_sent=true\n"
           "sender_mailboxes=alice@example.org;\nservice_provider=other\nuse_signature=false\n\n"
           "[Incoming]\nhost=localhost\nport="
        << port << "\ntransport_security=transport\ncredentials=custom\nlogin=" << kUser
        << "\nremember_password=true\n\n"
           "[Outgoing]\nhost=localhost\nport=25\ntransport_security=none\ncredentials=none\n"
           "remember_password=false\n";
    ini.close();
    auto stored = wf::testing::run_process(
        {"secret-tool", "store", "--label=Geary IMAP", "xdg:schema", "org.gnome.Geary", "proto",
         "IMAP", "host", "localhost", "login", kUser},
        kPassword);
    if (stored.status != 0) die("secret-tool could not keep Geary's password: " + stored.err);
    return {{"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()}};
}

// Thunderbird's profile with one IMAP account on the relay, as its account settings write it
// (prefs), its start-up questions and outside connections off. Its first IMAP command goes out
// before it asks for a password, so none is kept. The arguments that start it on that profile.
std::vector<std::string> thunderbird_profile(const fs::path& dir, std::uint16_t port) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream prefs(dir / "user.js");
    auto pref = [&](const std::string& name, const std::string& value) {
        prefs << "user_pref(\"" << name << "\", " << value << ");\n";
    };
    auto text = [](const std::string& v) { return "\"" + v + "\""; };
    pref("mail.accountmanager.accounts", text("account1"));
    pref("mail.accountmanager.defaultaccount", text("account1"));
    pref("mail.account.account1.server", text("server1"));
    pref("mail.account.account1.identities", text("id1"));
    pref("mail.identity.id1.useremail", text("alice@example.org"));
    pref("mail.identity.id1.fullName", text("Alice"));
    pref("mail.server.server1.type", text("imap"));
    pref("mail.server.server1.hostname", text("localhost"));
    pref("mail.server.server1.port", std::to_string(port));
    pref("mail.server.server1.socketType", "3");  // TLS from the first byte
    pref("mail.server.server1.userName", text(kUser));
    pref("mail.server.server1.name", text("alice@example.org"));
    pref("mail.server.server1.login_at_startup", "true");
    pref("mail.server.server1.check_new_mail", "true");
    pref("mail.shell.checkDefaultClient", "false");
    pref("mail.provider.enabled", "false");
    pref("mailnews.start_page.enabled", "false");
    pref("mail.rights.version", "1");
    pref("app.update.enabled", "false");
    pref("app.update.auto", "false");
    pref("datareporting.policy.dataSubmissionEnabled", "false");
    pref("toolkit.telemetry.enabled", "false");
    pref("extensions.update.enabled", "false");
    pref("browser.shell.checkDefaultBrowser", "false");
    prefs.close();
    return {"thunderbird", "--no-remote", "--profile", dir.string()};
}

// Each peer's launches: its first IMAP command after launch, one figure per start.
struct PeerLaunches {
    std::string name;
    std::vector<double> first_imap_ms;
};

void print_peer_launches(const std::vector<PeerLaunches>& peers) {
    for (const PeerLaunches& p : peers) {
        std::vector<double> came;
        for (double ms : p.first_imap_ms)
            if (ms >= 0) came.push_back(ms);
        if (came.empty()) {
            std::printf("         %s: no IMAP connection within its starts' limit (%zu starts)\n",
                        p.name.c_str(), p.first_imap_ms.size());
            continue;
        }
        std::printf(
            "         %s: its first IMAP command %.0f ms after launch (median of %zu, "
            "range %.0f-%.0f)\n",
            p.name.c_str(), median(came), came.size(), *std::min_element(came.begin(), came.end()),
            *std::max_element(came.begin(), came.end()));
    }
}

wf::bench::ChildRun mbsync_copy(const fs::path& dir, std::uint16_t port, const std::string& ca,
                                const fs::path& maildir) {
    fs::create_directories(maildir);
    const fs::path config = dir / "mbsyncrc";
    {
        std::ofstream rc(config);
        rc << "IMAPAccount bench\nHost localhost\nPort " << port << "\nUser " << kUser << "\nPass "
           << kPassword << "\nSSLType IMAPS\nCertificateFile " << ca
           << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
           << "/\nInbox " << maildir.string() << "/INBOX\n\nChannel bench\nFar :remote:" << kFolder
           << "\nNear :local:" << kFolder << "\nCreate Near\nSync Pull\nSyncState *\n";
    }
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    auto run = wf::bench::run_child({"mbsync", "-q", "-c", config.string(), "bench"}, kChildLimit);
    if (run.status != 0) die("mbsync failed: " + run.output);
    return run;
}

wf::bench::ChildRun notmuch_new(const fs::path& dir, const fs::path& maildir) {
    const fs::path config = dir / "notmuch-config";
    {
        std::ofstream rc(config);
        rc << "[database]\npath=" << maildir.string()
           << "\n[user]\nname=Bench\nprimary_email=alice@example.org\n[new]\ntags=unread;inbox;\n"
              "ignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=true\n";
    }
    ::setenv("NOTMUCH_CONFIG", config.c_str(), 1);
    auto run = wf::bench::run_child({"notmuch", "new", "--quiet"}, kChildLimit);
    if (run.status != 0) die("notmuch new failed: " + run.output);
    return run;
}

std::size_t maildir_files(const fs::path& maildir) {
    std::size_t n = 0;
    for (const char* sub : {"cur", "new"})
        for (const auto& e : fs::directory_iterator(maildir / kFolder / sub))
            n += e.is_regular_file();
    return n;
}

// ---- the parent ------------------------------------------------------------------------------

struct DataHome {
    fs::path home;  // XDG_DATA_HOME
    fs::path data() const { return home / "wrenfold"; }
};

// A data directory whose store holds the account and its folder row, nothing else.
DataHome prepare(const fs::path& home, const wf::Account& account) {
    DataHome d{home};
    fs::create_directories(d.data());
    auto db = must(wf::storage::open_database(d.data() / "wrenfold.db"), "database");
    must(wf::storage::insert_account(db, account), "account row");
    wf::Folder f;
    f.id = wf::Uuid::random_v4();
    f.account_id = account.id;
    f.name = "Inbox";
    f.path = kFolder;
    // As the folder list of a first sync marks it: the window opens on it at start.
    f.special = wf::SpecialFolder::Inbox;
    must(wf::storage::upsert_folder(db, f), "folder row");
    return d;
}

// The stored account (the kept store's, or this run's) reads its mail through the relay's port,
// its password in the session's Secret Service as the program keeps it.
void point_the_account_at(const DataHome& d, std::uint16_t port) {
    auto db = must(wf::storage::open_database(d.data() / "wrenfold.db"), "database");
    auto stored = must(wf::storage::load_account_rows(db), "accounts");
    if (stored.size() != 1) die("the store holds no single account");
    stored[0].incoming = imap_config(port);
    must(wf::storage::update_account_record(db, stored[0]), "account row");
    wf::platform::install_libsecret_store();
    if (auto saved = wf::core::store_account_password(stored[0].id, kPassword); !saved)
        die("the password could not be kept (" + saved.error().display() +
            "): run it through tests/e2e/e2e_session.sh, which gives a keyring");
}

wf::bench::ChildRun run_self(const std::string& self, const DataHome& d,
                             std::vector<std::string> args) {
    ::setenv("XDG_DATA_HOME", d.home.c_str(), 1);
    args.insert(args.begin(), self);
    auto run = wf::bench::run_child(args, kChildLimit);
    if (run.status != 0) die(args[1] + " failed:\n" + run.output);
    return run;
}

std::string ratio(double ours, double peer) {
    char buf[32];
    if (peer <= 0) return "-";
    std::snprintf(buf, sizeof buf, "%.2f", ours / peer);
    return buf;
}

// "goal <= 0.40x met", or nothing where the peer did not run.
std::string ratio_goal(double ours, double peer, double goal) {
    if (peer <= 0) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "   goal <= %.2fx %s", goal, ours / peer <= goal ? "met" : "MISSED");
    return buf;
}

// "mbsync   1234 ms   5.6 MB   ratio 0.12", or that the peer did not run.
std::string peer_text(const char* name, double ms, long rss_kb, double ours, bool ran) {
    if (!ran) return std::string(name) + " not run";
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %8.0f ms  %6.1f MB   ratio %s", name, ms, rss_kb / 1024.0,
                  ratio(ours, ms).c_str());
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    wf::core::runtime::limit_allocator_arenas();  // as the program does, before any thread
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--child-startup")
        return child_startup(argv);
    if (argc == 3 && std::string(argv[1]) == "--child-bare-start") return child_bare_start(argv);
    int count = 100000, starts = 6, chunk = 100;
    std::string corpus, keep;
    std::set<std::string> steps = {"copy", "sync", "index", "start"};
    bool trace = false, peers = true, smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            count = 200, starts = 2, smoke = true;
            const bool mbsync = wf::bench::smoke_peer_present("scale_bench", "mbsync", "isync");
            const bool notmuch = wf::bench::smoke_peer_present("scale_bench", "notmuch", "notmuch");
            peers = mbsync && notmuch;
            continue;
        }
        if (a == "--trace" || a == "--no-peers") {
            (a == "--trace" ? trace : peers) = a == "--trace";
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--count") {
            count = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--starts") {
            starts = std::max(2, std::atoi(v.c_str()));
        } else if (a == "--chunk") {
            chunk = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--corpus") {
            corpus = v;
        } else if (a == "--keep") {
            keep = v;
        } else if (a == "--only") {
            steps.clear();
            for (std::size_t from = 0; from <= v.size();) {
                const std::size_t comma = std::min(v.find(',', from), v.size());
                const std::string step = v.substr(from, comma - from);
                if (step != "copy" && step != "sync" && step != "index" && step != "start")
                    die("unknown step " + step + " (copy, sync, index, start)");
                steps.insert(step);
                from = comma + 1;
            }
        } else {
            die("unknown option " + a);
        }
    }
    auto runs = [&](const char* step) { return steps.count(step) != 0; };
    const char* display = std::getenv("DISPLAY");
    if (runs("start") && (!display || !*display))
        die("needs a display: run it through tests/platform/with_display.sh");
    const std::string self = fs::canonical("/proc/self/exe").string();
    // The copy, the sync and the rebuild run in the engine's own process, built beside this one.
    const std::string engine_child = (fs::path(self).parent_path() / "scale_engine_child").string();

    std::optional<wf::testing::TempDir> temp;
    fs::path work;
    if (keep.empty()) {
        temp.emplace();
        work = temp->path();
    } else {
        work = fs::absolute(keep);
        fs::create_directories(work);
    }
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const DataHome sync_home{work / "sync"};
    // The rebuild and the start-up read the synced store: a kept one serves when the sync is
    // not asked for.
    const bool reuse = !runs("sync") && fs::exists(sync_home.data() / "wrenfold.db");
    if ((runs("index") || runs("start")) && !reuse) steps.insert("sync");
    const bool needs_server = runs("copy") || runs("sync");

    std::optional<wf::testing::Dovecot> server;
    std::uint16_t port = 0;
    std::uint32_t exists = 0;
    std::string ca;
    if (needs_server) {
        if (!wf::testing::Dovecot::available()) die("needs root and dovecot-imapd");
        for (const char* peer : {"mbsync", "notmuch"})
            if (peers && wf::testing::run_process({peer, "--version"}).status != 0)
                die(std::string("needs ") + peer + " (apt-get install -y isync notmuch)");
        server.emplace();
        port = server->imaps_port();
        ca = server->ca_file().string();
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
        const std::string maildir = (server->dir() / "home" / kUser / "Maildir").string();

        const fs::path generated = corpus.empty() ? fs::path(maildir) : fs::path(corpus);
        if (corpus.empty() || !fs::exists(generated / "cur")) {
            std::printf("setting up: generating %d messages for %s\n", count, kFolder);
            std::fflush(stdout);
            const std::string gen = wf::bench::corpus_generator();
            auto one = [&](int n, int seed) {
                return "python3 '" + gen + "' '" + generated.string() + "' " + std::to_string(n) +
                       " --seed " + std::to_string(seed);
            };
            auto run = wf::bench::run_child(
                {"sh", "-c", one(count / 2, 21) + " & " + one(count - count / 2, 22) + " & wait"},
                kChildLimit);
            if (run.status != 0) die("gen_corpus.py failed: " + run.output);
        }
        if (!corpus.empty()) {
            std::printf("setting up: copying the corpus from %s\n", corpus.c_str());
            std::fflush(stdout);
            fs::create_directories(fs::path(maildir) / "cur");
            auto run = wf::bench::run_child({"cp", "-a", (generated / "cur").string() + "/.",
                                             (fs::path(maildir) / "cur").string()},
                                            kChildLimit);
            if (run.status != 0) die("copying the corpus failed: " + run.output);
        }
        wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir});
        // Dovecot reads the new files, indexes them and caches their headers before anything
        // is timed.
        wf::bench::RawClient raw(port, ca);
        raw.send(std::string("W1 LOGIN ") + kUser + " " + kPassword);
        raw.read_until("W1 OK ");
        ::alarm(3600);
        raw.send(std::string("W2 SELECT ") + kFolder);
        raw.read_until("W2 OK ");
        raw.send("W3 FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        raw.read_until("W3 OK ");
        raw.send("W4 FETCH 1:* (BODY.PEEK[])");
        raw.read_until("W4 OK ");
        raw.send("W5 LOGOUT");
        ::alarm(0);
        auto session = must(wf::imap::imap_connect_login(
                                imap_config(port), wf::imap::Credentials::password(kPassword)),
                            "login");
        exists = must(wf::imap::select_folder(session, kFolder), "SELECT").exists;
        // The figures are taken; a logout the server did not answer only ends the session.
        if (auto out = wf::imap::imap_logout(session); !out)
            std::fprintf(stderr, "logout: %s\n", describe(std::move(out).error()).c_str());
    }

    wf::Account account;
    account.id = wf::Uuid::random_v4();
    account.name = kUser;
    account.email = "alice@example.org";
    account.incoming = imap_config(port);
    const std::string id = account.id.to_string();
    const std::string chunk_text = std::to_string(chunk);

    std::printf("\nscale benchmark: %s (release build, one run)\n",
                needs_server
                    ? (std::to_string(exists) + " messages in one folder, one Dovecot").c_str()
                    : ("the store kept in " + sync_home.home.string()).c_str());

    // mbsync first, then notmuch new on what it copied.
    const fs::path mail = work / "mbsync";
    std::optional<wf::bench::ChildRun> mbsync, notmuch;
    std::size_t copied = 0;
    if (needs_server && peers) {
        fs::remove_all(mail);
        mbsync = mbsync_copy(work, port, ca, mail);
        copied = maildir_files(mail);
        if (copied != exists) die("mbsync copied " + std::to_string(copied) + " messages");
        if (runs("sync") || runs("index")) notmuch = notmuch_new(work, mail);
    }

    if (runs("copy")) {
        fs::remove_all(work / "copy");
        const DataHome copy_home = prepare(work / "copy", account);
        auto copy =
            run_self(engine_child, copy_home, {"--child-copy", std::to_string(port), id, "0", chunk_text});
        const double ours = field(copy.output, "ms");
        std::printf(
            "  copy   every header and body into the store   ours %8.0f ms  %6.1f MB peak   %s"
            "%s   peak goal <= %.0f MB %s   (stored %.0f, mbsync %zu)\n"
            "         (peak beside mbsync's %s%s)\n"
            "         (headers %.0f ms, bodies %.0f ms, unread count %.0f ms, thread ids left "
            "after the headers %.0f ms)\n",
            ours, copy.max_rss_kb / 1024.0,
            peer_text("mbsync", mbsync ? mbsync->ms : 0, mbsync ? mbsync->max_rss_kb : 0, ours,
                      mbsync.has_value())
                .c_str(),
            ratio_goal(ours, mbsync ? mbsync->ms : 0, kCopyTimeGoal).c_str(), kPeakGoalMb,
            copy.max_rss_kb / 1024.0 <= kPeakGoalMb ? "met" : "MISSED",
            field(copy.output, "stored"), copied,
            ratio(copy.max_rss_kb, mbsync ? mbsync->max_rss_kb : 0).c_str(),
            ratio_goal(copy.max_rss_kb, mbsync ? mbsync->max_rss_kb : 0, kCopyPeakGoal).c_str(),
            field(copy.output, "headers_ms"),
            field(copy.output, "bodies_ms"), field(copy.output, "local_ms"),
            field(copy.output, "threads_ms"));
        std::fflush(stdout);
        if (keep.empty()) fs::remove_all(work / "copy");
    }
    if (runs("sync")) {
        fs::remove_all(sync_home.home);
        prepare(sync_home.home, account);
        auto sync =
            run_self(engine_child, sync_home, {"--child-copy", std::to_string(port), id, "1", chunk_text});
        const double ours = field(sync.output, "ms");
        const std::uintmax_t store = store_bytes(sync_home.data() / "wrenfold.db");
        const std::uintmax_t index = tree_bytes(sync_home.data() / "search_index");
        const std::uintmax_t maildir_bytes = tree_bytes(mail, ".notmuch");
        const std::uintmax_t notmuch_bytes = tree_bytes(mail / ".notmuch");
        std::printf(
            "  sync   the copy and the search index          ours %8.0f ms  %6.1f MB peak   %s"
            "%s   peak goal <= %.0f MB %s   (stored %.0f)\n"
            "         (index commit waited for after the copy: %.0f ms; turns of the index "
            "writer that committed: %.0f)\n"
            "  sizes  store %.1f MB + index %.1f MB = %.1f MB   Maildir %.1f MB + notmuch %.1f MB "
            "= %.1f MB   ratio %s (index beside notmuch's: %s)\n",
            ours, sync.max_rss_kb / 1024.0,
            peer_text("mbsync + notmuch new", mbsync && notmuch ? mbsync->ms + notmuch->ms : 0, 0,
                      ours, mbsync && notmuch)
                .c_str(),
            ratio_goal(ours, mbsync && notmuch ? mbsync->ms + notmuch->ms : 0, kSyncTimeGoal)
                .c_str(),
            kSyncPeakGoalMb, sync.max_rss_kb / 1024.0 <= kSyncPeakGoalMb ? "met" : "MISSED",
            field(sync.output, "stored"), field(sync.output, "index_wait_ms"),
            field(sync.output, "index_turns"), mb(store), mb(index),
            mb(store + index), mb(maildir_bytes), mb(notmuch_bytes),
            mb(maildir_bytes + notmuch_bytes),
            ratio(static_cast<double>(store + index), maildir_bytes + notmuch_bytes).c_str(),
            ratio(static_cast<double>(index), notmuch_bytes).c_str());
        std::fflush(stdout);
    }
    if (runs("index")) {
        auto reindex = run_self(engine_child, sync_home, {"--child-reindex"});
        const double ours = field(reindex.output, "ms");
        const std::string peer =
            peer_text("notmuch new", notmuch ? notmuch->ms : 0, notmuch ? notmuch->max_rss_kb : 0,
                      ours, notmuch.has_value());
        std::printf(
            "  index  rebuilt from the store                 ours %8.0f ms  %6.1f MB peak   %s"
            "%s   peak goal <= %.0f MB %s   (indexed %.0f)\n",
            ours, reindex.max_rss_kb / 1024.0, peer.c_str(),
            ratio_goal(ours, notmuch ? notmuch->ms : 0, kRebuildTimeGoal).c_str(), kPeakGoalMb,
            reindex.max_rss_kb / 1024.0 <= kPeakGoalMb ? "met" : "MISSED",
            field(reindex.output, "indexed"));
        std::fflush(stdout);
    }
    if (runs("start")) {
        // The engine's first IMAP command goes through a relay that notes its first bytes: in
        // front of this run's Dovecot, or of nothing where the store was kept from an earlier
        // run (its server is gone; the bytes are noted all the same).
        wf::bench::FirstBytesRelay relay(server ? std::optional<std::uint16_t>(port)
                                                : std::nullopt);
        point_the_account_at(sync_home, relay.port());
        std::vector<double> imap_after_launch;
        std::vector<std::vector<double>> phases(std::size(kPhases));
        // The floor, started in turn with the shell's starts: a bare web view window's.
        constexpr const char* kBarePhases[] = {
            "main_ms",  "steps_ms", "registered_ms", "origin_ms",  "response_ms",   "script_ms",
            "frame_ms", "rows_ms",  "window_cpu_ms", "web_cpu_ms", "network_cpu_ms"};
        std::vector<std::vector<double>> bare(std::size(kBarePhases));
        bool clicked = false;
        std::string last_output;
        std::vector<double> resident;
        // The engine's start as it was (its latest start after "app-ready"), started in turn
        // with the others: the first IMAP command after the rows, the rows and the first render.
        const int late_starts = smoke ? 1 : std::min(starts, 3);
        std::vector<double> late_imap_after_rows, late_rows, late_rendered;
        // Geary, where it is installed, started in turn as well: its first IMAP command after
        // its launch, on the same relay.
        const bool geary = peers && wf::testing::run_process({"geary", "--version"}).status == 0;
        const bool thunderbird =
            peers && wf::testing::run_process({"thunderbird", "--version"}).status == 0;
        std::vector<PeerLaunches> peer_launches;
        if (geary) peer_launches.push_back({"Geary", {}});
        if (thunderbird) peer_launches.push_back({"Thunderbird", {}});
        for (int s = 0; s < starts; ++s) {
            ::setenv("XDG_DATA_HOME", sync_home.home.c_str(), 1);
            const long long launched = now_ns();
            auto run = wf::bench::run_child({self, "--child-startup", std::to_string(launched)},
                                            seconds(120));
            if (run.status != 0) die("start-up failed:\n" + run.output);
            const auto first_bytes = relay.first_bytes_after(launched);
            imap_after_launch.push_back(first_bytes ? (*first_bytes - launched) / 1e6 : -1);
            if (s < late_starts) {
                const long long late_launched = now_ns();
                auto late = wf::bench::run_child(
                    {self, "--child-startup", std::to_string(late_launched), "late"}, seconds(120));
                if (late.status != 0) die("the late start failed:\n" + late.output);
                const auto late_bytes = relay.first_bytes_after(late_launched);
                const double rows_ms = field(late.output, "rows_ms");
                late_rows.push_back(rows_ms);
                late_rendered.push_back(field(late.output, "rendered_ms"));
                late_imap_after_rows.push_back(
                    late_bytes ? (*late_bytes - late_launched) / 1e6 - rows_ms : -1);
            }
            if (geary && (!smoke || s == 0))
                peer_launches[0].first_imap_ms.push_back(
                    peer_first_imap_ms({"geary"}, geary_profile(work / "geary", relay.port()),
                                       relay, work / "geary.log", seconds(smoke ? 20 : 40)));
            if (thunderbird && (!smoke || s == 0))
                peer_launches.back().first_imap_ms.push_back(
                    peer_first_imap_ms(thunderbird_profile(work / "thunderbird", relay.port()),
                                       {{"HOME", (work / "thunderbird").string()}}, relay,
                                       work / "thunderbird.log", seconds(smoke ? 20 : 40)));
            for (std::size_t p = 0; p < std::size(kPhases); ++p)
                phases[p].push_back(field(run.output, kPhases[p]));
            clicked = clicked || field(run.output, "clicked") != 0;
            resident.push_back(field(run.output, "resident_ms"));
            last_output = run.output;
            auto floor = wf::bench::run_child(
                {self, "--child-bare-start", std::to_string(now_ns())}, seconds(120));
            if (floor.status != 0) die("the bare window's start failed:\n" + floor.output);
            for (std::size_t p = 0; p < std::size(kBarePhases); ++p)
                bare[p].push_back(field(floor.output, kBarePhases[p]));
        }
        auto warm = [&](const char* name) {
            for (std::size_t p = 0; p < std::size(kPhases); ++p)
                if (std::string(kPhases[p]) == name)
                    return std::vector<double>(phases[p].begin() + 1, phases[p].end());
            die(std::string("no phase ") + name);
        };
        auto first = [&](const char* name) {
            for (std::size_t p = 0; p < std::size(kPhases); ++p)
                if (std::string(kPhases[p]) == name) return phases[p][0];
            die(std::string("no phase ") + name);
        };
        auto floor_warm_all = [&](const char* name) {
            for (std::size_t p = 0; p < std::size(kBarePhases); ++p)
                if (std::string(kBarePhases[p]) == name)
                    return std::vector<double>(bare[p].begin() + 1, bare[p].end());
            die(std::string("no bare phase ") + name);
        };
        auto floor_warm = [&](const char* name) { return median(floor_warm_all(name)); };
        auto floor_warm_min = [&](const char* name) {
            const auto all = floor_warm_all(name);
            return *std::min_element(all.begin(), all.end());
        };
        auto floor_warm_max = [&](const char* name) {
            const auto all = floor_warm_all(name);
            return *std::max_element(all.begin(), all.end());
        };
        const auto warm_rows = warm("rows_ms");
        // Beside the floor the goal holds on a busy machine as on a quiet one: both are read
        // in the same run, their starts taken in turn.
        constexpr double kFloorRatioGoal = 1.2;
        const double floor_rows = floor_warm("rows_ms");
        const bool at_floor = floor_rows > 0 && median(warm_rows) <= kFloorRatioGoal * floor_rows;
        std::printf(
            "  start  to the window shown: first %.0f ms, warm median %.0f ms; to the list's first "
            "rows painted: first %.0f ms, warm median %.0f ms (range %.0f-%.0f)   goal < 500 ms "
            "warm %s\n"
            "         floor: a bare web view window painting static rows, warm median %.0f ms "
            "(range %.0f-%.0f); ratio %s   goal <= %.1fx the floor %s%s\n",
            first("ready_ms"), median(warm("ready_ms")), first("rows_ms"), median(warm_rows),
            *std::min_element(warm_rows.begin(), warm_rows.end()),
            *std::max_element(warm_rows.begin(), warm_rows.end()),
            median(warm_rows) < 500 ? "met" : "MISSED", floor_rows, floor_warm_min("rows_ms"),
            floor_warm_max("rows_ms"), ratio(median(warm_rows), floor_rows).c_str(),
            kFloorRatioGoal, at_floor ? "met" : "MISSED",
            clicked
                ? "\n         (no folder was open at start: the inbox was chosen by a click, as "
                  "a user would, and that wait is included)"
                : "");
        std::printf(
            "         a resident process (window hidden to the tray, then shown as a second start "
            "hands over): shown to painted, median %.0f ms (max %.0f)\n",
            median(resident), *std::max_element(resident.begin(), resident.end()));
        {
            // Until the app's first render the screen answers no key or click (a first screen
            // written as markup is painted before it): how long after the first rows that is.
            const auto rendered = warm("rendered_ms");
            std::vector<double> after_rows;
            for (std::size_t i = 0; i < rendered.size(); ++i)
                after_rows.push_back(std::max(0.0, rendered[i] - warm_rows[i]));
            constexpr double kRenderAfterRowsGoalMs = 50;
            std::printf(
                "         the app's first render (keys and clicks answered): warm median %.0f ms, "
                "%.0f ms after the first rows painted (max %.0f)   goal <= %.0f ms %s\n",
                median(rendered), median(after_rows),
                *std::max_element(after_rows.begin(), after_rows.end()), kRenderAfterRowsGoalMs,
                median(after_rows) <= kRenderAfterRowsGoalMs ? "met" : "MISSED");
        }
        {
            // The engine starts once the page has settled after its first screen: when that was,
            // and when its first IMAP command went out, after the first rows painted.
            const auto settled = warm("settled_ms");
            const auto ended = warm("sync_ended_ms");
            std::vector<double> settled_after, imap_after, imap_launch;
            for (std::size_t i = 0; i < warm_rows.size(); ++i) {
                settled_after.push_back(settled[i] - warm_rows[i]);
                const double imap = imap_after_launch[i + 1];
                if (imap < 0) continue;
                imap_launch.push_back(imap);
                imap_after.push_back(imap - warm_rows[i]);
            }
            constexpr double kImapAfterRowsGoalMs = 1500;
            if (imap_after.empty()) {
                std::printf(
                    "         the engine's first IMAP command: none went out within a "
                    "minute of a start   goal <= %.0f ms after the first rows MISSED\n",
                    kImapAfterRowsGoalMs);
            } else {
                std::printf(
                    "         the engine: the page settled %.0f ms after the first rows painted "
                    "(warm median); its first IMAP command %.0f ms after them (range %.0f-%.0f), "
                    "%.0f ms after launch (first start %.0f ms); its first cycle ended %.0f ms "
                    "after launch%s   goal <= %.0f ms after the rows %s\n",
                    median(settled_after), median(imap_after),
                    *std::min_element(imap_after.begin(), imap_after.end()),
                    *std::max_element(imap_after.begin(), imap_after.end()), median(imap_launch),
                    imap_after_launch[0], median(ended),
                    server ? "" : " (no server behind the relay: the store was kept)",
                    kImapAfterRowsGoalMs,
                    median(imap_after) <= kImapAfterRowsGoalMs ? "met" : "MISSED");
            }
            std::vector<double> late_came;
            for (double ms : late_imap_after_rows)
                if (ms >= 0) late_came.push_back(ms);
            std::printf(
                "         the engine's start as it was (its latest start, %d starts in turn): "
                "first rows %.0f ms, first render %.0f ms, first IMAP command %s after the rows\n",
                late_starts, median(late_rows), median(late_rendered),
                late_came.empty()
                    ? "none within a minute"
                    : (std::to_string(static_cast<long>(median(late_came))) + " ms").c_str());
            if (!peers)
                std::printf("         (no peers asked for: Geary and Thunderbird not started)\n");
            else if (!geary)
                std::printf("         Geary is not installed (apt-get install -y geary)\n");
            print_peer_launches(peer_launches);
            if (peers && !thunderbird)
                std::printf(
                    "         Thunderbird is not installed (apt-get install -y "
                    "thunderbird): not started\n");
        }
        std::printf("         warm medians:");
        for (const char* name : kPhases) std::printf(" %s %.0f", name, median(warm(name)));
        std::printf("\n         floor's warm medians (steps_ms: GTK started):");
        for (const char* name : kBarePhases) std::printf(" %s %.0f", name, floor_warm(name));
        std::printf("\n");
        if (trace) {
            std::printf("         the last start's calls (name, arrival ms, answer ms):\n");
            for (std::size_t at = 0; (at = last_output.find("\ncall ", at)) != std::string::npos;) {
                const std::size_t end = last_output.find('\n', at + 1);
                std::printf("           %s\n", last_output.substr(at + 6, end - at - 6).c_str());
                at = end;
            }
        }
    }
    if (smoke) wf::bench::smoke_reached_end("scale_bench");
    return 0;
}
