#include "platform/shell/shell_ending.h"

#include <algorithm>

#include "platform/shell/shell_internal.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::platform::shell {

bool session_manager_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.gnome.SessionManager"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean running = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &running);
        g_variant_unref(owned);
    }
    g_object_unref(bus);
    return running != FALSE;
}

void DesktopShell::quit() {
    save_window_geometry();
    keep_drafts_then(AfterKeeping::Quit);
}

gboolean DesktopShell::on_end_signal(gpointer self) {
    static_cast<DesktopShell*>(self)->quit();
    return G_SOURCE_CONTINUE;
}

void DesktopShell::handle_main_close_request() {
    if (!main_window_) return;
    save_window_geometry();
    if (options_.close_hides_to_tray && options_.close_hides_to_tray()) {
        gtk_widget_hide(GTK_WIDGET(main_window_));
        return;
    }
    keep_drafts_then(AfterKeeping::CloseWindow);
}

// ---- keeping the drafts before the end ------------------------------------------------------

void DesktopShell::keep_drafts_then(AfterKeeping then) {
    if (ended_) return;
    // Leaving shows at once; the page goes on working in the hidden window.
    if (then != AfterKeeping::Nothing && main_window_) gtk_widget_hide(GTK_WIDGET(main_window_));
    if (keeping_) {
        keeping_ = std::max(*keeping_, then);
        return;
    }
    keeping_ = then;
    const char* page = main_view_ ? webkit_web_view_get_uri(main_view_) : nullptr;
    if (!page || !is_app_uri(page)) {
        drafts_kept();
        return;
    }
    log::info(kLogTarget, "Asking the page to keep its drafts");
    // The script's value says whether the page could hear the question: one still loading
    // cannot, and has no composer to keep.
    const std::string script =
        "typeof window.__wrenfoldEvent === 'function' ? "
        "(window.__wrenfoldEvent(" +
        js_string_literal(kKeepDraftsEvent) + ", " + js_string_literal("null") + "), true) : false";
    keep_drafts_asked_ = g_cancellable_new();
    webkit_web_view_evaluate_javascript(
        main_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        keep_drafts_asked_, &DesktopShell::on_keep_drafts_asked, this);
    keep_drafts_wait_ = g_timeout_add(static_cast<guint>(kKeepDraftsWait.count()),
                                      &DesktopShell::on_keep_drafts_wait_over, this);
}

void DesktopShell::on_keep_drafts_asked(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool heard = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    // Cancelled: the shell has its answer already, or has gone.
    if (cancelled) return;
    auto* shell = static_cast<DesktopShell*>(self);
    g_clear_object(&shell->keep_drafts_asked_);
    if (!heard) {
        log::info(kLogTarget, "The page cannot keep drafts now; not waiting for it");
        shell->drafts_kept();
    }
}

gboolean DesktopShell::on_keep_drafts_wait_over(gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    shell->keep_drafts_wait_ = 0;
    log::warn(kLogTarget, fmt("The page did not say its drafts were kept within {} ms; going on",
                              kKeepDraftsWait.count()));
    shell->drafts_kept();
    return G_SOURCE_REMOVE;
}

void DesktopShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                             gpointer self) {
    auto* shell = static_cast<DesktopShell*>(self);
    if (!shell->keeping_) return;
    log::warn(kLogTarget, "The page's process ended while it was keeping its drafts");
    shell->drafts_kept();
}

void DesktopShell::drafts_kept() {
    if (!keeping_) return;
    const AfterKeeping then = *keeping_;
    keeping_.reset();
    if (keep_drafts_wait_) g_source_remove(keep_drafts_wait_);
    keep_drafts_wait_ = 0;
    if (keep_drafts_asked_) {
        g_cancellable_cancel(keep_drafts_asked_);
        g_clear_object(&keep_drafts_asked_);
    }
    if (logout_inhibitor_) gtk_application_uninhibit(app_, logout_inhibitor_);
    logout_inhibitor_ = 0;
    switch (then) {
        case AfterKeeping::Nothing:
            return;
        case AfterKeeping::CloseWindow:
            ended_ = true;
            // The application ends with its last window, as a close always did.
            if (main_window_)
                gtk_widget_destroy(GTK_WIDGET(main_window_));
            else
                g_application_quit(G_APPLICATION(app_));
            return;
        case AfterKeeping::Quit:
            ended_ = true;
            g_application_quit(G_APPLICATION(app_));
            return;
    }
}

void DesktopShell::on_session_query_end() {
    if (ended_) return;
    if (!logout_inhibitor_)
        logout_inhibitor_ = gtk_application_inhibit(
            app_, main_window_, GTK_APPLICATION_INHIBIT_LOGOUT, kKeepDraftsInhibitReason);
    keep_drafts_then(AfterKeeping::Nothing);
}

}  // namespace wf::platform::shell
