#include "platform/shell/shell_rules.h"

#include <algorithm>
#include <cctype>

#include "json/writer.h"
#include "platform/shell/shell_config.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::platform::shell {

bool tray_click_shows_window(const TrayIconEvent& e) {
    return e.kind == TrayEventKind::Click && e.button == MouseButton::Left &&
           e.state == ButtonState::Released;
}

TrayMenuAction tray_menu_action(std::string_view id) {
    if (id == kTrayShowId) return TrayMenuAction::ShowWindow;
    if (id == kTrayQuitId) return TrayMenuAction::Quit;
    return TrayMenuAction::Nothing;
}

ToggleAction toggle_main_window_action(ShortcutState state, std::optional<bool> visible) {
    if (state != ShortcutState::Pressed) return ToggleAction::Nothing;
    if (visible.has_value() && *visible) return ToggleAction::Hide;
    return ToggleAction::ShowRestoreFocus;
}

namespace {}  // namespace

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool external_uri_allowed(std::string_view uri) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (starts_with_ignoring_ascii_case(uri, prefix) && uri.size() > prefix.size()) return true;
    }
    return false;
}

std::string js_string_literal(std::string_view raw) {
    // The JSON form (which repairs bad UTF-8 first), then what JSON leaves raw but a script must
    // not see: "<" (keeps "</script>" and "<!--" out of any context) and the two line separators
    // that end a JavaScript string.
    std::string json;
    json::append_json_string(json, raw);
    std::string out;
    out.reserve(json.size() + 8);
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            out += "\\u003c";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                   json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string answer_envelope(const app::CommandAnswer& answer) {
    if (answer.ok) return "{\"ok\":true,\"value\":" + answer.body + "}";
    return "{\"ok\":false,\"error\":" + js_string_literal(answer.body) + "}";
}

std::string event_script(std::string_view event_name, std::string_view payload_json) {
    return "window.__wrenfoldEvent&&window.__wrenfoldEvent(" + js_string_literal(event_name) + "," +
           js_string_literal(payload_json) + ");";
}

std::string desktop_font_style_sheet(std::string_view families) {
    std::string list;
    std::size_t from = 0;
    while (from <= families.size()) {
        const std::size_t comma = std::min(families.find(',', from), families.size());
        const std::string_view family =
            trim_unicode_whitespace(families.substr(from, comma - from));
        from = comma + 1;
        if (family.empty()) continue;
        // A control character has no place in a font's name: such a setting is ignored
        // rather than half used.
        bool usable = true;
        for (unsigned char c : family) usable = usable && c >= 0x20 && c != 0x7f;
        if (!usable) return {};
        if (!list.empty()) list += ", ";
        list += '"';
        for (char c : family) {
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += '"';
    }
    if (list.empty()) return {};
    return ":root { --desktop-font: " + list + "; }";
}

}  // namespace wf::platform::shell
