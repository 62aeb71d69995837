// The real shell with the real front end in a window under Xvfb. This harness may evaluate
// script in the page; the shipped program cannot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/background.h"
#include "app/dispatch.h"
#include "app/program/settings_file.h"
#include "app/program/setup.h"
#include "core/accounts/key_store.h"
#include "core/runtime/runtime.h"
#include "core/sync/sync_manager.h"
#include "memory_secrets.h"
#include "net/child_process.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/web_sandbox.h"
#include "platform/window_driver.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "support/eventually.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

// Xlib last: its macros (None, Status, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace wf::platform::shell {
namespace {

using namespace std::chrono_literals;
using wf::testing::click;
using wf::testing::press_chord;
using wf::testing::pump_for;
using wf::testing::pump_until;
using wf::testing::run_in_page;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;

// The back end's other threads (the send queue's, the index writer's) end once, when the test
// program does, as the program's main ends them: none is still running through its exit.
class EndOfRun : public ::testing::Environment {
  public:
    void TearDown() override { core::runtime::shutdown(); }
};
const bool g_end_registered = (::testing::AddGlobalTestEnvironment(new EndOfRun), true);

namespace fs = std::filesystem;

std::string today_log(const fs::path& data_dir) {
    return wf::testing::read_file(data_dir / "logs" /
                                  ("wrenfold.log." + format_date(utc_date_of(Instant::now()))));
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A call as the page's bridge makes it: with the key the shell gave the page.
std::string call_script(const std::string& cmd, const std::string& args) {
    return "return await window.webkit.messageHandlers.invoke.postMessage({cmd: " +
           js_string_literal(cmd) + ", args: " + js_string_literal(args) +
           ", key: window.__wrenfoldBridgeKey});";
}

// A few commands with behaviours the bridge must carry (answer on another thread, answer twice,
// never answer); every other name goes to the real dispatcher.
void test_commands(std::string_view command, std::string_view args, app::EventSink& events,
                   app::AnswerFn answer) {
    if (command == "echo_args") {
        answer({true, std::string(args)});
    } else if (command == "answer_later") {
        std::thread([answer] {
            // Answered a real moment later, after the call has returned to the page.
            std::this_thread::sleep_for(50ms);
            answer({true, "\"later\""});
        }).detach();
    } else if (command == "answer_twice") {
        answer({false, "first"});
        answer({true, "\"second\""});
    } else if (command == "never_answer") {
        // drops its answer
    } else if (command == "which_thread") {
        answer({true, std::this_thread::get_id() == std::thread::id() ? "null" : "\"worker\""});
    } else {
        wf::app::invoke_handler(command, args, events, std::move(answer));
    }
}

class ShellWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        data_dir = tmp.path() / "share" / "wrenfold";
        fs::create_directories(data_dir / "logs");
        log::shutdown();
        log::SinkOptions sink;
        sink.log_dir = data_dir / "logs";
        ASSERT_TRUE(log::install(sink));
        main_thread = std::this_thread::get_id();
    }
    void TearDown() override {
        shell.reset();
        // The readiness task may have started the engine on this test's data directory: it
        // stops with the test, as the program stops it before it ends, and never outlives the
        // directory or reaches the program's exit still opening the store.
        if (auto manager = app::get_sync_manager(); manager) {
            (*manager)->stop();
            app::app_state().set_sync_manager(nullptr);
        }
        log::shutdown();
    }

    // Starts the first instance as the program does, and waits for the page to load.
    void start(bool wait_for_page = true) {
        ShellOptions options;
        options.data_dir = data_dir;
        options.invoke = [this](std::string_view c, std::string_view a, app::EventSink& e,
                                app::AnswerFn f) {
            {
                std::lock_guard lock(invoked_mutex);
                invoked.emplace_back(c, a);
            }
            if (c == "which_thread") {
                f({true, std::this_thread::get_id() == main_thread ? "\"main\"" : "\"worker\""});
                return;
            }
            if (c == "trigger_sync")
                f = [f = std::move(f), answered = syncs_answered](app::CommandAnswer a) {
                    f(std::move(a));
                    ++*answered;
                };
            test_commands(c, a, e, std::move(f));
        };
        options.setup = [this](app::ShellControl& control) {
            app::SetupContext context{data_dir, data_dir / "wrenfold.db", 200ms};
            return app::app_setup(control, context, extensions);
        };
        options.close_hides_to_tray = [this] {
            return app::close_hides_to_tray(data_dir, extensions);
        };
        shell = std::make_unique<DesktopShell>(std::move(options));
        GError* error = nullptr;
        ASSERT_TRUE(g_application_register(G_APPLICATION(shell->application()), nullptr, &error))
            << (error ? error->message : "");
        ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(shell->application())));
        ASSERT_TRUE(shell->started());
        ASSERT_FALSE(shell->setup_error().has_value());
        g_application_activate(G_APPLICATION(shell->application()));
        if (!wait_for_page) return;
        ASSERT_TRUE(pump_until([&] { return visible(); }, 30s))
            << "the front end never said it was ready";
    }

    bool visible() {
        return shell->main_window() && gtk_widget_get_visible(GTK_WIDGET(shell->main_window()));
    }
    WebKitWebView* view() { return shell->main_view(); }

    TempDir tmp;
    ScopedEnv data_home{"XDG_DATA_HOME", (tmp.path() / "share").c_str()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (tmp.path() / "config").c_str()};
    fs::path data_dir;
    app::SetupExtensions extensions = app::default_setup_extensions();
    std::unique_ptr<DesktopShell> shell;
    std::thread::id main_thread;
    std::mutex invoked_mutex;                                  // guards invoked
    std::vector<std::pair<std::string, std::string>> invoked;  // (command, arguments), as called
    // Answers of trigger_sync given so far, counted after the shell has had them.
    std::shared_ptr<std::atomic<int>> syncs_answered = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ShellWindow, StaysHiddenUntilTheFrontEndIsReadyAndShowsOnlyOnce) {
    bool ready_seen = false;
    bool shown_before_ready = false;
    start(/*wait_for_page=*/false);
    shell->on_frontend_event("app-ready", [&] { ready_seen = true; });
    struct Flags {
        bool* ready;
        bool* early;
    } flags{&ready_seen, &shown_before_ready};
    g_signal_connect(shell->main_window(), "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* f = static_cast<Flags*>(p);
                         if (!*f->ready) *f->early = true;
                     }),
                     &flags);
    EXPECT_FALSE(visible());
    ASSERT_TRUE(pump_until([&] { return visible(); }, 30s));
    EXPECT_TRUE(ready_seen);
    EXPECT_FALSE(shown_before_ready);

    // A second "app-ready" (a reload says it again) changes nothing.
    gtk_widget_hide(GTK_WIDGET(shell->main_window()));
    run_in_page(view(),
                "window.webkit.messageHandlers.event.postMessage("
                "{event: 'app-ready', payload: 'null', key: window.__wrenfoldBridgeKey});"
                " return true;");
    pump_for(600ms);
    EXPECT_FALSE(visible());
    log::flush();
    EXPECT_EQ(count(today_log(data_dir),
                    " INFO wrenfold_app: Frontend ready, starting sync manager once the page "
                    "has settled (at most 200 ms)\n"),
              1u);
}

