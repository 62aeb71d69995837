// A 100,000-message account on a private Dovecot, each figure beside a peer doing the same work
// on the same corpus in the same run:
//   copy   every header and every body into the store (the engine's header and body steps,
//          window after window on one session), beside mbsync pulling the folder into a Maildir;
//   sync   the same copy with every body handed to the search index as the folder passes do,
//          until the index has committed, beside mbsync followed by notmuch new;
//   index  the index rebuilt from the store, beside notmuch new on mbsync's Maildir;
// each in a child process of its own, so its peak resident memory (goal <= 150 MB) is its own;
// then the sizes of the store and the index beside the Maildir and notmuch's database, and the
// start-up of the real shell on the synced data: from the process's start to the message list's
// first rows in the page (goal < 0.5 s warm; the first start is reported apart).
//
//   tests/platform/with_display.sh build/bin/scale_bench [--count N] [--starts S] [--chunk C]
//                                                        [--corpus DIR]
//
// --corpus keeps the generated Maildir in DIR (made on the first run with --count messages,
// copied in as it is on later ones: generating 100,000 messages takes minutes). --starts counts the
// starts of the shell (the first is reported apart, the rest as warm). --startup-only copies the
// folder once and times only the starts (no peers, no index). Needs root (Dovecot's login
// processes), dovecot-imapd, mbsync (isync), notmuch and a display (with_display.sh gives a private
// one and a private D-Bus session); run from the release build.
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/startup.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/search_writer.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "core/sync/search_feed.h"
#include "imap/client.h"
#include "platform/shell/shell_internal.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "support/child_process.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/raw_imap.h"
#include "support/temp_dir.h"
#include "util/log.h"

using namespace std::chrono;
namespace fs = std::filesystem;
namespace engine = wf::core::sync;
using wf::bench::die;
using wf::bench::median;

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-password";
constexpr const char* kFolder = "INBOX";
constexpr std::size_t kRowsPerTransaction = 200;
constexpr seconds kChildLimit{3600};

