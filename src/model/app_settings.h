// AppSettings: the user's preferences, 54 fields in a fixed order (the order of the written JSON
// object and of the positional array form). Every field's default initializer is also what an
// absent key takes when the record is read. The record checks no ranges of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/uuid.h"

namespace wf {

enum class ThemeMode { System, Light, Dark };
enum class AiProvider { OpenAi, Anthropic, Ollama };  // "openai", "anthropic", "ollama"

std::string_view theme_mode_word(ThemeMode m);
std::string_view ai_provider_word(AiProvider p);

// Fill-ins of the text settings: the default record and the readers share them.
std::string default_color_theme();         // "ocean"
std::string default_language();            // "en"
std::string default_ai_ollama_url();       // Ollama on this machine, plain HTTP, port 11434
std::string default_notification_sound();  // "Classic"
std::string default_dicebear_style();      // "pixel-art"

struct AppSettings {
    std::uint32_t sync_interval_minutes = 5;
    bool sync_on_startup = true;
    bool notifications_enabled = true;
    bool notifications_vip_only = false;
    std::optional<Uuid> default_account_id;
    std::uint32_t font_size = 14;
    ThemeMode theme = ThemeMode::System;
    bool compose_in_new_window = false;
    std::string color_theme = default_color_theme();
    std::string language = default_language();
    std::uint32_t max_connections_per_account = 5;
    std::uint32_t sync_batch_size = 10;
    std::uint32_t prefetch_body_count = 50;
    bool close_to_tray = false;
    bool start_on_login = false;
    bool load_external_images = false;
    bool compact_preview_header = false;
    std::vector<std::string> trusted_image_senders;
    std::uint32_t ui_scale = 100;
    std::uint32_t contrast = 100;
    std::uint32_t brightness = 100;
    std::uint32_t saturation = 100;
    std::uint32_t sidebar_opacity = 100;
    bool enable_thread_view = false;
    std::uint32_t normal_folder_sync_frequency = 3;
    std::uint32_t low_folder_sync_frequency = 6;
    std::uint32_t max_host_connections = 10;
    std::uint32_t maintenance_interval_secs = 60;
    std::uint32_t log_retention_days = 30;  // 0 keeps old logs
    bool auto_check_updates = true;
    bool templates_seeded = false;
    bool enable_calendar = false;
    bool smsapi_enabled = false;
    std::optional<std::string> smsapi_default_sender;
    std::optional<std::string> smsapi_default_phone_prefix;
    std::uint32_t undo_send_delay_seconds = 10;  // 0 sends at once
    bool tracking_enabled = false;
    std::optional<std::string> tracking_base_url;
    // Pairs the front end interprets. Written in key order (the entries have no order of their
    // own).
    std::map<std::string, std::string> custom_keybindings;
    bool ai_enabled = false;
    std::optional<AiProvider> ai_provider;
    std::optional<std::string> ai_model;
    std::string ai_ollama_url = default_ai_ollama_url();
    std::uint32_t speed_reader_wpm = 250;
    std::uint32_t speed_reader_scale = 100;
    // Absent in JSON: "Classic"; null: no sound.
    std::optional<std::string> notification_sound = default_notification_sound();
    bool inbox_shield_enabled = true;
    std::vector<std::string> shield_marketing_keywords;
    std::vector<std::string> shield_newsletter_snippets;
    bool gravatar_enabled = true;
    bool bimi_enabled = true;
    bool favicon_enabled = true;
    bool dicebear_enabled = false;
    std::string dicebear_style = default_dicebear_style();

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr std::size_t kAppSettingsFieldCount = 54;

// Value reader of the `settings` argument: an array to the array form, an object to the object
// form, anything else "invalid type: ..., expected struct AppSettings".
json::Decoded<AppSettings> deserialize_app_settings(const json::Value& v);
json::Decoded<AppSettings> deserialize_app_settings_seq(const json::Value& array);
json::Decoded<AppSettings> deserialize_app_settings_map(const json::Value& object);
// The field's position 0..53 for a key (byte for byte), or none.
std::optional<std::size_t> identify_app_settings_field(std::string_view key);
// The same rules over JSON text (the settings file): a repeated key fails, every message
// carries its position.
json::Decoded<AppSettings> deserialize_app_settings_json(std::string_view text);

// The enumerations and the key-to-text map on their own.
json::Decoded<ThemeMode> deserialize_theme_mode(const json::Value& v);
json::Decoded<ThemeMode> identify_theme_mode_variant(std::string_view name,
                                                     const json::Value* content);
json::Decoded<std::optional<AiProvider>> deserialize_optional_ai_provider(const json::Value& v);
json::Decoded<AiProvider> identify_ai_provider_variant(std::string_view name,
                                                       const json::Value* content);
// The one-key object forms ({"Dark": null}): exactly one entry, whose key names the variant;
// any other object is "invalid value: map, expected map with a single key".
json::Decoded<ThemeMode> read_theme_mode_map(const json::Value& object);
json::Decoded<AiProvider> read_ai_provider_map(const json::Value& object);
// The caller has checked that v is an object ("a map").
json::Decoded<std::map<std::string, std::string>> deserialize_string_map(const json::Value& v);

// All 54 members in order; absent values as null.
void write_app_settings(json::Writer& w, const AppSettings& s);
std::string serialize_app_settings(const AppSettings& s,
                                   json::Writer::Style style = json::Writer::Style::Compact);

// The codec that command arguments and results use for the record.
struct AppSettingsCodec {
    using type = AppSettings;
    static json::Decoded<AppSettings> from_value(const json::Value& v);
    static json::Decoded<AppSettings> from_text(json::TextReader& r);
    static void write(json::Writer& w, const AppSettings& s);
};

// What the sync manager runs on, built from the settings as they are stored.
struct SyncConfig {
    std::chrono::seconds interval{0};  // sync_interval_minutes * 60
    std::size_t max_connections_per_account = 0;
    std::size_t sync_batch_size = 0;
    std::size_t prefetch_body_count = 0;
    std::size_t max_host_connections = 0;
    std::uint32_t normal_folder_sync_frequency = 0;
    std::uint32_t low_folder_sync_frequency = 0;
    std::uint64_t maintenance_interval_secs = 0;
    // sync_on_startup: the first cycle runs as the manager starts instead of one interval later.
    bool sync_at_start = false;
    // The inbox shield's word lists, for the classification of new mail in every pass: a saved
    // change reaches the passes of the next cycle as the other values do.
    std::vector<std::string> shield_marketing_keywords;
    std::vector<std::string> shield_newsletter_snippets;
    // inbox_shield_enabled: what the shield sorts out leaves the inbox (and its new mail news).
    bool inbox_shield_enabled = true;
    friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};
SyncConfig sync_config_from(const AppSettings& s);

// Numbers that size loops, pools or intervals are stored as the user gave them, 0 included; a 0
// would stall a timer or a pool, so every consumer reads them through these.
constexpr std::uint32_t at_least_one(std::uint32_t n) {
    return n == 0 ? 1 : n;
}
constexpr std::uint64_t at_least_one(std::uint64_t n) {
    return n == 0 ? 1 : n;
}
// The same config with the interval at least one minute and the connection limits, batch size,
// folder frequencies and maintenance interval at least 1 (prefetch_body_count 0 stays: no
// prefetch).
SyncConfig usable_sync_config(const SyncConfig& c);

}  // namespace wf

template <>
struct wf::json::DefaultCodec<wf::AppSettings> : wf::AppSettingsCodec {};