// The page's text is in the desktop's interface font, and follows it when it changes.
TEST_F(ShellWindow, ThePageUsesTheDesktopsInterfaceFont) {
    start();
    auto body_font = [&] {
        return run_in_page(view(), "return getComputedStyle(document.body).fontFamily;")
            .value_or("");
    };
    GtkSettings* gtk = gtk_settings_get_default();
    gchar* saved = nullptr;
    g_object_get(gtk, "gtk-font-name", &saved, nullptr);
    ASSERT_NE(saved, nullptr);
    PangoFontDescription* desktop = pango_font_description_from_string(saved);
    EXPECT_EQ(body_font(),
              "\"" + std::string(pango_font_description_get_family(desktop)) + ", sans-serif\"");
    pango_font_description_free(desktop);

    g_object_set(gtk, "gtk-font-name", "Lato Bold 11", nullptr);
    EXPECT_TRUE(pump_until([&] { return body_font() == "\"Lato, sans-serif\""; }, 10s))
        << body_font();
    g_object_set(gtk, "gtk-font-name", "DejaVu Serif, Sans 10", nullptr);
    EXPECT_TRUE(
        pump_until([&] { return body_font().find("DejaVu Serif") != std::string::npos; }, 10s))
        << body_font();
    EXPECT_EQ(body_font(), "\"\\\"DejaVu Serif\\\", Sans, sans-serif\"");
    g_object_set(gtk, "gtk-font-name", saved, nullptr);
    g_free(saved);
}

// The desktop's clock (GNOME's setting, held in memory for the test) reaches the page before its
// first date is written, and a change of it reaches the open page.
TEST_F(ShellWindow, ThePageHearsTheDesktopsClock) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
               : nullptr;
    WF_NEEDS(schema ? std::string()
                    : "gsettings-desktop-schemas (no org.gnome.desktop.interface schema)");
    g_settings_schema_unref(schema);
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    ASSERT_TRUE(g_settings_set_string(desktop, "clock-format", "12h"));
    start();
    auto clock = [&] {
        return run_in_page(view(),
                           "return getComputedStyle(document.documentElement)"
                           ".getPropertyValue('--desktop-clock').trim();")
            .value_or("");
    };
    EXPECT_EQ(clock(), "\"12h\"");
    ASSERT_TRUE(g_settings_set_string(desktop, "clock-format", "24h"));
    EXPECT_TRUE(pump_until([&] { return clock() == "\"24h\""; }, 10s)) << clock();
    // The desktop's font is still there beside it.
    EXPECT_NE(
        run_in_page(view(), "return getComputedStyle(document.body).fontFamily;").value_or(""),
        "\"system-ui, sans-serif\"");
    g_settings_reset(desktop, "clock-format");
    g_object_unref(desktop);
}

// The page learns how long after its "app-ready" the background sync starts, so its status can
// say when instead of only that it waits: at once, as its own "app-settled" starts it.
TEST_F(ShellWindow, ThePageHearsWhenTheFirstSyncStarts) {
    start();
    EXPECT_EQ(run_in_page(view(), "return window.__wrenfoldStart.syncDelayMs;").value_or(""), "0");
}

// The shell asks for the inbox's first page and size at start, with the arguments the page's
// first screen gives them: the page takes those answers and asks for neither itself.
TEST_F(ShellWindow, TheInboxsFirstPageIsAskedForOnceAtStart) {
    {
        auto db = storage::open_database(data_dir / "wrenfold.db");
        ASSERT_TRUE(db);
        Account account;
        account.id = Uuid::random_v4();
        account.name = "Alice";
        account.email = "alice@example.org";
        ASSERT_TRUE(storage::insert_account(*db, account));
        Folder inbox;
        inbox.id = Uuid::random_v4();
        inbox.account_id = account.id;
        inbox.name = inbox.path = "INBOX";
        inbox.special = SpecialFolder::Inbox;
        ASSERT_TRUE(storage::upsert_folder(*db, inbox));
    }
    start();
    pump_for(1500ms);  // the page has rendered its list and made its first screen's calls
    std::vector<std::string> commands;
    std::string first_list_args, first_count_args;
    std::vector<std::string> counts;  // the arguments of every count asked for
    {
        std::lock_guard lock(invoked_mutex);
        for (const auto& [command, args] : invoked) {
            commands.push_back(command);
            if (command == "list_emails" && first_list_args.empty()) first_list_args = args;
            if (command == "count_emails" && first_count_args.empty()) first_count_args = args;
            // Those asked before the page's first screen made its other calls.
            if (command == "count_emails" &&
                std::find(commands.begin(), commands.end(), "list_accounts") == commands.end())
                counts.push_back(args);
        }
    }
    // The shell writes the arguments' keys in order; the page writes folderId first.
    EXPECT_EQ(first_list_args.rfind("{\"excludeShield\":true,\"folderId\":", 0), 0u)
        << first_list_args;
    // The shell's two calls come right after the settings and folders; the page's first screen
    // asks for neither before its other calls (a later refresh may list the inbox again).
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
              (std::vector<std::string>{"load_settings", "list_all_folders", "list_emails",
                                        "count_emails"}));
    const auto accounts = std::find(commands.begin(), commands.end(), "list_accounts");
    ASSERT_NE(accounts, commands.end());
    EXPECT_EQ(std::count(commands.begin(), accounts, "list_emails"), 1);
    // The list's end asks a count of its own a moment after the first rows (what stays on the
    // server), with other arguments: the shell's count is the one not asked again.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), first_count_args), 1)
        << ::testing::PrintToString(counts);
}

// The shell's event sink is shared with work that may outlive the shell (the background
// forwarders end only with the runtime): once the shell is gone, its events go nowhere.
TEST_F(ShellWindow, EventsAfterTheShellIsGoneGoNowhere) {
    start();
    const std::shared_ptr<app::EventSink> events = shell->events();
    shell.reset();
    std::thread([&] { events->emit("bucket-status", "[]"); }).join();
    events->emit("sync-status", "{\"status\":\"idle\"}");
    pump_for(200ms);  // a job that had been queued would run here
}

// A task command holds the sink it was called with until it ends, which may be after the shell:
// a sync whose server answers only once the window has gone still reports into a live sink.
TEST_F(ShellWindow, ATaskCommandThatEndsAfterTheShellReportsIntoNothing) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    testing::ScopedMemorySecrets secrets;
    Account account;
    account.id = Uuid::random_v4();
    account.name = "Alice";
    account.email = "alice@example.org";
    // A server that takes the connection and says nothing until it closes.
    account.incoming =
        ImapConfig{"127.0.0.1", ntohs(address.sin_port), Security::Tls, "alice", false};
    {
        auto db = storage::open_database(data_dir / "wrenfold.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::insert_account(*db, account));
    }
    ASSERT_TRUE(core::store_account_password(account.id, "alice-password"));
    extensions.start_background_services = nullptr;  // only the command connects
    start();
    // The undo-send queue holds a share of the sink as well: without it, only what the command
    // itself relies on keeps the sink.
    app::app_state().set_send_queue(nullptr);
    run_in_page(view(),
                "window.webkit.messageHandlers.invoke.postMessage({cmd: 'trigger_sync', args: "
                "'{}', key: window.__wrenfoldBridgeKey}); return true;");
    int session = -1;
    ASSERT_TRUE(pump_until(
        [&] {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 0) == 1) session = ::accept4(listener, nullptr, nullptr, 0);
            return session >= 0;
        },
        20s))
        << "the sync never connected";
    shell.reset();
    ::close(session);  // the handshake fails now: the sync ends and reports
    ::close(listener);
    EXPECT_TRUE(wf::testing::eventually([&] { return *syncs_answered > 0; }, 30s));
    EXPECT_EQ(syncs_answered->load(), 1);
}