double ms_since(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

long long now_ns() {
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string describe(const wf::core::CoreError& e) {
    return e.display();
}
std::string describe(wf::storage::StorageError e) {
    return wf::core::CoreError::from(std::move(e)).display();
}
std::string describe(wf::imap::ImapError e) {
    return wf::core::CoreError::from(std::move(e)).display();
}

template <class T, class E>
T must(wf::Result<T, E> r, const std::string& what) {
    if (!r) die(what + ": " + describe(std::move(r).error()));
    return std::move(r).value();
}
template <class E>
void must(wf::Result<void, E> r, const std::string& what) {
    if (!r) die(what + ": " + describe(std::move(r).error()));
}

wf::ImapConfig imap_config(std::uint16_t port) {
    return wf::ImapConfig{"localhost", port, wf::Security::Tls, kUser, false};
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

// ---- the copy (child) ------------------------------------------------------------------------

// --child-copy PORT ACCOUNT_ID INDEX(0|1) CHUNK, XDG_DATA_HOME set: the store there already holds
// the account and the folder row. Window after window of the folder: the headers fetched, parsed
// on the Compute lane and stored, then that window's bodies fetched in requests of CHUNK, written
// and (INDEX 1) handed to the search index; at the end the unread count, the thread ids and the
// index's commit.
int child_copy(char** argv) {
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const auto account_id = wf::Uuid::parse(argv[3]);
    if (!account_id) die("account id: " + account_id.error());
    const bool with_index = std::string(argv[4]) == "1";
    const auto chunk = static_cast<std::size_t>(std::max(1, std::atoi(argv[5])));
    const fs::path database = wf::core::app_database_path();

    const auto start = steady_clock::now();
    auto session = must(
        wf::imap::imap_connect_login(imap_config(port), wf::imap::Credentials::password(kPassword)),
        "login");
    auto selected = must(wf::imap::select_folder(session, kFolder), "SELECT");
    auto db = must(engine::open_store(database), "open");
    std::optional<wf::Uuid> found;
    for (const wf::Folder& f : must(wf::storage::list_account_folders(db, *account_id), "folders"))
        if (f.path == kFolder) found = f.id;
    if (!found) die("no folder row");
    const wf::Uuid folder_id = *found;
    const engine::FolderRef ref{database, *account_id, folder_id, kFolder};
    must(engine::check_uidvalidity(session, db, ref, selected.uid_validity), "UIDVALIDITY");

    auto feed = with_index ? engine::search_index_feed() : nullptr;
    const auto runner = engine::compute_lane_runner();
    std::set<std::string> known_people;
    std::uint32_t last = 0, stored = 0;
    double headers_ms = 0, bodies_ms = 0;
    for (std::uint32_t s = 1; s <= selected.exists; s += engine::kHeaderWindow) {
        auto t0 = steady_clock::now();
        const std::string range =
            std::to_string(s) + ":" +
            std::to_string(std::min(selected.exists, s + engine::kHeaderWindow - 1));
        auto items = must(wf::imap::fetch_headers(session, range, engine::kHeaderFetchLimit),
                          "headers " + range);
        std::uint32_t highest = last;
        auto records =
            engine::build_header_records(items, *account_id, folder_id, 0, highest, runner);
        items.clear();
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.uid < b.uid; });
        for (std::size_t b = 0; b < records.size(); b += kRowsPerTransaction) {
            std::vector<engine::FetchedEmail> batch(
                records.begin() + b,
                records.begin() + std::min(records.size(), b + kRowsPerTransaction));
            const std::uint32_t top = std::max(last, batch.back().uid);
            stored += must(engine::store_header_records(db, batch, *account_id, kFolder, last, top,
                                                        &known_people),
                           "store headers");
            last = top;
        }
        headers_ms += ms_since(t0);

        t0 = steady_clock::now();
        engine::PrefetchStep bodies;
        bodies.folder = ref;
        bodies.prefetch_count = records.size();
        bodies.chunk_size = chunk;
        bodies.index = feed.get();
        bodies.run_elsewhere = runner;
        must(engine::prefetch_bodies(session, bodies, records), "bodies " + range);
        bodies_ms += ms_since(t0);
    }
    (void)wf::imap::imap_logout(session);

    auto t0 = steady_clock::now();
    must(wf::storage::recount_folder_unread(db, folder_id), "recount");
    must(engine::compute_thread_ids(db, stored), "thread ids");
    const double local_ms = ms_since(t0);
    t0 = steady_clock::now();
    if (with_index && !wf::core::search_writer()->flush(minutes(30))) die("index flush timed out");
    const double index_wait_ms = ms_since(t0);
    const double total = ms_since(start);
    std::printf(
        "\nstored %u\nms %.1f\nheaders_ms %.1f\nbodies_ms %.1f\nlocal_ms %.1f\n"
        "index_wait_ms %.1f\nvmhwm_kb %ld\n",
        stored, total, headers_ms, bodies_ms, local_ms, index_wait_ms,
        wf::bench::own_status_kb("VmHWM"));
    std::fflush(stdout);
    wf::core::runtime::shutdown();
    return 0;
}

// --child-reindex, XDG_DATA_HOME set: the index emptied and rebuilt from the store.
int child_reindex() {
    const auto start = steady_clock::now();
    auto count = wf::core::search_writer()->reindex();
    if (!count) die("reindex: " + wf::search::display_reindex_error(count.error()));
    std::printf("\nindexed %u\nms %.1f\nvmhwm_kb %ld\n", *count, ms_since(start),
                wf::bench::own_status_kb("VmHWM"));
    std::fflush(stdout);
    wf::core::runtime::shutdown();
    return 0;
}

// ---- the start-up (child) --------------------------------------------------------------------

bool pump_until(const std::function<bool()>& done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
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

// --child-startup START_NS: the program's start steps and its shell on the data directory of
// XDG_DATA_HOME, then the times from START_NS (the parent's clock just before it started this
// process) to the window shown and to the first rows of the list.
int child_startup(char** argv) {
    const long long start_ns = std::atoll(argv[2]);
    auto since_start = [&] { return (now_ns() - start_ns) / 1e6; };
    wf::app::StartupOptions options;
    auto started = wf::app::run_startup_steps(options);
    if (!started) die("start-up: " + started.error());
    const fs::path data_dir = started->data_dir;
    wf::app::SetupContext context{data_dir, data_dir / "wrenfold.db"};
    wf::app::SetupExtensions extensions = wf::app::default_setup_extensions();
    wf::platform::shell::ShellOptions shell_options;
    shell_options.data_dir = data_dir;
    shell_options.invoke = wf::app::invoke_handler;
    shell_options.setup = [&](wf::app::ShellControl& control) {
        return wf::app::app_setup(control, context, extensions);
    };
    shell_options.close_hides_to_tray = [&] {
        return wf::app::close_hides_to_tray(data_dir, extensions);
    };
    auto shell = std::make_unique<wf::platform::shell::DesktopShell>(std::move(shell_options));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell->application()), nullptr, &error))
        die(std::string("register: ") + (error ? error->message : "?"));
    if (!shell->started() || shell->setup_error()) die("the shell did not start");
    g_application_activate(G_APPLICATION(shell->application()));
    auto visible = [&] {
        return shell->main_window() && gtk_widget_get_visible(GTK_WIDGET(shell->main_window()));
    };
    if (!pump_until(visible, seconds(60))) die("the window never showed");
    const double ready_ms = since_start();
    int rows = 0;
    bool clicked = false;
    double rows_ms = 0;
    const auto until = steady_clock::now() + seconds(60);
    for (int turn = 0; turn < 20000 && steady_clock::now() < until; ++turn) {
        const std::string got = run_in_page(shell->main_view(), kRowsProbe).value_or("0");
        rows = std::atoi(got.c_str());
        if (rows > 0) {
            rows_ms = since_start();
            break;
        }
        if (rows < 0) clicked = true;
        pump_until([] { return false; }, milliseconds(2));
    }
    if (rows <= 0) die("the message list showed no rows within a minute");
    std::printf("\nready_ms %.1f\nrows_ms %.1f\nrows %d\nclicked %d\n", ready_ms, rows_ms, rows,
                clicked ? 1 : 0);
    std::fflush(stdout);
    shell.reset();
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return 0;
}

