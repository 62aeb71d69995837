#include "platform/shell/desktop_shell.h"

#include <glib-unix.h>
#include <keybinder.h>

#include <algorithm>
#include <csignal>
#include <utility>

#include "app/opening_calls.h"
#include "core/desktop_services.h"
#include "core/runtime/runtime.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/desktop_time.h"
#include "platform/shell/shell_ending.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/web_sandbox.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::platform::shell {
namespace {

// To the page: the user clicked a notification of new mail ({"email_id": ...}).
constexpr std::string_view kNotificationClickedEvent = "notification-clicked";
// What the page asks first, with no arguments (app/opening.ts): asked by the shell as the web
// process starts, the page finds the answers there when its script runs.
constexpr const char* kOpeningCommands[] = {"load_settings", "list_all_folders"};

// Handed to the default program for its scheme through GIO, with the window's display's launch
// context (startup notification, the time of the click), as gtk_show_uri_on_window does it. That
// call is not used: given a window, it exports the window's X11 handle for the launched program
// in a string it never frees, one leak per link.
void open_externally(GtkWindow* parent, const std::string& uri) {
    if (!external_uri_allowed(uri)) return;
    GdkDisplay* display =
        parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error)) {
        log::warn(kLogTarget, fmt("Cannot open {}: {}", uri, error ? error->message : "unknown"));
        g_clear_error(&error);
    }
    g_object_unref(context);
}

}  // namespace

// ---- events -------------------------------------------------------------------------------