TEST_F(ShellWindow, CallsAreAnsweredOnceOffTheMainThread) {
    start();
    auto call = [&](const std::string& cmd, const std::string& args) {
        return run_in_page(view(), call_script(cmd, args)).value_or("");
    };
    EXPECT_EQ(call("echo_args", "{\"\\u00e9\":[1,2]}"),
              "\"{\\\"ok\\\":true,\\\"value\\\":{\\\"\\\\u00e9\\\":[1,2]}}\"");
    EXPECT_EQ(call("answer_later", "{}"), "\"{\\\"ok\\\":true,\\\"value\\\":\\\"later\\\"}\"");
    EXPECT_EQ(call("answer_twice", "{}"), "\"{\\\"ok\\\":false,\\\"error\\\":\\\"first\\\"}\"");
    EXPECT_EQ(call("never_answer", "{}"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"Command never_answer ended without an "
              "answer\\\"}\"");
    EXPECT_EQ(call("no_such_command", "{}"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"Command no_such_command not found\\\"}\"");
    EXPECT_EQ(call("which_thread", "{}"), "\"{\\\"ok\\\":true,\\\"value\\\":\\\"worker\\\"}\"");
    EXPECT_EQ(call("plugin:window|nope", "{}"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"Command plugin:window|nope not found\\\"}\"");
    // A call without a name is refused by the shell itself.
    EXPECT_EQ(run_in_page(view(),
                          "return await window.webkit.messageHandlers.invoke.postMessage("
                          "{key: window.__wrenfoldBridgeKey});"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"A call needs a command name\\\"}\"");

    // Fifty calls at once all come back, each with its own answer.
    auto many = run_in_page(view(), R"(
        const calls = [];
        for (let i = 0; i < 50; i++)
          calls.push(window.webkit.messageHandlers.invoke.postMessage(
            {cmd: i % 2 ? 'echo_args' : 'answer_later', args: JSON.stringify({n: i}),
             key: window.__wrenfoldBridgeKey}));
        const answers = (await Promise.all(calls)).map((a) => JSON.parse(a));
        return answers.every((a, i) => a.ok && (i % 2 ? a.value.n === i : a.value === 'later'));)");
    EXPECT_EQ(many, "true");
}

// Only the app's own page reaches the bridge: script in a frame inside it, of another origin or
// of the app's own, has its calls and events refused, and one of another origin reaches neither
// the page's key nor its handlers. (A frame of the app's own origin can script the page itself,
// whose calls are the page's.) The page's own calls carry the key.
TEST_F(ShellWindow, TheBridgeAnswersOnlyTheAppsMainFrame) {
    start();
    bool frame_event_heard = false;
    shell->on_frontend_event("from-a-frame", [&] { frame_event_heard = true; });
    // Script running in every frame below the top one (the page's policy lets no frame run its
    // own): a call and an event through its own window's handlers, and, from another origin,
    // through the top window's; it tells the page what it got.
    const std::string in_frames =
        "if (window !== window.top) (async () => {"
        " let ownOrigin = false;"
        " try { ownOrigin = !!window.top.document; } catch (e) {}"
        " const tried = [];"
        " for (const w of ownOrigin ? [window] : [window, window.top]) {"
        "  try {"
        "   const h = w.webkit.messageHandlers;"
        "   h.event.postMessage({event: 'from-a-frame', payload: 'null',"
        "                        key: w.__wrenfoldBridgeKey});"
        "   tried.push(await h.invoke.postMessage({cmd: 'echo_args', args: '{\"frame\":1}',"
        "                                          key: w.__wrenfoldBridgeKey}));"
        "  } catch (e) { tried.push('unreachable: ' + e); }"
        " }"
        " parent.postMessage({frameSaid: tried}, '*');"
        "})();";
    WebKitUserScript* frame_script =
        webkit_user_script_new(in_frames.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()),
                                           frame_script);
    webkit_user_script_unref(frame_script);
    struct Case {
        const char* what;
        const char* sandbox;  // the frame's sandbox attribute, or null for none
    };
    for (const Case& c : {Case{"a frame of another origin", "allow-scripts"},
                          Case{"a frame of the app's own origin", nullptr}}) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(invoked_mutex);
            invoked.clear();
        }
        const auto said = run_in_page(
            view(),
            "const f = document.createElement('iframe');" +
                (c.sandbox ? "f.setAttribute('sandbox', " + js_string_literal(c.sandbox) + ");"
                           : std::string()) +
                "f.srcdoc = '<p>a frame</p>';"
                "const said = new Promise((done) => window.addEventListener('message',"
                " (e) => e.data && e.data.frameSaid && done(e.data.frameSaid)));"
                "document.body.appendChild(f);"
                "const answers = await said; f.remove(); return answers;");
        ASSERT_TRUE(said.has_value());
        pump_for(300ms);  // an event would have been handled by now
        {
            std::lock_guard lock(invoked_mutex);
            for (const auto& [command, args] : invoked)
                EXPECT_NE(args, "{\"frame\":1}") << "a frame's call reached " << command;
        }
        EXPECT_FALSE(frame_event_heard) << "a frame's event reached the shell";
        // Each attempt was refused or could not reach the handlers at all.
        EXPECT_EQ(said->find("\\\"ok\\\":true"), std::string::npos) << *said;
    }

    // The page's own call, with the page's key, is answered; without it, refused.
    EXPECT_EQ(run_in_page(view(), call_script("echo_args", "{\"page\":1}")),
              "\"{\\\"ok\\\":true,\\\"value\\\":{\\\"page\\\":1}}\"");
    EXPECT_EQ(run_in_page(view(),
                          "return await window.webkit.messageHandlers.invoke.postMessage("
                          "{cmd: 'echo_args', args: '{}', key: 'guessed'});"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"Calls are only accepted from Wrenfold's "
              "own pages\\\"}\"");
    run_in_page(view(),
                "window.webkit.messageHandlers.event.postMessage({event: 'from-a-frame',"
                " payload: 'null'}); return true;");
    pump_for(300ms);
    EXPECT_FALSE(frame_event_heard) << "an event without the page's key was heard";
    run_in_page(view(),
                "window.webkit.messageHandlers.event.postMessage({event: 'from-a-frame',"
                " payload: 'null', key: window.__wrenfoldBridgeKey}); return true;");
    EXPECT_TRUE(pump_until([&] { return frame_event_heard; }, 5s));
}

// GTK draws a <select>'s open list, the file dialogs and the title bar: they follow the theme
// the page names, and "system" gives GTK back the desktop's own preference.
// The process that renders the page (and every mail in it) runs under bubblewrap with a seccomp
// filter, in namespaces of its own, and sees none of the user's files: the data folder with
// the database is not in its file system at all.
TEST_F(ShellWindow, TheWebProcessRunsConfined) {
    // Inside a chroot bubblewrap can make no sandbox at all; the window runs unconfined there.
    if (!wf::platform::shell::web_sandbox_available())
        GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    start();
    const std::vector<int> web = wf::testing::descendant_pids(::getpid(), "WebKitWebProces");
    ASSERT_FALSE(web.empty()) << "no web process below this one";
    ASSERT_TRUE(fs::exists(data_dir / "wrenfold.db"));
    for (int pid : web) {
        SCOPED_TRACE("web process " + std::to_string(pid));
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        const std::string status = wf::testing::read_file(proc / "status");
        auto field = [&](const std::string& name) {
            const auto at = status.find("\n" + name + ":");
            if (at == std::string::npos) return std::string();
            const auto from = status.find_first_not_of(" \t", at + name.size() + 2);
            return status.substr(from, status.find('\n', from) - from);
        };
        EXPECT_EQ(field("Seccomp"), "2") << status;  // a filter, not strict mode or none
        EXPECT_EQ(field("NoNewPrivs"), "1") << status;
        // Its own process namespace: the kernel lists its number there after this one's.
        EXPECT_NE(field("NSpid").find_first_of(" \t"), std::string::npos) << status;
        EXPECT_NE(fs::read_symlink(proc / "ns" / "pid"), fs::read_symlink("/proc/self/ns/pid"));
        EXPECT_NE(fs::read_symlink(proc / "ns" / "net"), fs::read_symlink("/proc/self/ns/net"));
        // Its file system: WebKit's own files are there, the user's data is not. Of the data
        // folder it has only the path to the web view's own store, which WebKit mounts in.
        const fs::path seen = proc / "root";
        EXPECT_TRUE(fs::exists(seen / "usr" / "lib"));
        EXPECT_FALSE(fs::exists(seen / (data_dir / "wrenfold.db").relative_path()));
        std::vector<std::string> data_entries;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(seen / data_dir.relative_path(), ec))
            data_entries.push_back(e.path().filename().string());
        EXPECT_LE(data_entries.size(), 1u) << ::testing::PrintToString(data_entries);
        for (const std::string& entry : data_entries) EXPECT_EQ(entry, "webview");
    }
}

TEST_F(ShellWindow, GtkDrawsInThePagesTheme) {
    start();
    pump_for(1500ms);  // the page has named its own theme ("system", by the default settings)
    GtkSettings* gtk = gtk_settings_get_default();
    ASSERT_NE(gtk, nullptr);
    auto set_theme = [&](const std::string& theme) {
        return run_in_page(view(),
                           "const a = JSON.parse(await window.webkit.messageHandlers.invoke"
                           ".postMessage({cmd: 'plugin:window|set_theme', args: '{\"theme\":\"" +
                               theme +
                               "\"}', key: window.__wrenfoldBridgeKey})); return a.ok ? 'ok' : "
                               "a.error;")
            .value_or("");
    };
    auto gtk_dark = [&] {
        gboolean dark = FALSE;
        g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark != FALSE;
    };
    auto page_dark = [&] {
        return run_in_page(view(), "return matchMedia('(prefers-color-scheme: dark)').matches;")
            .value_or("");
    };
    // [theme named, GTK draws dark]. The page's own media query follows GTK, so "system" must
    // be the desktop's preference, not the last theme named.
    const std::pair<std::string, bool> steps[] = {
        {"dark", true}, {"system", false}, {"dark", true}, {"light", false}, {"system", false}};
    for (const auto& [theme, dark] : steps) {
        EXPECT_EQ(set_theme(theme), "\"ok\"") << theme;
        EXPECT_EQ(gtk_dark(), dark) << theme;
        const std::string media = dark ? "true" : "false";
        EXPECT_TRUE(pump_until([&] { return page_dark() == media; }, 5s)) << theme;
    }
    EXPECT_EQ(set_theme("purple"), "\"A theme is \\\"dark\\\", \\\"light\\\" or \\\"system\\\"\"");
    EXPECT_FALSE(gtk_dark());
}

TEST_F(ShellWindow, EventsFromAnyThreadReachThePage) {
    start();
    run_in_page(view(), R"(
        window.__got = [];
        // The engine's own first cycle (200 ms after the page is ready) reports "idle" and may
        // replace the state shown by the time the page is looked at: what counts is that it was
        // shown.
        window.__shown = false;
        new MutationObserver(() => {
          if (document.body.innerText.includes('a@b.example')) window.__shown = true;
        }).observe(document.body, {subtree: true, childList: true, characterData: true});
        const deliver = window.__wrenfoldEvent;
        window.__wrenfoldEvent = (name, payload) => { window.__got.push([name, payload]); deliver(name, payload); };
        return true;)");
    std::thread([&] {
        shell->events()->emit("sync-status",
                              "{\"status\":\"syncing\",\"account\":\"a@b.example\"}");
        shell->events()->emit("account-health-changed", "{\"x\":\"</script>\\u2028\"}");
    }).join();
    std::string got;
    ASSERT_TRUE(pump_until(
        [&] {
            got = run_in_page(view(), "return JSON.stringify(window.__got);").value_or("");
            return got.find("account-health-changed") != std::string::npos;
        },
        10s))
        << got;
    EXPECT_NE(got.find("sync-status"), std::string::npos);
    EXPECT_LT(got.find("sync-status"), got.find("account-health-changed"));  // in emission order
    // The front end's own listener shows the sync state.
    ASSERT_TRUE(
        pump_until([&] { return run_in_page(view(), "return window.__shown;") == "true"; }, 20s));
}

TEST_F(ShellWindow, UnknownPathsServeIndexWithTheSecurityPolicy) {
    start();
    webkit_web_view_load_uri(view(), "wrenfold://app/no/such/page");
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view()); }, 60s));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "wrenfold://app/no/such/page");
    auto page = run_in_page(view(), R"(
        const r = await fetch('/no/such/page?x=1');
        const text = await r.text();
        return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),
                text.includes('<div id="app">') && text.includes('type="module"')];)");
    EXPECT_EQ(page,
              "[200,\"text/html; charset=utf-8\",\"default-src 'self'; style-src 'self' "
              "'unsafe-inline'; img-src 'self' data: https:\",true]");
    EXPECT_EQ(run_in_page(view(), "return !!document.querySelector('script[type=module]');"),
              "true");

    // Every asset carries the policy too, and the policy holds: no inline script runs.
    auto assets = run_in_page(view(), R"(
        const urls = [...document.querySelectorAll('script[src],link[rel=stylesheet]')].map((e) => e.src || e.href);
        urls.push('/tray-icon.png', '/assets/missing.js');
        const out = [];
        for (const u of urls) {
          const r = await fetch(u);
          out.push([r.status, r.headers.get('content-security-policy') !== null]);
        }
        return out;)");
    ASSERT_TRUE(assets.has_value());
    EXPECT_EQ(assets->find("false"), std::string::npos) << *assets;
    EXPECT_NE(assets->find("[200,true]"), std::string::npos) << *assets;
    auto inline_script = run_in_page(view(), R"(
        let violated = false;
        document.addEventListener('securitypolicyviolation', () => { violated = true; });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        await new Promise((r) => setTimeout(r, 100));
        return [window.__inlineRan === true, violated];)");
    EXPECT_EQ(inline_script, "[false,true]");
}

