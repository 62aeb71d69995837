#include "model/app_settings.h"

#include "json/record_reader.h"

namespace wf {

std::string default_color_theme() {
    return "ocean";
}
std::string default_language() {
    return "en";
}
std::string default_ai_ollama_url() {
    return "http://localhost:11434";
}
std::string default_notification_sound() {
    return "Classic";
}
std::string default_dicebear_style() {
    return "pixel-art";
}

namespace {

constexpr std::string_view kThemeModeWords[] = {"System", "Light", "Dark"};
constexpr std::string_view kAiProviderWords[] = {"openai", "anthropic", "ollama"};
using ThemeModeCodec = json::UnitEnumCodec<ThemeMode, kThemeModeWords>;
using AiProviderCodec = json::UnitEnumCodec<AiProvider, kAiProviderWords>;
using OptionalAiProviderCodec = json::OptionalCodec<AiProviderCodec>;

// Keys, order and requiredness of the record; one table for the parsed-value readers, the text
// reader and the writer.
using S = AppSettings;
using json::defaulted;
using json::optional_field;
using json::required;
constexpr json::Field<S> kFields[] = {
    required<&S::sync_interval_minutes>("sync_interval_minutes"),
    required<&S::sync_on_startup>("sync_on_startup"),
    required<&S::notifications_enabled>("notifications_enabled"),
    required<&S::notifications_vip_only>("notifications_vip_only"),
    optional_field<&S::default_account_id>("default_account_id"),
    required<&S::font_size>("font_size"),
    defaulted<&S::theme, ThemeModeCodec>("theme"),
    defaulted<&S::compose_in_new_window>("compose_in_new_window"),
    defaulted<&S::color_theme>("color_theme"),
    defaulted<&S::language>("language"),
    defaulted<&S::max_connections_per_account>("max_connections_per_account"),
    defaulted<&S::sync_batch_size>("sync_batch_size"),
    defaulted<&S::prefetch_body_count>("prefetch_body_count"),
    defaulted<&S::close_to_tray>("close_to_tray"),
    defaulted<&S::start_on_login>("start_on_login"),
    defaulted<&S::load_external_images>("load_external_images"),
    defaulted<&S::compact_preview_header>("compact_preview_header"),
    defaulted<&S::trusted_image_senders>("trusted_image_senders"),
    defaulted<&S::ui_scale>("ui_scale"),
    defaulted<&S::contrast>("contrast"),
    defaulted<&S::brightness>("brightness"),
    defaulted<&S::saturation>("saturation"),
    defaulted<&S::sidebar_opacity>("sidebar_opacity"),
    defaulted<&S::enable_thread_view>("enable_thread_view"),
    defaulted<&S::normal_folder_sync_frequency>("normal_folder_sync_frequency"),
    defaulted<&S::low_folder_sync_frequency>("low_folder_sync_frequency"),
    defaulted<&S::max_host_connections>("max_host_connections"),
    defaulted<&S::maintenance_interval_secs>("maintenance_interval_secs"),
    defaulted<&S::log_retention_days>("log_retention_days"),
    defaulted<&S::auto_check_updates>("auto_check_updates"),
    defaulted<&S::templates_seeded>("templates_seeded"),
    defaulted<&S::enable_calendar>("enable_calendar"),
    defaulted<&S::smsapi_enabled>("smsapi_enabled"),
    defaulted<&S::smsapi_default_sender>("smsapi_default_sender"),
    defaulted<&S::smsapi_default_phone_prefix>("smsapi_default_phone_prefix"),
    defaulted<&S::undo_send_delay_seconds>("undo_send_delay_seconds"),
    defaulted<&S::tracking_enabled>("tracking_enabled"),
    defaulted<&S::tracking_base_url>("tracking_base_url"),
    defaulted<&S::custom_keybindings>("custom_keybindings"),
    defaulted<&S::ai_enabled>("ai_enabled"),
    defaulted<&S::ai_provider, OptionalAiProviderCodec>("ai_provider"),
    defaulted<&S::ai_model>("ai_model"),
    defaulted<&S::ai_ollama_url>("ai_ollama_url"),
    defaulted<&S::speed_reader_wpm>("speed_reader_wpm"),
    defaulted<&S::speed_reader_scale>("speed_reader_scale"),
    defaulted<&S::notification_sound>("notification_sound"),
    defaulted<&S::inbox_shield_enabled>("inbox_shield_enabled"),
    defaulted<&S::shield_marketing_keywords>("shield_marketing_keywords"),
    defaulted<&S::shield_newsletter_snippets>("shield_newsletter_snippets"),
    defaulted<&S::gravatar_enabled>("gravatar_enabled"),
    defaulted<&S::bimi_enabled>("bimi_enabled"),
    defaulted<&S::favicon_enabled>("favicon_enabled"),
    defaulted<&S::dicebear_enabled>("dicebear_enabled"),
    defaulted<&S::dicebear_style>("dicebear_style"),
};
static_assert(std::size(kFields) == kAppSettingsFieldCount);
constexpr json::RecordSpec<S> kSpec{"struct AppSettings", kFields};
using SettingsRecord = json::RecordCodec<S, kSpec>;

}  // namespace

std::string_view theme_mode_word(ThemeMode m) {
    return ThemeModeCodec::name_of(m);
}
std::string_view ai_provider_word(AiProvider p) {
    return AiProviderCodec::name_of(p);
}

json::Decoded<AppSettings> deserialize_app_settings(const json::Value& v) {
    return json::read_record(v, kSpec);
}
json::Decoded<AppSettings> deserialize_app_settings_seq(const json::Value& array) {
    return json::read_record_seq(array, kSpec);
}
json::Decoded<AppSettings> deserialize_app_settings_map(const json::Value& object) {
    return json::read_record_map(object, kSpec);
}
std::optional<std::size_t> identify_app_settings_field(std::string_view key) {
    return json::identify_field(kSpec, key);
}
json::Decoded<AppSettings> deserialize_app_settings_json(std::string_view text) {
    return json::decode_json_text<SettingsRecord>(text);
}

json::Decoded<AppSettings> AppSettingsCodec::from_value(const json::Value& v) {
    return json::read_record(v, kSpec);
}
json::Decoded<AppSettings> AppSettingsCodec::from_text(json::TextReader& r) {
    return json::read_record_text(r, kSpec);
}
void AppSettingsCodec::write(json::Writer& w, const AppSettings& s) {
    json::write_record(w, s, kSpec);
}

json::Decoded<ThemeMode> deserialize_theme_mode(const json::Value& v) {
    return ThemeModeCodec::from_value(v);
}
json::Decoded<ThemeMode> identify_theme_mode_variant(std::string_view name,
                                                     const json::Value* content) {
    WF_TRY(std::size_t i, json::identify_variant(name, kThemeModeWords));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<ThemeMode>(i);
}
json::Decoded<std::optional<AiProvider>> deserialize_optional_ai_provider(const json::Value& v) {
    return OptionalAiProviderCodec::from_value(v);
}
json::Decoded<AiProvider> identify_ai_provider_variant(std::string_view name,
                                                       const json::Value* content) {
    WF_TRY(std::size_t i, json::identify_variant(name, kAiProviderWords));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<AiProvider>(i);
}
namespace {
template <class E>
json::Decoded<E> read_one_key_map(const json::Value& object,
                                  json::Decoded<E> (*identify)(std::string_view,
                                                               const json::Value*)) {
    WF_TRY(json::VariantRef entry, json::split_single_entry(object));
    return identify(entry.name, entry.content);
}
}  // namespace

json::Decoded<ThemeMode> read_theme_mode_map(const json::Value& object) {
    return read_one_key_map<ThemeMode>(object, identify_theme_mode_variant);
}
json::Decoded<AiProvider> read_ai_provider_map(const json::Value& object) {
    return read_one_key_map<AiProvider>(object, identify_ai_provider_variant);
}
json::Decoded<std::map<std::string, std::string>> deserialize_string_map(const json::Value& v) {
    return json::StringMapCodec::from_value(v);
}

void write_app_settings(json::Writer& w, const AppSettings& s) {
    json::write_record(w, s, kSpec);
}

std::string serialize_app_settings(const AppSettings& s, json::Writer::Style style) {
    json::Writer w(style);
    write_app_settings(w, s);
    return std::move(w).take();
}

SyncConfig sync_config_from(const AppSettings& s) {
    SyncConfig c;
    c.interval = std::chrono::seconds(static_cast<std::int64_t>(s.sync_interval_minutes) * 60);
    c.max_connections_per_account = s.max_connections_per_account;
    c.sync_batch_size = s.sync_batch_size;
    c.prefetch_body_count = s.prefetch_body_count;
    c.max_host_connections = s.max_host_connections;
    c.normal_folder_sync_frequency = s.normal_folder_sync_frequency;
    c.low_folder_sync_frequency = s.low_folder_sync_frequency;
    c.maintenance_interval_secs = s.maintenance_interval_secs;
    c.sync_at_start = s.sync_on_startup;
    c.shield_marketing_keywords = s.shield_marketing_keywords;
    c.inbox_shield_enabled = s.inbox_shield_enabled;
    c.shield_newsletter_snippets = s.shield_newsletter_snippets;
    return c;
}

SyncConfig usable_sync_config(const SyncConfig& c) {
    SyncConfig u = c;
    if (u.interval < std::chrono::seconds(60)) u.interval = std::chrono::seconds(60);
    auto one = [](std::size_t n) { return n == 0 ? std::size_t{1} : n; };
    u.max_connections_per_account = one(u.max_connections_per_account);
    u.sync_batch_size = one(u.sync_batch_size);
    u.max_host_connections = one(u.max_host_connections);
    u.normal_folder_sync_frequency = at_least_one(u.normal_folder_sync_frequency);
    u.low_folder_sync_frequency = at_least_one(u.low_folder_sync_frequency);
    u.maintenance_interval_secs = at_least_one(u.maintenance_interval_secs);
    return u;
}

}  // namespace wf