void WindowEvents::emit(std::string_view event_name, std::string payload_json) {
    std::string script = event_script(event_name, payload_json);
    queue_->post([shell = shell_, script = std::move(script)] {
        for (WebKitWebView* view : shell->views()) {
            const char* uri = webkit_web_view_get_uri(view);
            if (!uri || !is_app_uri(uri)) continue;
            webkit_web_view_evaluate_javascript(view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

// ---- life of the application ----------------------------------------------------------------

DesktopShell::DesktopShell(ShellOptions options)
    : options_(std::move(options)),
      bridge_key_(new_bridge_key()),
      autostart_(std::make_shared<XdgAutostart>(autostart_entry_path(), current_executable())) {
    app_ = gtk_application_new(options_.application_id, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "startup", G_CALLBACK(&DesktopShell::on_startup_signal), this);
    g_signal_connect(app_, "activate", G_CALLBACK(&DesktopShell::on_activate_signal), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(&DesktopShell::on_shutdown_signal), this);
    if (session_manager_running()) {
        g_object_set(app_, "register-session", TRUE, nullptr);
        g_signal_connect(app_, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<DesktopShell*>(self)->on_session_query_end();
                         }),
                         this);
    }
    // Task commands are given the sink by reference and may still run after the shell has gone
    // (a harness that keeps the runtime): the runtime holds a share until it has joined them.
    core::runtime::keep_until_joined(events_);
}

DesktopShell::~DesktopShell() {
    on_shutdown();
    // Whatever still holds the event sink finds the queue closed: no job reaches this object.
    main_queue_->close();
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
}

void DesktopShell::on_startup_signal(GApplication*, gpointer self) {
    static_cast<DesktopShell*>(self)->on_startup();
}
void DesktopShell::on_activate_signal(GApplication*, gpointer self) {
    static_cast<DesktopShell*>(self)->on_activate();
}
void DesktopShell::on_shutdown_signal(GApplication*, gpointer self) {
    static_cast<DesktopShell*>(self)->on_shutdown();
}

void DesktopShell::on_startup() {
    // save_settings switches the same entry the setup step aligns.
    app::app_state().set_autostart(autostart_);
    // Ended from outside (a log-out, kill, Ctrl+C): leave as "quit" does, keeping the drafts
    // and the window state.
    sigterm_source_ = g_unix_signal_add(SIGTERM, &DesktopShell::on_end_signal, this);
    sigint_source_ = g_unix_signal_add(SIGINT, &DesktopShell::on_end_signal, this);
    worker_ = std::make_unique<SerialWorker>();
    create_main_window();
    started_ = true;
    // A click on a new-mail notification: the window comes forward and the page opens the
    // message. Called on this thread, where the shell is torn down too.
    core::set_notification_click_handler([this](const std::string& email_id) {
        focus_main_window();
        std::string payload = "{\"email_id\":";
        json::append_json_string(payload, email_id);
        events_->emit(kNotificationClickedEvent, payload + "}");
    });
    // Only the first load needs it (the opening scripts are dropped once it has finished); a
    // page without workers formats its dates as before.
    add_opening_script("try { new Worker('" + std::string(kDatesWarmupPath) + "'); } catch (e) {}");
    // The web process starts and reads the page while the setup step runs: no page message is
    // handled before the setup step returns, as they arrive through this thread's main loop.
    webkit_web_view_load_uri(main_view_, kStartUri);
    if (options_.setup) {
        auto setup = options_.setup(*this);
        if (!setup) {
            setup_error_ = setup.error();
            g_application_quit(G_APPLICATION(app_));
            return;
        }
        readiness_ = std::move(setup).value();
        // The page says when the first sync begins (instead of only that it waits for one): at
        // once where its own "app-settled" starts the engine, else the delay after its
        // "app-ready" that the readiness task will wait.
        if (auto delay = readiness_ ? readiness_->background_start_delay() : std::nullopt)
            add_opening_script(first_sync_script(*delay));
        // A database the start left untouched: the page says so instead of showing mail.
        if (auto problem = readiness_ ? readiness_->database_problem_json() : std::nullopt)
            add_opening_script(database_problem_script(*problem));
    }
    ask_opening_answers();
    // Realized now, while this thread waits for the web process, and not when "app-ready" asks
    // for the show: the window's resources and styles cost some 15 ms, and the show is then
    // only the map. It stays hidden.
    if (main_window_) gtk_widget_realize(GTK_WIDGET(main_window_));
}

void DesktopShell::ask_opening_answers() {
    if (!options_.invoke || !worker_) return;
    for (const char* command : kOpeningCommands) {
        run_on_worker(command, "{}", [this, command](const app::CommandAnswer& answer) {
            opening_answers_.emplace_back(command, answer_envelope(answer));
            if (answer.ok) opening_values_[command] = answer.body;
            if (opening_answers_.size() == std::size(kOpeningCommands)) {
                put_opening_answers();
                ask_inbox_answers();
            }
        });
    }
}

void DesktopShell::put_opening_answers() {
    // Too late for the page already there: it asks for itself.
    if (first_load_committed_ || !main_view_ || opening_put_) return;
    opening_put_ = true;
    std::string script = "window.__wrenfoldOpening = {";
    for (const auto& [command, envelope] : opening_answers_)
        script += js_string_literal(command) + ": " + js_string_literal(envelope) + ",";
    script += "};";
    add_opening_script(script);
}

void DesktopShell::ask_inbox_answers() {
    if (first_load_committed_ || !options_.invoke || !worker_ || inbox_calls_ > 0) return;
    const auto settings = opening_values_.find("load_settings");
    const auto folders = opening_values_.find("list_all_folders");
    if (settings == opening_values_.end() || folders == opening_values_.end()) return;
    const std::vector<app::OpeningCall> calls =
        app::inbox_opening_calls(settings->second, folders->second);
    inbox_calls_ = calls.size();
    for (const app::OpeningCall& call : calls) {
        run_on_worker(call.command, call.args, [this, call](const app::CommandAnswer& answer) {
            // A failure is left out: the page asks again and reports its own.
            if (answer.ok)
                inbox_answers_.push_back({call.command, call.args, answer_envelope(answer)});
            if (--inbox_calls_ == 0) put_inbox_answers();
        });
    }
}

void DesktopShell::put_inbox_answers() {
    if (first_load_committed_ || !main_view_ || inbox_answers_.empty()) return;
    std::string script = "window.__wrenfoldOpeningCalls = [";
    for (const auto& [command, args, envelope] : inbox_answers_)
        script += "[" + js_string_literal(command) + "," + js_string_literal(args) + "," +
                  js_string_literal(envelope) + "],";
    script += "];";
    add_opening_script(script);
}

static void add_style_sheet(WebKitUserContentManager* content, const std::string& sheet) {
    if (sheet.empty()) return;
    WebKitUserStyleSheet* added =
        webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, kOnlyTheApp, nullptr);
    webkit_user_content_manager_add_style_sheet(content, added);
    webkit_user_style_sheet_unref(added);
}

// What the page takes from the desktop, as style sheets of its own. The page draws its text in
// the desktop's interface font: named by family, it is found by one font lookup per size; the
// CSS "system-ui" took about 15 ms more of the first style here, and WebKit resolves it through
// fontconfig's own alias rather than the desktop's font setting. Its dates follow the desktop's
// clock and time locale (`interface_settings` may be null: no GNOME settings).
static void apply_desktop_style(WebKitUserContentManager* content, GSettings* interface_settings) {
    webkit_user_content_manager_remove_all_style_sheets(content);
    add_style_sheet(content, desktop_time_style_sheet(read_desktop_time(interface_settings)));
    gchar* font_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &font_name, nullptr);
    if (!font_name) return;
    PangoFontDescription* font = pango_font_description_from_string(font_name);
    g_free(font_name);
    const char* families = pango_font_description_get_family(font);
    add_style_sheet(content, desktop_font_style_sheet(families ? families : ""));
    pango_font_description_free(font);
}

static constexpr const char* kInterfaceSettingsKey = "wrenfold-interface-settings";

static void reapply_desktop_style(WebKitWebView* view) {
    auto* interface =
        static_cast<GSettings*>(g_object_get_data(G_OBJECT(view), kInterfaceSettingsKey));
    apply_desktop_style(webkit_web_view_get_user_content_manager(view), interface);
}

void DesktopShell::add_opening_script(const std::string& script) {
    WebKitUserScript* added =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOnlyTheApp, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main_view_),
                                           added);
    opening_scripts_.push_back(added);
}