TEST_F(ShellWindow, ASettingChangedOnTheSettingsScreenIsInTheFile) {
    start();
    ASSERT_TRUE(pump_until([&] { return click(view(), ".titlebar button[aria-pressed]"); }, 30s));
    ASSERT_TRUE(pump_until([&] { return click(view(), "#tab-application"); }, 30s));
    ASSERT_TRUE(click(view(), "#setting-close_to_tray"));
    ASSERT_TRUE(click(view(), ".settings-actions button[type=submit]"));
    ASSERT_TRUE(pump_until(
        [&] {
            return run_in_page(view(),
                               "return document.body.innerText.includes('Settings saved.');") ==
                   "true";
        },
        10s));
    const std::string file = wf::testing::read_file(data_dir / "settings.json");
    EXPECT_NE(file.find("\n  \"close_to_tray\": true,\n"), std::string::npos) << file;
    EXPECT_TRUE(app::load_settings_json(data_dir).close_to_tray);

    // The next close request reads it: the window goes to the tray.
    gtk_window_close(shell->main_window());
    pump_for(200ms);
    ASSERT_NE(shell->main_window(), nullptr);
    EXPECT_FALSE(visible());
}

TEST_F(ShellWindow, TheTrayMenuShowsTheWindowAndQuitEndsTheRunWithZero) {
    start();
    AppIndicator* tray = shell->tray();
    ASSERT_NE(tray, nullptr);
    // The desktop lists the item by the program's name.
    EXPECT_STREQ(app_indicator_get_id(tray), "wrenfold");
    EXPECT_STREQ(app_indicator_get_title(tray), "Wrenfold");
    ASSERT_EQ(GTK_WIDGET(app_indicator_get_menu(tray)), shell->tray_menu());

    std::vector<std::string> labels;
    std::vector<GtkMenuItem*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell->tray_menu()));
    for (GList* l = children; l; l = l->next) {
        GtkMenuItem* item = GTK_MENU_ITEM(l->data);
        items.push_back(item);
        labels.push_back(gtk_menu_item_get_label(item));
        EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(item)));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(item)));
        EXPECT_EQ(gtk_menu_item_get_accel_path(item), nullptr);
        EXPECT_EQ(gtk_menu_item_get_submenu(item), nullptr);
    }
    g_list_free(children);
    ASSERT_EQ(labels, (std::vector<std::string>{"Show Wrenfold", "Quit"}));

    // "Show Wrenfold" brings back a window hidden to the tray.
    gtk_widget_hide(GTK_WIDGET(shell->main_window()));
    gtk_menu_item_activate(items[0]);
    EXPECT_TRUE(visible());

    // "Quit" ends the shell's run with status 0, keeping the window state.
    const fs::path state = window_state_file(data_dir, "main");
    fs::remove(state);
    struct Run {
        GtkMenuItem* quit;
        bool timed_out = false;
        GApplication* app;
    } run{items[1], false, G_APPLICATION(shell->application())};
    g_idle_add(
        +[](gpointer p) -> gboolean {
            gtk_menu_item_activate(static_cast<Run*>(p)->quit);
            return G_SOURCE_REMOVE;
        },
        &run);
    guint guard = g_timeout_add_seconds(
        30,
        +[](gpointer p) -> gboolean {
            auto* r = static_cast<Run*>(p);
            r->timed_out = true;
            g_application_quit(r->app);
            return G_SOURCE_REMOVE;
        },
        &run);
    const int status = g_application_run(G_APPLICATION(shell->application()), 0, nullptr);
    ASSERT_FALSE(run.timed_out) << "Quit did not end the run";
    g_source_remove(guard);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(state));
}

