#include "platform/shell/window_geometry.h"

#include "platform/shell/shell_internal.h"
#include "util/log.h"

namespace wf::platform::shell {

void DesktopShell::shape_main_window() {
    gtk_window_set_title(main_window_, kMainWindowTitle);
    gtk_window_set_decorated(main_window_, FALSE);
    gtk_window_set_resizable(main_window_, TRUE);
    GdkGeometry hints{};
    hints.min_width = kMainWindowMinWidth;
    hints.min_height = kMainWindowMinHeight;
    gtk_window_set_geometry_hints(main_window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

    // A transparent background only where a compositor can show it; without one the page's
    // own background fills the window.
    GtkWidget* window = GTK_WIDGET(main_window_);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        rgba && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
}

WindowState restored_window_geometry(const std::filesystem::path& data_dir) {
    WindowState restored{kMainWindowWidth, kMainWindowHeight, std::nullopt, false};
    if (auto saved = load_window_state(window_state_file(data_dir, kMainWindowLabel))) {
        restored = clamp_window_state(*saved, kMainWindowMinWidth, kMainWindowMinHeight);
    }
    return restored;
}

void DesktopShell::restore_window_geometry() {
    const WindowState restored = restored_window_geometry(options_.data_dir);
    geometry_ = restored;
    gtk_window_set_default_size(main_window_, restored.width, restored.height);
    if (restored.position)
        gtk_window_move(main_window_, restored.position->x, restored.position->y);
    if (restored.maximized) gtk_window_maximize(main_window_);
}

gboolean DesktopShell::on_main_window_configured(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopShell*>(self)->remember_window_geometry();
    return FALSE;
}

gboolean DesktopShell::on_main_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<DesktopShell*>(self)->geometry_.maximized =
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void DesktopShell::remember_window_geometry() {
    if (!main_window_ || geometry_.maximized) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(main_window_))) return;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(main_window_, &w, &h);
    gtk_window_get_position(main_window_, &x, &y);
    if (w > 0 && h > 0) {
        geometry_.width = w;
        geometry_.height = h;
    }
    geometry_.position = WindowPosition{x, y};
}

void DesktopShell::save_window_geometry() {
    if (!main_window_) return;
    remember_window_geometry();
    auto saved =
        save_window_state(window_state_file(options_.data_dir, kMainWindowLabel), geometry_);
    if (!saved) log::debug(kLogTarget, saved.error().text);
}

}  // namespace wf::platform::shell