void DesktopShell::on_activate() {
    // The first activation is this instance's own start: the window stays hidden until the
    // front end is ready. Every later one is a second start handing over.
    if (!activated_) {
        activated_ = true;
        return;
    }
    focus_main_window();
}

void DesktopShell::on_shutdown() {
    if (shut_down_ || !started_) return;
    shut_down_ = true;
    core::set_notification_click_handler(nullptr);
    for (guint* source : {&sigterm_source_, &sigint_source_, &keep_drafts_wait_}) {
        if (*source) g_source_remove(*source);
        *source = 0;
    }
    // An answer still on its way finds the request cancelled and leaves the shell alone.
    if (keep_drafts_asked_) {
        g_cancellable_cancel(keep_drafts_asked_);
        g_clear_object(&keep_drafts_asked_);
    }
    if (logout_inhibitor_) gtk_application_uninhibit(app_, logout_inhibitor_);
    logout_inhibitor_ = 0;
    keeping_.reset();
    save_window_geometry();
    app::app_state().set_autostart(nullptr);
    frontend_listeners_.clear();
    readiness_.reset();  // stops its wait and joins
    worker_.reset();     // finishes the running command, drops the waiting ones
    main_queue_->close();
    for (auto& [id, close_dialog] : std::exchange(open_dialogs_, {})) close_dialog();
    release_pending_calls();
    if (shortcut_bound_) {
        keybinder_unbind_all(kShortcutAccelerator);
        shortcut_bound_ = false;
    }
    if (tray_) {
        g_object_unref(tray_);
        tray_ = nullptr;
    }
    remove_tray_icon_file();
    if (tray_image_) g_clear_object(&tray_image_);
    for (WebKitUserScript* script : std::exchange(opening_scripts_, {}))
        webkit_user_script_unref(script);
    for (auto& [path, bytes] : served_) g_bytes_unref(bytes);
    served_.clear();
    if (main_window_) gtk_widget_destroy(GTK_WIDGET(main_window_));
    if (context_) g_clear_object(&context_);
}