// ---- the peers -------------------------------------------------------------------------------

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
    must(wf::storage::upsert_folder(db, f), "folder row");
    return d;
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
    std::snprintf(buf, sizeof buf, "%.2f", ours / peer);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child-copy") return child_copy(argv);
    if (argc == 2 && std::string(argv[1]) == "--child-reindex") return child_reindex();
    if (argc == 3 && std::string(argv[1]) == "--child-startup") return child_startup(argv);
    int count = 100000, starts = 6, chunk = 100;
    std::string corpus;
    bool startup_only = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--startup-only") {
            startup_only = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) die("option " + a + " needs a value");
        if (a == "--count")
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--starts")
            starts = std::max(2, std::atoi(argv[i + 1]));
        else if (a == "--chunk")
            chunk = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--corpus")
            corpus = argv[i + 1];
        else
            die("unknown option " + a);
    }
    if (!wf::testing::Dovecot::available()) die("needs root and dovecot-imapd");
    for (const char* peer : {"mbsync", "notmuch"})
        if (!startup_only && wf::testing::run_process({peer, "--version"}).status != 0)
            die(std::string("needs ") + peer + " (apt-get install -y isync notmuch)");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        die("needs a display: run it through tests/platform/with_display.sh");
    const std::string self = fs::canonical("/proc/self/exe").string();

    wf::testing::Dovecot server;
    const std::uint16_t port = server.imaps_port();
    const std::string ca = server.ca_file().string();
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    const std::string maildir = (server.dir() / "home" / kUser / "Maildir").string();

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
        auto run = wf::bench::run_child(
            {"cp", "-a", (generated / "cur").string() + "/.", (fs::path(maildir) / "cur").string()},
            kChildLimit);
        if (run.status != 0) die("copying the corpus failed: " + run.output);
    }
    wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir});
    // Dovecot reads the new files, indexes them and caches their headers before anything is
    // timed.
    std::uint32_t exists = 0;
    {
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
        (void)wf::imap::imap_logout(session);
    }

    wf::testing::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    wf::Account account;
    account.id = wf::Uuid::random_v4();
    account.name = kUser;
    account.email = "alice@example.org";
    account.incoming = imap_config(port);
    const std::string id = account.id.to_string();
    const std::string chunk_text = std::to_string(chunk);

    if (startup_only) {
        const DataHome home = prepare(dir.path() / "copy", account);
        auto copy =
            run_self(self, home, {"--child-copy", std::to_string(port), id, "0", chunk_text});
        std::vector<double> ready, rows;
        for (int s = 0; s < starts; ++s) {
            ::setenv("XDG_DATA_HOME", home.home.c_str(), 1);
            auto run = wf::bench::run_child({self, "--child-startup", std::to_string(now_ns())},
                                            seconds(120));
            if (run.status != 0) die("start-up failed:\n" + run.output);
            ready.push_back(field(run.output, "ready_ms"));
            rows.push_back(field(run.output, "rows_ms"));
        }
        const std::vector<double> warm_rows(rows.begin() + 1, rows.end());
        const std::vector<double> warm_ready(ready.begin() + 1, ready.end());
        std::printf(
            "\nstart-up on %u messages in one folder (release build; stored %.0f in %.0f ms)\n"
            "  start  to the window shown: first %.0f ms, warm median %.0f ms; to the list's first "
            "rows: first %.0f ms, warm median %.0f ms (max %.0f)   goal < 500 ms warm %s\n",
            exists, field(copy.output, "stored"), field(copy.output, "ms"), ready[0],
            median(warm_ready), rows[0], median(warm_rows),
            *std::max_element(warm_rows.begin(), warm_rows.end()),
            median(warm_rows) < 500 ? "met" : "MISSED");
        return 0;
    }

    // mbsync first, then notmuch new on what it copied.
    const fs::path mail = dir.path() / "mbsync";
    auto mbsync = mbsync_copy(dir.path(), port, ca, mail);
    const std::size_t copied = maildir_files(mail);
    if (copied != exists) die("mbsync copied " + std::to_string(copied) + " messages");
    auto notmuch = notmuch_new(dir.path(), mail);

    const DataHome copy_home = prepare(dir.path() / "copy", account);
    auto copy =
        run_self(self, copy_home, {"--child-copy", std::to_string(port), id, "0", chunk_text});
    const DataHome sync_home = prepare(dir.path() / "sync", account);
    auto sync =
        run_self(self, sync_home, {"--child-copy", std::to_string(port), id, "1", chunk_text});
    const std::uintmax_t store = store_bytes(sync_home.data() / "wrenfold.db");
    const std::uintmax_t index = tree_bytes(sync_home.data() / "search_index");
    auto reindex = run_self(self, sync_home, {"--child-reindex"});
    const std::uintmax_t maildir_bytes = tree_bytes(mail, ".notmuch");
    const std::uintmax_t notmuch_bytes = tree_bytes(mail / ".notmuch");

    std::vector<double> ready, rows;
    bool clicked = false;
    for (int s = 0; s < starts; ++s) {
        ::setenv("XDG_DATA_HOME", sync_home.home.c_str(), 1);
        auto run =
            wf::bench::run_child({self, "--child-startup", std::to_string(now_ns())}, seconds(120));
        if (run.status != 0) die("start-up failed:\n" + run.output);
        ready.push_back(field(run.output, "ready_ms"));
        rows.push_back(field(run.output, "rows_ms"));
        clicked = clicked || field(run.output, "clicked") != 0;
    }
    const std::vector<double> warm_ready(ready.begin() + 1, ready.end());
    const std::vector<double> warm_rows(rows.begin() + 1, rows.end());

    const double peers_ms = mbsync.ms + notmuch.ms;
    std::printf(
        "\nscale benchmark: %u messages in one folder (release build, one Dovecot, one run;"
        " stored %.0f, copied %.0f, indexed %.0f, mbsync %zu)\n"
        "  copy   every header and body into the store   ours %8.0f ms  %6.1f MB peak   "
        "mbsync %8.0f ms  %6.1f MB   ratio %s\n"
        "         (headers %.0f ms, bodies %.0f ms, unread count and thread ids %.0f ms)\n"
        "  sync   the copy and the search index          ours %8.0f ms  %6.1f MB peak   "
        "mbsync + notmuch new %8.0f ms   ratio %s   peak goal <= 150 MB %s\n"
        "         (index commit waited for after the copy: %.0f ms)\n"
        "  index  rebuilt from the store                 ours %8.0f ms  %6.1f MB peak   "
        "notmuch new %8.0f ms  %6.1f MB   ratio %s\n"
        "  sizes  store %.1f MB + index %.1f MB = %.1f MB   Maildir %.1f MB + notmuch %.1f MB "
        "= %.1f MB   ratio %s (index beside notmuch's: %s)\n"
        "  start  to the window shown: first %.0f ms, warm median %.0f ms; to the list's first "
        "rows: first %.0f ms, warm median %.0f ms (max %.0f)   goal < 500 ms warm %s%s\n",
        exists, field(sync.output, "stored"), field(copy.output, "stored"),
        field(reindex.output, "indexed"), copied, field(copy.output, "ms"),
        copy.max_rss_kb / 1024.0, mbsync.ms, mbsync.max_rss_kb / 1024.0,
        ratio(field(copy.output, "ms"), mbsync.ms).c_str(), field(copy.output, "headers_ms"),
        field(copy.output, "bodies_ms"), field(copy.output, "local_ms"), field(sync.output, "ms"),
        sync.max_rss_kb / 1024.0, peers_ms, ratio(field(sync.output, "ms"), peers_ms).c_str(),
        sync.max_rss_kb / 1024.0 <= 150 ? "met" : "MISSED", field(sync.output, "index_wait_ms"),
        field(reindex.output, "ms"), reindex.max_rss_kb / 1024.0, notmuch.ms,
        notmuch.max_rss_kb / 1024.0, ratio(field(reindex.output, "ms"), notmuch.ms).c_str(),
        mb(store), mb(index), mb(store + index), mb(maildir_bytes), mb(notmuch_bytes),
        mb(maildir_bytes + notmuch_bytes),
        ratio(static_cast<double>(store + index), maildir_bytes + notmuch_bytes).c_str(),
        ratio(static_cast<double>(index), notmuch_bytes).c_str(), ready[0], median(warm_ready),
        rows[0], median(warm_rows), *std::max_element(warm_rows.begin(), warm_rows.end()),
        median(warm_rows) < 500 ? "met" : "MISSED",
        clicked ? "\n         (no folder was open at start: the inbox was chosen by a click, as a "
                  "user would, and that wait is included)"
                : "");
    return 0;
}
