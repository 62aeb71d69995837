// The shell's GTK side. Only the shell itself and its test harness include this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/shell/autostart.h"
#include "platform/shell/command_calls.h"
#include "platform/shell/desktop_shell.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell_rules.h"
#include "platform/shell/window_state.h"

struct _AppIndicator;

namespace wf::platform::shell {

class DesktopShell;

inline constexpr std::string_view kLogTarget = "wrenfold_app::shell";
// The page's calls the shell answers itself ("plugin:window|minimize", "plugin:dialog|open").
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Events to the page: every window's web view, always on the main thread. Shared with the work
// the setup step starts, which may outlive the shell: an event reaches the shell only through
// its main-thread queue, which the shell closes (on the main thread) before it goes, so later
// events are dropped.
class WindowEvents : public app::EventSink {
  public:
    WindowEvents(DesktopShell* shell, std::shared_ptr<MainThreadQueue> queue)
        : shell_(shell), queue_(std::move(queue)) {}
    void emit(std::string_view event_name, std::string payload_json) override;

  private:
    DesktopShell* shell_;  // used only in jobs of queue_, which run while the shell lives
    std::shared_ptr<MainThreadQueue> queue_;
};

// One object with its code in a file per concern: desktop_shell.cc the life cycle, the web view's
// settings, the opening answers, the desktop's style, navigation, menus and the shell's own
// commands; shell_bridge.cc the command bridge; app_scheme.cc the app's URI scheme;
// window_geometry.cc the window's geometry; tray_shortcut.cc the tray and the shortcut;
// shell_ending.cc the ending (the drafts kept at a close, a quit and a log-out).
class DesktopShell : public app::ShellControl {
  public:
    explicit DesktopShell(ShellOptions options);
    ~DesktopShell() override;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    GtkApplication* application() const { return app_; }
    GtkWindow* main_window() const { return main_window_; }
    WebKitWebView* main_view() const { return main_view_; }
    // The setup step's error when it failed (the start then ends).
    const std::optional<app::ShellError>& setup_error() const { return setup_error_; }
    const std::function<void()>& before_teardown() const { return options_.before_teardown; }
    bool started() const { return started_; }
    // The tray icon and its menu, once the setup step has built them.
    _AppIndicator* tray() const { return tray_; }
    GtkWidget* tray_menu() const { return tray_menu_; }

    // app::ShellControl
    Result<void, app::ShellError> build_tray() override;
    app::Autostart& autostart() override { return *autostart_; }
    Result<void, app::ShellError> register_global_shortcut() override;
    void show_main_window() override;
    void on_frontend_event(std::string_view event, std::function<void()> handler) override;
    std::shared_ptr<app::EventSink> events() override { return events_; }

    // The handlers of the main window and tray (main thread).
    void focus_main_window();                      // unminimize, show, focus
    void toggle_main_window(ShortcutState state);  // the global shortcut
    void handle_tray_menu_event(std::string_view item_id);
    void handle_tray_icon_event(const TrayIconEvent& event);
    // A close of the main window: hidden to the tray while the setting says so, else the window
    // hides and closes (ending the program) once the page has kept its drafts.
    void handle_main_close_request();
    // Quit (the tray's, a signal's): the window hides and the application ends once the page
    // has kept its drafts.
    void quit();
    // True once the shell has let the program end: the page answered that its drafts are kept,
    // its web process went, or the wait for it ran out.
    bool ended() const { return ended_; }

    // Every web view that shows the app; events go to each.
    const std::vector<WebKitWebView*>& views() const { return views_; }
    const std::shared_ptr<MainThreadQueue>& main_queue() const { return main_queue_; }

    // Steps of the GApplication's life (public for the signal trampolines).
    void on_startup();
    void on_activate();
    void on_shutdown();

  private:
    struct PendingCall {
        WebKitScriptMessageReply* reply = nullptr;
        JSCContext* context = nullptr;
    };

    // What follows once the page has kept its drafts, in rising order: a request made while the
    // page is being asked only ever raises it.
    enum class AfterKeeping { Nothing, CloseWindow, Quit };
    // Asks the page to keep the drafts of its open composers ("keep-drafts"), then does `then`
    // once it answers ("drafts-kept"), its web process goes, or kKeepDraftsWait has passed. Never
    // waits on anything else: the main loop runs meanwhile.
    void keep_drafts_then(AfterKeeping then);
    void drafts_kept();
    // The session manager asks whether the session may end: logging out waits (an inhibitor)
    // while the page keeps its drafts.
    void on_session_query_end();