TEST_F(ShellWindow, TheKeyCombinationTogglesTheWindowSystemWide) {
    start();
    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keyboard, &event_base, &error_base, &major, &minor));

    press_chord(keyboard, {XK_Control_L, XK_Shift_L, XK_m});
    EXPECT_TRUE(pump_until([&] { return !visible(); }, 10s)) << "Ctrl+Shift+M did not hide";
    // Other combinations are not ours.
    press_chord(keyboard, {XK_Control_L, XK_m});
    press_chord(keyboard, {XK_Shift_L, XK_m});
    pump_for(300ms);
    EXPECT_FALSE(visible());
    press_chord(keyboard, {XK_Control_L, XK_Shift_L, XK_m});
    EXPECT_TRUE(pump_until([&] { return visible(); }, 10s)) << "Ctrl+Shift+M did not show";
    pump_for(300ms);  // the release that follows changes nothing
    EXPECT_TRUE(visible());
    XCloseDisplay(keyboard);
}

TEST_F(ShellWindow, StartAtLoginSavedOnTheSettingsScreenSwitchesTheAutostartEntry) {
    start();
    const fs::path entry = tmp.path() / "config" / "autostart" / "wrenfold.desktop";
    ASSERT_FALSE(fs::exists(entry));  // start_on_login is off and the entry absent: aligned
    ASSERT_TRUE(pump_until([&] { return click(view(), ".titlebar button[aria-pressed]"); }, 30s));
    ASSERT_TRUE(pump_until([&] { return click(view(), "#tab-application"); }, 30s));
    ASSERT_TRUE(click(view(), "#setting-start_on_login"));
    ASSERT_TRUE(click(view(), ".settings-actions button[type=submit]"));
    auto saved = [&] {
        return run_in_page(view(), "return document.body.innerText.includes('Settings saved.');") ==
               "true";
    };
    ASSERT_TRUE(pump_until(saved, 10s));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(app::load_settings_json(data_dir).start_on_login);
    EXPECT_NE(wf::testing::read_file(entry).find("\nExec="), std::string::npos);

    ASSERT_TRUE(click(view(), "#setting-start_on_login"));
    ASSERT_TRUE(click(view(), ".settings-actions button[type=submit]"));
    ASSERT_TRUE(pump_until(saved, 10s));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(app::load_settings_json(data_dir).start_on_login);
}

TEST_F(ShellWindow, ACorruptSettingsFileIsKeptAndTheProgramStarts) {
    fs::create_directories(data_dir);
    wf::testing::write_file(data_dir / "settings.json", "{\"sync_interval_minutes\": 5,,");
    start();  // shown once the front end is ready
    // The first start records that the templates are seeded: the unreadable file is kept
    // as the backup before the settings are written again.
    EXPECT_EQ(wf::testing::read_file(data_dir / "settings.json.bak"),
              "{\"sync_interval_minutes\": 5,,");
    EXPECT_TRUE(app::load_settings_json(data_dir).templates_seeded);
    ASSERT_TRUE(pump_until([&] { return click(view(), ".titlebar button[aria-pressed]"); }, 30s));
    ASSERT_TRUE(pump_until([&] { return click(view(), "#tab-sync"); }, 30s));
    ASSERT_TRUE(click(view(), "#setting-sync_on_startup"));
    ASSERT_TRUE(click(view(), ".settings-actions button[type=submit]"));
    ASSERT_TRUE(pump_until(
        [&] {
            return run_in_page(view(),
                               "return document.body.innerText.includes('Settings saved.');") ==
                   "true";
        },
        10s));
    EXPECT_EQ(wf::testing::read_file(data_dir / "settings.json.bak"),
              "{\"sync_interval_minutes\": 5,,");
    EXPECT_FALSE(app::load_settings_json(data_dir).sync_on_startup);
}