// ---- the main window ------------------------------------------------------------------------

WebKitWebContext* DesktopShell::web_context() {
    if (context_) return context_;
    const std::filesystem::path store = options_.data_dir / "webview";
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (store / "data").c_str(),
                                        "base-cache-directory", (store / "cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Mail's HTML, CSS, fonts and images are rendered in the web process: it runs confined
    // (bubblewrap's namespaces and a seccomp filter), seeing only what WebKit mounts for it
    // (fonts, their configuration, GTK's settings, the display, its D-Bus proxy, the data
    // manager's own folders). Everything the page shows comes through the app's scheme from
    // this process, so no folder of ours is added. Where bubblewrap cannot make a sandbox (a
    // chroot) WebKit would end the program at its first web process: it runs unconfined there,
    // and the log says so.
    if (web_sandbox_available()) webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme();
    return context_;
}

namespace {

WebKitSettings* new_view_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page is a few lists and forms: drawn on the processor it needs no GL context in
    // either process, whose driver loading and shader compiling cost more of a start than GPU
    // drawing ever gains here (see prepare_shell_environment).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

// The page formats its times anew when told; what is shown already is redrawn.
void on_desktop_clock_changed(GSettings*, gchar*, gpointer view) {
    reapply_desktop_style(WEBKIT_WEB_VIEW(view));
    const std::string told = event_script("desktop-time-changed", "null");
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), told.c_str(),
                                        static_cast<gssize>(told.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_desktop_font_changed(GtkSettings*, GParamSpec*, gpointer view) {
    reapply_desktop_style(WEBKIT_WEB_VIEW(view));
}

// Styles the view as the desktop is, now and whenever the desktop's font or clock changes (the
// handlers are tied to the view's life).
void follow_desktop_style(WebKitWebView* view) {
    // GNOME's interface settings, when there are any, live as long as the view they style.
    if (GSettings* interface = open_desktop_interface_settings()) {
        g_object_set_data_full(G_OBJECT(view), kInterfaceSettingsKey, interface, g_object_unref);
        g_signal_connect_object(interface, "changed::clock-format",
                                G_CALLBACK(on_desktop_clock_changed), view, GConnectFlags(0));
    }
    reapply_desktop_style(view);
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-font-name",
                            G_CALLBACK(on_desktop_font_changed), view, GConnectFlags(0));
}

NavigationKind navigation_kind_of(WebKitPolicyDecisionType type) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return NavigationKind::Load;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return NavigationKind::Response;
        default:
            return NavigationKind::NewWindow;
    }
}

NavigationRequest navigation_request_of(NavigationKind kind, WebKitNavigationAction* action) {
    NavigationRequest request{.kind = kind};
    request.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.names_frame = webkit_navigation_action_get_frame_name(action) != nullptr;
    request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    return request;
}