    void create_main_window();
    // The steps of create_main_window: the window's title, frame, size limits and background;
    // its saved size and place; the view's script bridge to on_invoke_message and
    // on_event_message.
    void shape_main_window();
    void restore_window_geometry();
    WebKitUserContentManager* new_bridge_content_manager();
    // Asks the back end for the opening's first answers while the web process starts, and puts
    // them into the page before its script runs (put_opening_answers).
    void ask_opening_answers();
    // Runs a command on the commands' worker; `then` gets its answer, exactly once, on the main
    // thread.
    void run_on_worker(std::string command, std::string args,
                       std::function<void(app::CommandAnswer)> then);
    void put_opening_answers();
    // Then the inbox's first page and size, with the arguments the page's first screen gives
    // them, asked once the settings and folders have answered (put_inbox_answers).
    void ask_inbox_answers();
    void put_inbox_answers();
    // A script run at the start of the app's page, until the page's first load has finished.
    void add_opening_script(const std::string& script);
    WebKitWebContext* web_context();
    // The app's scheme on the web context (its pages counted secure and CORS-enabled), served
    // by serve_request.
    void register_app_scheme();
    void serve_request(WebKitURISchemeRequest* request);
    void on_invoke_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void on_event_message(JSCValue* message);
    // A message the app's own page sent: the view shows the app, and the message carries the
    // key only that page's top frame was given. Frames inside it (a mail's among them) post
    // to the same handlers without it.
    bool from_the_apps_page(JSCValue* message) const;
    void answer_call(std::uint64_t id, const app::CommandAnswer& answer);
    app::CommandAnswer run_shell_command(std::string_view command, std::string_view args_json);
    // Opens a native file dialog; the call is answered when the user closes it.
    void start_file_dialog(std::string_view name, std::string_view args_json,
                           WebKitScriptMessageReply* reply, JSCContext* context);
    void remember_window_geometry();
    void save_window_geometry();
    void release_pending_calls();
    void remove_tray_icon_file();

    // The main window's and its view's signals; `self` is the shell.
    static gboolean on_invoke_signal(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self);
    static void on_event_signal(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    // The opening's scripts go once the first page has loaded.
    static void on_view_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_view_destroyed(GtkWidget* view, gpointer self);
    static gboolean on_main_window_configured(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_main_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_main_window_destroyed(GtkWidget*, gpointer self);

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static void on_keep_drafts_asked(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_keep_drafts_wait_over(gpointer self);
    static gboolean on_end_signal(gpointer self);

    static void on_startup_signal(GApplication*, gpointer self);
    static void on_activate_signal(GApplication*, gpointer self);
    static void on_shutdown_signal(GApplication*, gpointer self);

    ShellOptions options_;
    // Made once per run from the kernel's random source; known to this process and the app's
    // top frame alone.
    std::string bridge_key_;
    GtkApplication* app_ = nullptr;
    GtkWindow* main_window_ = nullptr;
    WebKitWebView* main_view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::vector<WebKitWebView*> views_;
    std::shared_ptr<MainThreadQueue> main_queue_ = MainThreadQueue::create();
    std::shared_ptr<WindowEvents> events_ = std::make_shared<WindowEvents>(this, main_queue_);
    std::shared_ptr<XdgAutostart> autostart_;
    std::unique_ptr<SerialWorker> worker_;
    std::unique_ptr<app::ReadinessTask> readiness_;
    std::map<std::string, std::vector<std::function<void()>>, std::less<>> frontend_listeners_;
    std::unordered_map<std::uint64_t, PendingCall> pending_;
    std::uint64_t next_call_id_ = 1;
    // Dialogs still open, by call: each entry closes its dialog without answering.
    std::unordered_map<std::uint64_t, std::function<void()>> open_dialogs_;
    std::unordered_map<std::string, GBytes*> served_;  // decompressed files, by path
    // The opening's answers as they come (command, answer envelope), the values of those that
    // succeeded, the inbox's answers (command, arguments, envelope) and how many are asked for,
    // the page's first load committed, and the scripts that carry the answers (removed once that
    // load has finished, so a reload asks afresh). Main thread only.
    std::vector<std::pair<std::string, std::string>> opening_answers_;
    std::map<std::string, std::string> opening_values_;
    std::vector<std::array<std::string, 3>> inbox_answers_;
    std::size_t inbox_calls_ = 0;
    bool opening_put_ = false;
    bool first_load_committed_ = false;
    std::vector<WebKitUserScript*> opening_scripts_;
    // GTK's own dark-theme preference as the desktop gave it, read when the page first names a
    // theme (its "system" goes back to it). Main thread only.
    std::optional<bool> desktop_prefers_dark_;
    GdkPixbuf* tray_image_ = nullptr;
    _AppIndicator* tray_ = nullptr;
    GtkWidget* tray_menu_ = nullptr;
    std::filesystem::path tray_icon_dir_;
    bool shortcut_bound_ = false;
    WindowState geometry_{};
    // Keeping the drafts before the end (main thread only): what follows, the wait's time-out
    // source, the request to the page still under way (cancelled when the shell goes, so its
    // answer never reaches a shell that has gone), the session manager's inhibitor, the SIGTERM
    // and SIGINT sources, and whether the end has been let go.
    std::optional<AfterKeeping> keeping_;
    guint keep_drafts_wait_ = 0;
    GCancellable* keep_drafts_asked_ = nullptr;
    guint logout_inhibitor_ = 0;
    guint sigterm_source_ = 0;
    guint sigint_source_ = 0;
    bool ended_ = false;
    bool started_ = false;
    bool activated_ = false;
    bool shut_down_ = false;
    std::optional<app::ShellError> setup_error_;
};

}  // namespace wf::platform::shell
