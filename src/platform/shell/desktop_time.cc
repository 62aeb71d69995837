#include "platform/shell/desktop_time.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>

namespace wf::platform::shell {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kClockFormatKey = "clock-format";

// The locale the time of day is written in, as the C library picks it.
std::string time_locale_name() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) return value;
    }
    return {};
}

// The time pattern of an installed locale; empty when the locale is not installed.
std::string time_pattern_of(const std::string& locale_name) {
    if (locale_name.empty()) return {};
    locale_t locale = newlocale(LC_TIME_MASK, locale_name.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return {};
    std::string pattern = nl_langinfo_l(T_FMT, locale);
    freelocale(locale);
    return pattern;
}

}  // namespace

GSettings* open_desktop_interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (!schema) return nullptr;
    GSettings* settings = nullptr;
    if (g_settings_schema_has_key(schema, kClockFormatKey))
        settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

DesktopTime read_desktop_time(GSettings* interface_settings) {
    DesktopTime time;
    const std::string locale_name = time_locale_name();
    time.locale = language_tag_of_locale(locale_name);
    if (interface_settings) {
        gchar* value = g_settings_get_string(interface_settings, kClockFormatKey);
        time.clock = clock_format_of_setting(value ? value : "");
        g_free(value);
    }
    // "C" writes 24-hour times, and is what a desktop without a locale uses.
    if (!time.clock)
        time.clock =
            clock_format_of_time_pattern(time_pattern_of(locale_name.empty() ? "C" : locale_name));
    return time;
}

}  // namespace wf::platform::shell
