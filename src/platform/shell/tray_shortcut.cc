#include "platform/shell/tray_shortcut.h"

#include <fcntl.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/shell/frontend_files.h"
#include "platform/shell/shell_internal.h"
#include "util/strings.h"

// After the project's headers: X11's define None and Status, names those headers use.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace wf::platform::shell {

std::filesystem::path make_private_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? runtime : "/tmp";
    std::string templ = base + "/wrenfold-XXXXXX";
    if (!::mkdtemp(templ.data())) return {};
    return templ;
}

bool write_new_file(const std::filesystem::path& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
}

void DesktopShell::toggle_main_window(ShortcutState state) {
    std::optional<bool> visible;
    if (main_window_)
        visible = gtk_widget_get_visible(GTK_WIDGET(main_window_));
    else
        return;
    switch (toggle_main_window_action(state, visible)) {
        case ToggleAction::Hide:
            save_window_geometry();
            gtk_widget_hide(GTK_WIDGET(main_window_));
            break;
        case ToggleAction::ShowRestoreFocus:
            gtk_widget_show(GTK_WIDGET(main_window_));
            gtk_window_deiconify(main_window_);
            gtk_window_present(main_window_);
            break;
        case ToggleAction::Nothing:
            break;
    }
}

// ---- tray and shortcut ----------------------------------------------------------------------

Result<void, app::ShellError> DesktopShell::build_tray() {
    using Kind = app::ShellError::Kind;
    GtkWidget* menu = gtk_menu_new();
    struct Item {
        const char* id;
        const char* text;
    };
    for (Item item : {Item{kTrayShowId, kTrayShowText}, Item{kTrayQuitId, kTrayQuitText}}) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
        g_object_set_data(G_OBJECT(entry), "wrenfold-item-id", const_cast<char*>(item.id));
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(mi), "wrenfold-item-id"));
                             static_cast<DesktopShell*>(self)->handle_tray_menu_event(id ? id : "");
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        gtk_widget_show(entry);
    }
    tray_menu_ = menu;

    const EmbeddedFile* icon = nullptr;
    for (const EmbeddedFile& f : frontend_files()) {
        if (f.path == kTrayIconPath) icon = &f;
    }
    if (!icon)
        return Err(
            app::ShellError{Kind::BrokenBuild, "the tray image is missing from the front end"});
    auto png = decompress_file(*icon);
    if (!png) return Err(app::ShellError{Kind::BrokenBuild, png.error().text});
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
    GError* error = nullptr;
    tray_image_ = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (!tray_image_) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return Err(
            app::ShellError{Kind::BrokenBuild, fmt("cannot decode the tray image: {}", why)});
    }
    if (main_window_) gtk_window_set_icon(main_window_, tray_image_);

    // The indicator host reads the icon from a file: keep one in a private folder.
    tray_icon_dir_ = make_private_dir();
    if (tray_icon_dir_.empty() || !write_new_file(tray_icon_dir_ / "wrenfold-tray.png", *png)) {
        remove_tray_icon_file();
        return Err(app::ShellError{Kind::Io, "cannot write the tray icon file"});
    }
    // An absolute icon file, not an icon-theme path: the indicator's theme-path handling reads
    // past the end of GTK's search path list when the theme changes.
    const std::string icon_file = (tray_icon_dir_ / "wrenfold-tray.png").string();
    tray_ =
        app_indicator_new(kTrayId, icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray_) return Err(app::ShellError{Kind::Unavailable, "cannot create the tray icon"});
    app_indicator_set_title(tray_, kTrayTooltip);
    app_indicator_set_menu(tray_, GTK_MENU(menu));
    app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
    // Indicator hosts open the menu on a click and report no other button events, so the
    // icon-event rule only meets hosts that do (see handle_tray_icon_event).
    return {};
}

void DesktopShell::remove_tray_icon_file() {
    if (tray_icon_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(tray_icon_dir_ / "wrenfold-tray.png", ec);
    std::filesystem::remove(tray_icon_dir_, ec);
    tray_icon_dir_.clear();
}

void DesktopShell::handle_tray_menu_event(std::string_view item_id) {
    switch (tray_menu_action(item_id)) {
        case TrayMenuAction::ShowWindow:
            if (!main_window_) return;
            gtk_widget_show(GTK_WIDGET(main_window_));
            gtk_window_deiconify(main_window_);
            gtk_window_present(main_window_);
            break;
        case TrayMenuAction::Quit:
            quit();
            break;
        case TrayMenuAction::Nothing:
            break;
    }
}

void DesktopShell::handle_tray_icon_event(const TrayIconEvent& event) {
    if (!tray_click_shows_window(event) || !main_window_) return;
    gtk_widget_show(GTK_WIDGET(main_window_));
    gtk_window_deiconify(main_window_);
    gtk_window_present(main_window_);
}

Result<void, app::ShellError> DesktopShell::register_global_shortcut() {
    using Kind = app::ShellError::Kind;
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        return Err(app::ShellError{Kind::Unsupported, "system-wide shortcuts need an X11 display"});
    }
    keybinder_init();
    // Match the keys as pressed: in keybinder's default "cooked" mode Shift is taken up in
    // turning m into M, so <Ctrl><Shift>m would be grabbed but never reported.
    keybinder_set_use_cooked_accelerators(FALSE);
    gboolean bound = keybinder_bind(
        kShortcutAccelerator,
        [](const char*, void* self) {
            // keybinder reports presses only; a release never reaches here.
            static_cast<DesktopShell*>(self)->toggle_main_window(ShortcutState::Pressed);
        },
        this);
    if (!bound)
        return Err(
            app::ShellError{Kind::Unavailable, "the key combination is held by another program"});
    shortcut_bound_ = true;
    return {};
#else
    return Err(app::ShellError{Kind::Unsupported, "system-wide shortcuts need an X11 display"});
#endif
}
}  // namespace wf::platform::shell