TEST_F(ShellWindow, TheWindowHasItsFixedShapeAndAScreenshotIsKept) {
    start();
    GtkWindow* w = shell->main_window();
    EXPECT_FALSE(gtk_window_get_decorated(w));
    EXPECT_TRUE(gtk_window_get_resizable(w));
    EXPECT_STREQ(gtk_window_get_title(w), "Wrenfold");
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    EXPECT_NE(gtk_window_get_icon(w), nullptr);  // the tray image
    gtk_window_resize(w, 500, 300);              // below the minimum
    pump_for(300ms);
    gtk_window_get_size(w, &width, &height);
    EXPECT_GE(width, 800);
    EXPECT_GE(height, 600);
    gtk_window_resize(w, 1200, 800);

    // Let the page lay itself out, then keep a picture of it for people to look at.
    ASSERT_TRUE(pump_until(
        [&] {
            return run_in_page(view(), "return document.querySelector('[data-ready]') !== null;") ==
                   "true";
        },
        10s));
    pump_for(500ms);
    fs::create_directories(WF_TEST_OUTPUT_DIR);
    const fs::path shot = fs::path(WF_TEST_OUTPUT_DIR) / "main-window.png";
    ASSERT_TRUE(wf::testing::save_snapshot(view(), shot));
    cairo_surface_t* saved = cairo_image_surface_create_from_png(shot.c_str());
    EXPECT_EQ(cairo_image_surface_get_width(saved), 1200);
    cairo_surface_destroy(saved);
    EXPECT_GT(fs::file_size(shot), 10000u);
}

TEST_F(ShellWindow, WindowStateIsSavedAndRestored) {
    ASSERT_TRUE(save_window_state(window_state_file(data_dir, "main"),
                                  {1000, 700, WindowPosition{30, 40}, false}));
    start();
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(shell->main_window(), &width, &height);
    gtk_window_get_position(shell->main_window(), &x, &y);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 700);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);

    gtk_window_resize(shell->main_window(), 1100, 750);
    gtk_window_move(shell->main_window(), 70, 80);
    pump_until(
        [&] {
            gtk_window_get_size(shell->main_window(), &width, &height);
            return width == 1100 && height == 750;
        },
        5s);
    pump_for(200ms);
    shell->quit();  // the tray's "quit"
    shell.reset();
    auto saved = load_window_state(window_state_file(data_dir, "main"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->width, 1100);
    EXPECT_EQ(saved->height, 750);
    ASSERT_TRUE(saved->position.has_value());
    EXPECT_EQ(saved->position->x, 70);
    EXPECT_EQ(saved->position->y, 80);
    EXPECT_FALSE(saved->maximized);
}

TEST_F(ShellWindow, CloseHidesToTrayOnlyWhileTheSettingSaysSo) {
    bool close_to_tray = true;
    extensions.read_settings = [&](const fs::path&) {
        app::ShellSettings s;
        s.close_to_tray = close_to_tray;
        return s;
    };
    start();
    gtk_window_close(shell->main_window());
    pump_for(200ms);
    ASSERT_NE(shell->main_window(), nullptr);
    EXPECT_FALSE(visible());
    shell->handle_tray_menu_event("show");
    EXPECT_TRUE(visible());

    close_to_tray = false;  // read again at the next request
    gtk_window_close(shell->main_window());
    // The window goes once the page has said its drafts are kept: a moment on a busy machine.
    pump_until([&] { return shell->main_window() == nullptr; }, 5s);
    EXPECT_EQ(shell->main_window(), nullptr);
}

TEST_F(ShellWindow, TrayAndShortcutBringTheWindowBack) {
    start();
    GtkWindow* w = shell->main_window();
    shell->handle_tray_icon_event(
        {TrayEventKind::Click, MouseButton::Right, ButtonState::Released});
    gtk_widget_hide(GTK_WIDGET(w));
    shell->handle_tray_icon_event(
        {TrayEventKind::Click, MouseButton::Right, ButtonState::Released});
    shell->handle_tray_icon_event({TrayEventKind::Click, MouseButton::Left, ButtonState::Pressed});
    EXPECT_FALSE(visible());
    shell->handle_tray_icon_event({TrayEventKind::Click, MouseButton::Left, ButtonState::Released});
    EXPECT_TRUE(visible());

    // The shortcut's handler: a press hides the visible window, the next press brings it back;
    // a release does nothing. (That the key is really grabbed shows in the next test, where
    // another program holding it makes the registration fail.)
    shell->toggle_main_window(ShortcutState::Pressed);
    EXPECT_FALSE(visible());
    shell->toggle_main_window(ShortcutState::Released);
    EXPECT_FALSE(visible());
    shell->toggle_main_window(ShortcutState::Pressed);
    EXPECT_TRUE(visible());
    shell->toggle_main_window(ShortcutState::Released);
    EXPECT_TRUE(visible());
    log::flush();
    EXPECT_EQ(today_log(data_dir).find("Failed to register global shortcut"), std::string::npos);
}

// Before the program ends the page is asked to keep the drafts of its open composers. The end
// waits for the page's answer, and for nothing else: a page that never answers holds it for the
// bounded wait only, and one whose web process has died or that cannot hear the question not
// at all.
class EndingTheShell : public ShellWindow {
  protected:
    // The page hears the question and records it; with `answers` false it never answers, with
    // a delay it answers that much later.
    void page_keeps_drafts(bool answers, int delay_ms = 0) {
        ASSERT_EQ(
            run_in_page(view(),
                        "const real = window.__wrenfoldEvent; window.__asked = [];"
                        " window.__wrenfoldEvent = (name, payload) => {"
                        "   if (name !== 'keep-drafts') return real(name, payload);"
                        "   window.__asked.push(name);"
                        "   if (" +
                            std::string(answers ? "true" : "false") +
                            ") setTimeout(() => real(name, payload), " + std::to_string(delay_ms) +
                            "); };"
                            " return true;"),
            "true");
    }
    std::string asked() { return run_in_page(view(), "return window.__asked;").value_or(""); }

    // Runs the main loop until the shell lets the program end; how long that took, or nothing
    // after `limit`.
    std::optional<std::chrono::milliseconds> ends_within(std::chrono::milliseconds limit) {
        const auto from = std::chrono::steady_clock::now();
        if (!pump_until([&] { return shell->ended(); }, limit)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - from);
    }

    std::string log_text() {
        log::flush();
        return today_log(data_dir);
    }
};