// The window shows only the app: every other address goes to the system, never in here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self) {
    NavigationRequest request{.kind = navigation_kind_of(type)};
    // A response carries no navigation action, and its verdict does not depend on one.
    if (request.kind != NavigationKind::Response)
        request = navigation_request_of(request.kind,
                                        webkit_navigation_policy_decision_get_navigation_action(
                                            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    switch (navigation_verdict(request)) {
        case NavigationVerdict::WebKitDecides:
            return FALSE;
        case NavigationVerdict::Show:
            webkit_policy_decision_use(decision);
            return TRUE;
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            open_externally(static_cast<DesktopShell*>(self)->main_window(),
                            std::string(request.uri));
            return TRUE;
        case NavigationVerdict::Refuse:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// No second view, ever: a new window the user asked for goes to the system.
WebMenuItem web_menu_item_of(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return WebMenuItem::Separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return WebMenuItem::Edit;
        default:
            return WebMenuItem::Other;
    }
}

// The web view's own menu (the page shows its own where it has one): only its editing items
// stay, and with none of them there is no menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<WebMenuItem> kinds;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        items.push_back(item);
        kinds.push_back(web_menu_item_of(item));
    }
    const std::vector<std::size_t> kept = kept_web_menu_items(kinds);
    if (kept.empty()) return TRUE;  // handled: nothing shows
    std::vector<bool> keep(items.size(), false);
    for (std::size_t i : kept) keep[i] = true;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
    return FALSE;
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    const NavigationRequest request = navigation_request_of(NavigationKind::CreateView, action);
    if (navigation_verdict(request) == NavigationVerdict::OpenOutside)
        open_externally(static_cast<DesktopShell*>(self)->main_window(), std::string(request.uri));
    return nullptr;
}

// The window never closes at once: it hides to the tray, or closes once the drafts are kept.
gboolean on_main_window_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopShell*>(self)->handle_main_close_request();
    return TRUE;
}

}  // namespace

void DesktopShell::create_main_window() {
    main_window_ = GTK_WINDOW(gtk_application_window_new(app_));
    shape_main_window();
    restore_window_geometry();

    WebKitUserContentManager* content = new_bridge_content_manager();
    WebKitSettings* settings = new_view_settings();
    main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    follow_desktop_style(main_view_);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(main_view_, &clear);
    views_.push_back(main_view_);
    g_signal_connect(main_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(main_view_, "create", G_CALLBACK(on_create_view), this);
    g_signal_connect(main_view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(main_view_, "load-changed", G_CALLBACK(on_view_load_changed), this);
    g_signal_connect(main_view_, "destroy", G_CALLBACK(on_view_destroyed), this);
    g_signal_connect(main_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);

    GtkWidget* window = GTK_WIDGET(main_window_);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view_));
    // The window itself stays hidden until the front end is ready.
    gtk_widget_show(GTK_WIDGET(main_view_));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_main_window_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_main_window_configured), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_main_window_state), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), this);
}

void DesktopShell::on_view_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) shell->first_load_committed_ = true;
    if (event != WEBKIT_LOAD_FINISHED) return;
    for (WebKitUserScript* script : std::exchange(shell->opening_scripts_, {})) {
        webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view),
                                                  script);
        webkit_user_script_unref(script);
    }
}

void DesktopShell::on_view_destroyed(GtkWidget* view, gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    std::erase(shell->views_, WEBKIT_WEB_VIEW(view));
    if (shell->main_view_ == WEBKIT_WEB_VIEW(view)) shell->main_view_ = nullptr;
}

void DesktopShell::on_main_window_destroyed(GtkWidget*, gpointer self) {
    static_cast<DesktopShell*>(self)->main_window_ = nullptr;
}

// ---- showing the main window ----------------------------------------------------------------

void DesktopShell::show_main_window() {
    main_queue_->post([this] {
        if (main_window_) gtk_widget_show(GTK_WIDGET(main_window_));
    });
}

void DesktopShell::focus_main_window() {
    if (!main_window_) return;
    gtk_window_deiconify(main_window_);
    gtk_widget_show(GTK_WIDGET(main_window_));
    gtk_window_present(main_window_);
}

// ---- the shell's commands ------------------------------------------------------------------

