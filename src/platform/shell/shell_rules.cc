#include "platform/shell/shell_rules.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "json/value.h"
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

NavigationVerdict navigation_verdict(const NavigationRequest& request) {
    if (request.kind == NavigationKind::Response) return NavigationVerdict::WebKitDecides;
    // A frame's own load cannot be told apart from the main frame's (see names_frame): the mail
    // frame's srcdoc document is let through in any case (only the app's own page could take the
    // main frame there, and would find an empty page), a blank one only in a named frame.
    if (request.kind == NavigationKind::Load &&
        (is_app_uri(request.uri) || request.uri == "about:srcdoc" ||
         (request.names_frame && request.uri == "about:blank")))
        return NavigationVerdict::Show;
    if (request.user_gesture && external_uri_allowed(request.uri))
        return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Refuse;
}

std::vector<std::size_t> kept_web_menu_items(const std::vector<WebMenuItem>& items) {
    std::vector<std::size_t> kept;
    // The last separator met since the last item kept: it stays once an item follows it.
    std::optional<std::size_t> separator;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == WebMenuItem::Separator) {
            if (!kept.empty()) separator = i;
        } else if (items[i] == WebMenuItem::Edit) {
            if (separator) kept.push_back(*separator);
            separator.reset();
            kept.push_back(i);
        }
    }
    return kept;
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

std::string new_bridge_key() {
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A key that could be guessed would let any frame call every command.
        if (n < 0) std::abort();
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0x0F];
    }
    return key;
}

std::string bridge_key_script(std::string_view key) {
    return "Object.defineProperty(window, '__wrenfoldBridgeKey', {value: " +
           js_string_literal(key) + "});";
}

bool bridge_key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        differs |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return differs == 0;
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

std::string first_sync_script(std::chrono::milliseconds delay) {
    return "window.__wrenfoldStart = {\"syncDelayMs\": " +
           std::to_string(std::max<long long>(0, delay.count())) + "};";
}

std::string database_problem_script(std::string_view problem_json) {
    return "window.__wrenfoldStart = Object.assign(window.__wrenfoldStart || {}, "
           "{\"databaseProblem\": JSON.parse(" +
           js_string_literal(problem_json) + ")});";
}

std::string string_argument(std::string_view args_json, std::string_view name) {
    auto parsed = json::parse_json_value(args_json);
    if (!parsed || !parsed->is_object()) return {};
    auto it = parsed->find(std::string(name));
    if (it == parsed->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<PageTheme> page_theme_of(std::string_view name) {
    if (name == "dark") return PageTheme::Dark;
    if (name == "light") return PageTheme::Light;
    if (name == "system") return PageTheme::System;
    return std::nullopt;
}

bool gtk_prefers_dark(PageTheme theme, bool desktop_prefers_dark) {
    if (theme == PageTheme::System) return desktop_prefers_dark;
    return theme == PageTheme::Dark;
}

std::optional<ClockFormat> clock_format_of_setting(std::string_view value) {
    if (value == "12h") return ClockFormat::TwelveHour;
    if (value == "24h") return ClockFormat::TwentyFourHour;
    return std::nullopt;
}

std::optional<ClockFormat> clock_format_of_time_pattern(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        std::size_t at = i + 1;
        // glibc's flags and field width ("%-I", "%_l", "%02I") come before the conversion.
        while (at < pattern.size() && std::strchr("_-0^#", pattern[at]) != nullptr) ++at;
        while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') ++at;
        if (at < pattern.size() && (pattern[at] == 'E' || pattern[at] == 'O')) ++at;
        if (at >= pattern.size()) break;
        const char conversion = pattern[at];
        if (conversion == 'I' || conversion == 'l' || conversion == 'r')
            return ClockFormat::TwelveHour;
        if (conversion == '%') ++at;  // a literal percent sign
        i = at - 1;
    }
    return ClockFormat::TwentyFourHour;
}

std::string language_tag_of_locale(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, std::min(name.find('.'), name.find('@')));
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
    auto letters = [](std::string_view s, std::size_t from, std::size_t to) {
        if (s.size() < from || s.size() > to) return false;
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    };
    auto alnum = [](std::string_view s) {
        return !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
    };
    // "C" and "POSIX" name no language; a language is two or three letters.
    if (!letters(language, 2, 3)) return {};
    std::string tag = lower_ascii(language);
    if (!territory.empty()) {
        if (!alnum(territory)) return {};
        tag += '-';
        // A region of two letters is written in capitals ("GB"), a number as it is ("419").
        for (char c : territory) tag += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return tag;
}

std::string desktop_time_style_sheet(const DesktopTime& time) {
    std::string properties;
    if (time.clock)
        properties += std::string(" --desktop-clock: ") +
                      (*time.clock == ClockFormat::TwelveHour ? "12h" : "24h") + ";";
    // A tag made by language_tag_of_locale is letters, digits and hyphens: it cannot leave the
    // rule, and anything else is not written at all.
    const bool plain_tag =
        !time.locale.empty() && std::all_of(time.locale.begin(), time.locale.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
        });
    if (plain_tag) properties += " --desktop-time-locale: \"" + time.locale + "\";";
    if (properties.empty()) return {};
    return ":root {" + properties + " }";
}

}  // namespace wf::platform::shell