TEST_F(EndingTheShell, QuitWaitsForThePageToSayItsDraftsAreKept) {
    start();
    ASSERT_NO_FATAL_FAILURE(page_keeps_drafts(/*answers=*/true, /*delay_ms=*/1000));
    shell->quit();
    EXPECT_FALSE(visible()) << "the window stays while the drafts are kept";
    pump_for(300ms);
    EXPECT_FALSE(shell->ended()) << "ended before the page answered";
    EXPECT_EQ(asked(), "[\"keep-drafts\"]");
    ASSERT_TRUE(ends_within(kKeepDraftsWait + 5s));
    const std::string log = log_text();
    EXPECT_NE(log.find("The page has kept its drafts"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not say its drafts were kept"), std::string::npos) << log;
}

TEST_F(EndingTheShell, APageThatNeverAnswersHoldsTheCloseForTheBoundedWaitOnly) {
    extensions.read_settings = [](const fs::path&) {
        app::ShellSettings s;
        s.close_to_tray = false;
        return s;
    };
    start();
    ASSERT_NO_FATAL_FAILURE(page_keeps_drafts(/*answers=*/false));
    gtk_window_close(shell->main_window());
    pump_for(100ms);
    EXPECT_FALSE(visible());
    ASSERT_NE(shell->main_window(), nullptr) << "closed before the page was heard";
    EXPECT_EQ(asked(), "[\"keep-drafts\"]");
    const auto took = ends_within(kKeepDraftsWait + 10s);
    ASSERT_TRUE(took) << "a page that never answers held the end";
    EXPECT_GE(*took, kKeepDraftsWait - 1s);
    pump_for(100ms);
    EXPECT_EQ(shell->main_window(), nullptr);
    EXPECT_NE(log_text().find("The page did not say its drafts were kept within 5000 ms"),
              std::string::npos);
}

TEST_F(EndingTheShell, AWebProcessThatDiesWhileAskedDoesNotHoldTheEnd) {
    start();
    ASSERT_NO_FATAL_FAILURE(page_keeps_drafts(/*answers=*/false));
    const std::vector<int> web = wf::testing::descendant_pids(::getpid(), "WebKitWebProces");
    ASSERT_FALSE(web.empty());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // as a log-out or kill ends the program
    ASSERT_TRUE(pump_until([&] { return !visible(); }, 5s)) << "SIGTERM was not taken as quit";
    // The page has heard the question (so only the process's end can end the wait), then dies.
    EXPECT_EQ(asked(), "[\"keep-drafts\"]");
    for (int pid : web) ::kill(pid, SIGKILL);
    // Ended well before the wait for a page that never answers would have run out.
    ASSERT_TRUE(ends_within(kKeepDraftsWait - 1s));
    const std::string log = log_text();
    EXPECT_NE(log.find("The page's process ended while it was keeping its drafts"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("did not say its drafts were kept"), std::string::npos);
}

TEST_F(EndingTheShell, APageStillLoadingIsNotWaitedFor) {
    start(/*wait_for_page=*/false);
    shell->quit();
    ASSERT_TRUE(ends_within(kKeepDraftsWait - 2s));
    EXPECT_EQ(log_text().find("did not say its drafts were kept"), std::string::npos);
}

// A session manager on the test's bus (python-dbusmock), speaking GNOME's protocol: the client
// registers, takes and gives back inhibitors, and is asked whether the session may end.
class SessionManager {
  public:
    static constexpr const char* kName = "org.gnome.SessionManager";
    static constexpr const char* kPath = "/org/gnome/SessionManager";
    static constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";

    SessionManager()
        : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
          process_({WF_PYTHON, "-m", "dbusmock", "--session", kName, kPath, kName}) {}
    ~SessionManager() {
        if (bus_) g_object_unref(bus_);
    }

    // Running and answering, before the shell starts (the shell registers at its start).
    bool start() {
        if (!bus_ || !process_.started()) return false;
        if (!pump_until([&] { return owned(); }, 20s)) return false;
        GVariantBuilder methods;
        g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
        const std::string client = std::string("ret = dbus.ObjectPath('") + kClientPath + "')";
        g_variant_builder_add(&methods, "(ssss)", "RegisterClient", "ss", "o", client.c_str());
        g_variant_builder_add(&methods, "(ssss)", "UnregisterClient", "o", "", "");
        g_variant_builder_add(&methods, "(ssss)", "Inhibit", "susu", "u", "ret = 7");
        g_variant_builder_add(&methods, "(ssss)", "Uninhibit", "u", "", "");
        g_variant_builder_add(&methods, "(ssss)", "IsInhibited", "u", "b", "ret = False");
        if (!mock(kPath, "AddMethods", g_variant_new("(sa(ssss))", kName, &methods))) return false;
        GVariantBuilder client_methods;
        g_variant_builder_init(&client_methods, G_VARIANT_TYPE("a(ssss)"));
        g_variant_builder_add(&client_methods, "(ssss)", "EndSessionResponse", "bs", "", "");
        GVariantBuilder no_properties;
        g_variant_builder_init(&no_properties, G_VARIANT_TYPE("a{sv}"));
        return mock(
            kPath, "AddObject",
            g_variant_new("(ssa{sv}a(ssss))", kClientPath, "org.gnome.SessionManager.ClientPrivate",
                          &no_properties, &client_methods));
    }

    // The session manager asks its clients whether the session may end (a log-out begins).
    bool query_end() {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(1));
        return mock(kClientPath, "EmitSignal",
                    g_variant_new("(sssav)", "org.gnome.SessionManager.ClientPrivate",
                                  "QueryEndSession", "u", &args));
    }

    // The calls of one method so far, each as its arguments' text.
    std::vector<std::string> calls(const char* path, const char* method) {
        std::vector<std::string> out;
        GVariant* r = g_dbus_connection_call_sync(bus_, kName, path, "org.freedesktop.DBus.Mock",
                                                  "GetMethodCalls", g_variant_new("(s)", method),
                                                  G_VARIANT_TYPE("(a(tav))"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!r) return out;
        GVariant* list = g_variant_get_child_value(r, 0);
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* call = g_variant_get_child_value(list, i);
            GVariant* args = g_variant_get_child_value(call, 1);
            gchar* text = g_variant_print(args, FALSE);
            out.emplace_back(text);
            g_free(text);
            g_variant_unref(args);
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(r);
        return out;
    }

  private:
    bool owned() {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has != FALSE;
    }
    bool mock(const char* path, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, kName, path, "org.freedesktop.DBus.Mock",
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
        if (!r) {
            ADD_FAILURE() << method << ": " << (error ? error->message : "no answer");
            if (error) g_error_free(error);
            return false;
        }
        g_variant_unref(r);
        return true;
    }

    GDBusConnection* bus_;
    wf::testing::ChildProcess process_;
};

// Logging out: the session manager's question is held (a logout inhibitor) while the page keeps
// its drafts, and let go once it has; the program itself goes on, as the log-out may be
// cancelled, and ends when the session does.
TEST_F(EndingTheShell, ALogOutWaitsWhileThePageKeepsItsDrafts) {
    SessionManager session;
    ASSERT_TRUE(session.start());
    start();
    ASSERT_EQ(session.calls(SessionManager::kPath, "RegisterClient").size(), 1u)
        << "the shell did not register with the session manager";
    ASSERT_NO_FATAL_FAILURE(page_keeps_drafts(/*answers=*/true, /*delay_ms=*/1500));
    ASSERT_TRUE(session.query_end());
    ASSERT_TRUE(
        pump_until([&] { return !session.calls(SessionManager::kPath, "Inhibit").empty(); }, 10s))
        << "the log-out was not held";
    const auto inhibit = session.calls(SessionManager::kPath, "Inhibit");
    EXPECT_NE(inhibit[0].find("'Saving the messages being written'"), std::string::npos)
        << inhibit[0];
    EXPECT_NE(inhibit[0].find("<uint32 1>]"), std::string::npos) << inhibit[0];  // log-out
    EXPECT_EQ(asked(), "[\"keep-drafts\"]");
    EXPECT_TRUE(session.calls(SessionManager::kPath, "Uninhibit").empty())
        << "let go before the page answered";
    ASSERT_TRUE(
        pump_until([&] { return !session.calls(SessionManager::kPath, "Uninhibit").empty(); }, 10s))
        << "the log-out stayed held";
    EXPECT_EQ(session.calls(SessionManager::kPath, "Uninhibit"),
              std::vector<std::string>{"[<uint32 7>]"});
    EXPECT_FALSE(session.calls(SessionManager::kClientPath, "EndSessionResponse").empty());
    EXPECT_FALSE(shell->ended());
    EXPECT_TRUE(visible());
}

TEST_F(ShellWindow, AShortcutHeldElsewhereIsAWarning) {
    // Another program holds Ctrl+Shift+M before we start.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode m = XKeysymToKeycode(other, XK_m);
    for (unsigned extra :
         {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)}) {
        XGrabKey(other, m, ControlMask | ShiftMask | extra, DefaultRootWindow(other), True,
                 GrabModeAsync, GrabModeAsync);
    }
    XSync(other, False);
    start();
    log::flush();
    EXPECT_NE(today_log(data_dir).find(" WARN wrenfold_app: Failed to register global shortcut "
                                       "Ctrl+Shift+M: "),
              std::string::npos);
    EXPECT_TRUE(visible());  // everything else goes on
    XCloseDisplay(other);
}

TEST_F(ShellWindow, AFailedSetupEndsTheRunWithItsError) {
    ShellOptions options;
    options.data_dir = data_dir;
    options.application_id = "org.wrenfold.WrenfoldSetupFails";
    options.setup =
        [](app::ShellControl&) -> Result<std::unique_ptr<app::ReadinessTask>, app::ShellError> {
        return Err(app::ShellError{app::ShellError::Kind::BrokenBuild,
                                   "cannot decode the tray image: broken"});
    };
    ::testing::internal::CaptureStderr();
    const int status = run_desktop_shell(std::move(options));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("error while running Wrenfold: cannot decode the tray image: broken\n"),
              std::string::npos)
        << err;
}

TEST_F(ShellWindow, ASecondStartHandsOverAndExits) {
    start();
    gtk_widget_hide(GTK_WIDGET(shell->main_window()));  // hidden to the tray
    pid_t child = fork();
    if (child == 0) {
        execl(WF_DESKTOP_PATH, WF_DESKTOP_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    ASSERT_TRUE(pump_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 30s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(pump_until([&] { return visible(); }, 30s));
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(shell->main_window()); }, 30s));
    log::flush();
    // The second start wrote its own first line to the same log before handing over.
    EXPECT_EQ(count(today_log(data_dir), "INFO wrenfold_app: Wrenfold starting — log dir: "), 1u);
}

}  // namespace
}  // namespace wf::platform::shell

