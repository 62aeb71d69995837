// Decisions of the shell's handlers, kept apart from GTK so they can be tested as tables.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"

namespace wf::platform::shell {

enum class MouseButton { Left, Middle, Right, Other };
enum class ButtonState { Pressed, Released };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

// Only a left click whose button is released brings the window back.
bool tray_click_shows_window(const TrayIconEvent& event);

enum class TrayMenuAction { ShowWindow, Quit, Nothing };
TrayMenuAction tray_menu_action(std::string_view item_id);

enum class ShortcutState { Pressed, Released };
enum class ToggleAction { Nothing, Hide, ShowRestoreFocus };
// visible: none when the window could not be asked.
ToggleAction toggle_main_window_action(ShortcutState state, std::optional<bool> visible);

// True for the app's own pages (the embedded front end's origin).
bool is_app_uri(std::string_view uri);
// Addresses the front end may hand to the system: mailto:, tel:, http:// and https://.
bool external_uri_allowed(std::string_view uri);

// What asks the main window's view to go somewhere, as WebKit reports it.
enum class NavigationKind {
    Load,        // the page or one of its frames is to show an address (a link, a form, a script)
    NewWindow,   // a load that would open a window of its own (a link's target, a form's)
    Response,    // the answer to a load already let through
    CreateView,  // WebKit asks for a view to show a new window in (window.open)
};
struct NavigationRequest {
    NavigationKind kind = NavigationKind::Load;
    std::string_view uri;
    // The load names the frame it targets: WebKit gives the name only for a link or form with a
    // target, so a frame's own load looks like one of the main frame.
    bool names_frame = false;
    bool user_gesture = false;  // the user clicked or pressed a key for it
};
enum class NavigationVerdict {
    WebKitDecides,  // WebKit's own handling
    Show,           // shown in the window
    Refuse,         // shown nowhere
    OpenOutside,    // refused here and handed to the system (browser, mail or phone program)
};
// The window shows only the app and the mail frame's own document: every other address goes to
// the system, and only when the user asked for it, never into the window.
NavigationVerdict navigation_verdict(const NavigationRequest& request);

// What an item of the web view's own context menu does, as far as the shell judges it.
enum class WebMenuItem {
    Separator,
    Edit,   // cuts, copies, pastes or changes the text under the pointer (spelling, emoji too)
    Other,  // navigates (Back, Forward, Reload), opens, downloads, plays or inspects
};
// The positions of the items of the web view's own menu that stay: those that edit or copy, with
// a separator only between two groups of them. The page shows its own menus; the web view's
// stays only for text fields and selected text, and what would take the window away from the
// app (Back, Forward, Reload, opening a link or frame) never shows. Empty: no menu at all.
std::vector<std::size_t> kept_web_menu_items(const std::vector<WebMenuItem>& items);

// The page's answer for one call: {"ok":true,"value":<result>} or {"ok":false,"error":"text"}.
std::string answer_envelope(const app::CommandAnswer& answer);

// `text` as a JavaScript string literal (JSON escaping, plus U+2028 and U+2029); bad UTF-8 is
// repaired first.
std::string js_string_literal(std::string_view text);

// The key the app's page puts in every message to the bridge: 32 bytes of the kernel's random
// source as hex, made once per run.
std::string new_bridge_key();
// The script that gives the page the key, as window.__wrenfoldBridgeKey (read-only).
std::string bridge_key_script(std::string_view key);
// Whether a message's key is the run's (an empty key never is), compared in time independent
// of where they differ.
bool bridge_key_matches(std::string_view expected, std::string_view given);

// The script that hands one event to the page's listeners. The payload travels as a string
// and is parsed by the page, so no payload text can become script.
std::string event_script(std::string_view event_name, std::string_view payload_json);

// The style sheet that names the desktop's interface font for the page: `families` is the
// family list of GTK's "gtk-font-name" ("Cantarell", "Noto Sans, Sans"). Each family becomes a
// quoted CSS string, so a name cannot close the rule; empty when no family is usable (the page
// keeps its own default).
std::string desktop_font_style_sheet(std::string_view families);

// The script that tells the page how long after its "app-ready" the background sync starts (0:
// as soon as the page says it has settled).
std::string first_sync_script(std::chrono::milliseconds delay);
// The script that tells the page which database the start left untouched, and why (the JSON
// text of ReadinessTask::database_problem_json), beside what first_sync_script said.
std::string database_problem_script(std::string_view problem_json);

// A text field of a shell command's JSON arguments; "" when the arguments are no JSON object or
// the field is missing or no text.
std::string string_argument(std::string_view args_json, std::string_view name);

// The theme the page shows, as it names it to the shell ("dark", "light" or "system").
enum class PageTheme { Dark, Light, System };
std::optional<PageTheme> page_theme_of(std::string_view name);
// Whether GTK draws dark for the page (its drop-down lists, dialogs and title bar): the page's
// own choice, or the desktop's preference when the page follows the system.
bool gtk_prefers_dark(PageTheme theme, bool desktop_prefers_dark);

// The desktop's clock: how it writes a time of day.
enum class ClockFormat { TwelveHour, TwentyFourHour };

// What the desktop says about times, for the page's dates: the clock when the desktop names
// one, and the BCP 47 tag of its time locale ("en-GB"; empty when it names none).
struct DesktopTime {
    std::optional<ClockFormat> clock;
    std::string locale;
};

// GNOME's "clock-format" value: "12h" or "24h"; anything else says nothing.
std::optional<ClockFormat> clock_format_of_setting(std::string_view value);
// A locale's time pattern (nl_langinfo T_FMT, "%H:%M:%S", "%r"): 12-hour when it writes the
// hour with %I, %l or %r, else 24-hour; an empty pattern says nothing.
std::optional<ClockFormat> clock_format_of_time_pattern(std::string_view pattern);
// A POSIX locale name as a BCP 47 tag: "en_GB.UTF-8@euro" is "en-GB"; "C", "POSIX" and names
// that are no language tag give "".
std::string language_tag_of_locale(std::string_view posix_name);
// The style sheet that hands the page the desktop's clock and time locale as the custom
// properties --desktop-clock (12h or 24h) and --desktop-time-locale; empty when the desktop
// says neither.
std::string desktop_time_style_sheet(const DesktopTime& time);

}  // namespace wf::platform::shell