app::CommandAnswer DesktopShell::run_shell_command(std::string_view command,
                                                   std::string_view args_json) {
    std::string_view name = command.substr(kPluginPrefix.size());
    GtkWindow* w = main_window_;
    if (name == "window|minimize") {
        if (w) gtk_window_iconify(w);
    } else if (name == "window|toggle_maximize") {
        if (w && gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else if (w)
            gtk_window_maximize(w);
    } else if (name == "window|is_maximized") {
        return {true, w && gtk_window_is_maximized(w) ? "true" : "false"};
    } else if (name == "window|close") {
        if (w) handle_main_close_request();
    } else if (name == "window|start_dragging" || name == "window|start_resize") {
        if (!w) return {true, "null"};
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return {true, "null"};
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        if (name == "window|start_dragging") {
            gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
        } else {
            // The edge comes as {"edge":"south-east"}, read with the page's own JSON rules.
            static const std::pair<std::string_view, GdkWindowEdge> edges[] = {
                {"\"north-west\"", GDK_WINDOW_EDGE_NORTH_WEST},
                {"\"north\"", GDK_WINDOW_EDGE_NORTH},
                {"\"north-east\"", GDK_WINDOW_EDGE_NORTH_EAST},
                {"\"west\"", GDK_WINDOW_EDGE_WEST},
                {"\"east\"", GDK_WINDOW_EDGE_EAST},
                {"\"south-west\"", GDK_WINDOW_EDGE_SOUTH_WEST},
                {"\"south\"", GDK_WINDOW_EDGE_SOUTH},
                {"\"south-east\"", GDK_WINDOW_EDGE_SOUTH_EAST}};
            for (const auto& [word, edge] : edges) {
                if (args_json.find(word) != std::string_view::npos) {
                    gtk_window_begin_resize_drag(w, edge, 1, x, y, GDK_CURRENT_TIME);
                    break;
                }
            }
        }
    } else if (name == "window|set_theme") {
        // The page's theme reaches what GTK draws for it: a <select>'s list is a GTK popup,
        // and it would stay light under a dark page.
        auto theme = page_theme_of(string_argument(args_json, "theme"));
        if (!theme) return {false, "A theme is \"dark\", \"light\" or \"system\""};
        GtkSettings* gtk = gtk_settings_get_default();
        if (!gtk) return {true, "null"};
        if (!desktop_prefers_dark_) {
            gboolean dark = FALSE;
            g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, nullptr);
            desktop_prefers_dark_ = dark != FALSE;
        }
        const gboolean dark = gtk_prefers_dark(*theme, *desktop_prefers_dark_) ? TRUE : FALSE;
        g_object_set(gtk, "gtk-application-prefer-dark-theme", dark, nullptr);
    } else if (name == "shell|open") {
        const std::string url = string_argument(args_json, "url");
        if (!external_uri_allowed(url)) {
            return {false, "Only mailto:, tel:, http:// and https:// addresses can be opened"};
        }
        open_externally(w, url);
    } else {
        return {false, fmt("Command {} not found", command)};
    }
    return {true, "null"};
}

// ---- entry ----------------------------------------------------------------------------------

void prepare_shell_environment() {
    // GDK looks for GL when it opens the display (which loads the GL driver, hundreds of ms
    // with a software one); nothing in the window draws with GL. A choice the user made stays.
    g_setenv("GDK_GL", "disable", FALSE);
    // WebKit's GPU buffer renderer is set up at start even though this window never composites
    // on the GPU: without it the drawn page reaches the window through shared memory, and the
    // first rows paint some 90 ms sooner. A choice the user made stays here too.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // WebKit's monitor of the system's free memory reads /proc every few seconds for as long as
    // the program runs, shown or hidden in the tray: most of what wakes an idle window (0.47
    // wake-ups a second shown, 0.10 without it). What it would relay, a desktop short of memory,
    // matters little to a page whose mail is bounded before it is shown. A choice the user made
    // stays.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

int run_desktop_shell(ShellOptions options) {
    DesktopShell shell(std::move(options));
    char name[] = "wrenfold";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(shell.application()), 1, argv);
    if (shell.before_teardown()) shell.before_teardown()();
    if (shell.setup_error()) {
        std::fprintf(stderr, "error while running Wrenfold: %s\n",
                     shell.setup_error()->text.c_str());
        return 1;
    }
    return status;
}

}  // namespace wf::platform::shell