namespace wf::platform::shell {
namespace {

// The file chooser the shell opened (GTK's own dialog: no portal is asked for here).
GtkFileChooser* open_file_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_FILE_CHOOSER(w->data);
    }
    g_list_free(windows);
    return found;
}

// Starts a dialog call in the page without waiting; `window.__dialog` holds its answer.
void begin_dialog(WebKitWebView* view, const std::string& cmd, const std::string& args) {
    run_in_page(view, "window.__dialog = window.webkit.messageHandlers.invoke.postMessage({cmd: " +
                          js_string_literal(cmd) + ", args: " + js_string_literal(args) +
                          ", key: window.__wrenfoldBridgeKey}); return true;");
}

std::string dialog_answer(WebKitWebView* view) {
    return run_in_page(view, "return await window.__dialog;").value_or("");
}

TEST_F(ShellWindow, OnlyAFileChosenInTheDialogCanBeReadOrWritten) {
    const fs::path files = tmp.path() / "files";
    fs::create_directories(files);
    wf::testing::write_file(files / "chosen.txt", "picked by the user");
    wf::testing::write_file(files / "other.txt", "never chosen");
    start();
    auto read = [&](const fs::path& p) {
        return run_in_page(view(), call_script("read_file_text",
                                               "{\"path\":" + js_string_literal(p.string()) + "}"))
            .value_or("");
    };
    EXPECT_NE(read(files / "chosen.txt").find("only a file chosen in a file dialog"),
              std::string::npos);

    // Cancelled: the answer is null and nothing becomes readable.
    begin_dialog(view(), "plugin:dialog|open", "{\"title\":\"Pick\"}");
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }, 10s));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(dialog_answer(view()), "\"{\\\"ok\\\":true,\\\"value\\\":null}\"");

    // Chosen: the page gets the path and may read that file, and only that one.
    begin_dialog(view(), "plugin:dialog|open",
                 "{\"filters\":[{\"name\":\"Text\",\"extensions\":[\"txt\"]}]}");
    ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }, 10s));
    const fs::path chosen = files / "chosen.txt";
    gtk_file_chooser_select_filename(chooser, chosen.c_str());
    ASSERT_TRUE(pump_until(
        [&] {
            char* f = gtk_file_chooser_get_filename(chooser);
            bool ok = f && chosen == f;
            g_free(f);
            return ok;
        },
        10s));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(dialog_answer(view()),
              js_string_literal(answer_envelope({true, js_string_literal(chosen.string())})));
    EXPECT_EQ(read(chosen), js_string_literal(answer_envelope({true, "\"picked by the user\""})));
    EXPECT_NE(read(files / "other.txt").find("only a file chosen in a file dialog"),
              std::string::npos);

    // A save dialog proposes the name; the chosen target may then be written.
    begin_dialog(view(), "plugin:dialog|save",
                 "{\"defaultPath\":" + js_string_literal((files / "export.txt").string()) + "}");
    ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }, 10s));
    ASSERT_TRUE(pump_until(
        [&] {
            char* f = gtk_file_chooser_get_filename(chooser);
            bool ok = f && files / "export.txt" == f;
            g_free(f);
            return ok;
        },
        10s));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_NE(dialog_answer(view()).find("export.txt"), std::string::npos);
    EXPECT_EQ(
        run_in_page(view(),
                    call_script("write_file_text",
                                "{\"path\":" + js_string_literal((files / "export.txt").string()) +
                                    ",\"content\":\"saved\"}")),
        js_string_literal(answer_envelope({true, "null"})));
    EXPECT_EQ(wf::testing::read_file(files / "export.txt"), "saved");

    // Arguments the dialog cannot use are refused at once, without a dialog.
    EXPECT_EQ(run_in_page(view(), call_script("plugin:dialog|save", "{\"multiple\":true}")),
              js_string_literal(answer_envelope({false, "A save dialog chooses one file"})));
    EXPECT_EQ(open_file_chooser(), nullptr);
}

TEST_F(ShellWindow, ADialogStillOpenWhenTheShellEndsLeavesNothingBehind) {
    start();
    begin_dialog(view(), "plugin:dialog|open", "{\"directory\":true}");
    ASSERT_TRUE(pump_until([&] { return open_file_chooser() != nullptr; }, 10s));
    shell.reset();  // closes the dialog; the call is never answered and nothing crashes
    pump_for(100ms);
    EXPECT_EQ(open_file_chooser(), nullptr);
}

}  // namespace
}  // namespace wf::platform::shell
