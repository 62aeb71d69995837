// AppSettings: the settings argument's two forms, the settings file's text form, the writer.
#include "model/app_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wf {
namespace {

// The five keys that have no fill-in, set to the values AppSettings{} holds, so an object of just
// these reads as the default record. There are no braces and no comma at the end, because
// object_with adds the rest.
const std::string kRequired =
    R"("sync_interval_minutes":5,"sync_on_startup":true,"notifications_enabled":true,)"
    R"("notifications_vip_only":false,"font_size":14)";

// Object with the five required keys plus `extra` (",..." or "").
std::string object_with(const std::string& extra) {
    // The extra text lands after the required keys, so repeating one of them puts the new value
    // second. A parsed value then keeps the extra one, while the text reader refuses the
    // repetition.
    return "{" + kRequired + extra + "}";
}

// Reads `json` as the command argument (a parsed value) and as the settings file (text).
// The text reader's position is cut off so both can be compared with one expected message.
struct Both {
    // Result of the value reader: "ok", "bad input" or the error as display() gives it.
    std::string value;
    // Result of the text reader: "ok" or the bare message.
    std::string text;
};
Both read_both(const std::string& json) {
    Both b;
    auto v = json::parse_json_value(json);
    if (!v) {
        // Marks a case whose JSON does not parse at all. No expected message equals it, so a
        // mistyped case fails instead of passing unnoticed.
        b.value = "bad input";
    } else if (auto r = deserialize_app_settings(*v); r) {
        b.value = "ok";
    } else {
        b.value = r.error().display();
    }
    auto t = deserialize_app_settings_json(json);
    b.text = t ? "ok" : t.error().message;
    return b;
}

TEST(AppSettingsRead, BadValuesAreRejectedWithTheExactText) {
    struct Case {
        std::string json;
        std::string expected;  // the same from a value and from text unless `text` says otherwise
        // Set where the text reader words the error differently. Empty stands for "same as
        // expected", so this field cannot ask for an empty message.
        std::string text = "";
    };
    // When several keys are missing, the first in declaration order is named: the third case lacks
    // both sync_on_startup and font_size and reports sync_on_startup. Cases built with object_with
    // have the required keys in place, so the extra value alone causes the error.
    const Case cases[] = {
        {"{}", "missing field `sync_interval_minutes`"},
        {R"({"sync_interval_minutes":5,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false})",
         "missing field `font_size`"},
        {R"({"sync_interval_minutes":5,"notifications_enabled":true,"notifications_vip_only":false})",
         "missing field `sync_on_startup`"},
        // camelCase keys name no field.
        {R"({"syncIntervalMinutes":5,"syncOnStartup":true,"notificationsEnabled":true,"notificationsVipOnly":false,"fontSize":14})",
         "missing field `sync_interval_minutes`"},
        // A bad value is reported before a missing key.
        {R"({"font_size":14.0})", "invalid type: floating point `14.0`, expected u32"},
        {object_with(R"(,"font_size":4294967296)"), "duplicate field `font_size`", ""},
        {object_with(R"(,"ui_scale":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {object_with(R"(,"ui_scale":-1)"), "invalid value: integer `-1`, expected u32"},
        {object_with(R"(,"ui_scale":14.0)"), "invalid type: floating point `14.0`, expected u32"},
        {object_with(R"(,"ui_scale":"14")"), "invalid type: string \"14\", expected u32"},
        {object_with(R"(,"ui_scale":null)"), "invalid type: null, expected u32"},
        {object_with(R"(,"language":null)"), "invalid type: null, expected a string"},
        {object_with(R"(,"color_theme":null)"), "invalid type: null, expected a string"},
        {object_with(R"(,"close_to_tray":null)"), "invalid type: null, expected a boolean"},
        {object_with(R"(,"close_to_tray":"true")"),
         "invalid type: string \"true\", expected a boolean"},
        {object_with(R"(,"default_account_id":"")"),
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
        {object_with(R"(,"default_account_id":5)"),
         "invalid type: integer `5`, expected a formatted UUID string"},
        {object_with(R"(,"theme":"dark")"),
         "unknown variant `dark`, expected one of `System`, `Light`, `Dark`"},
        {object_with(R"(,"theme":{"Dark":1})"), "invalid type: integer `1`, expected unit"},
        {object_with(R"(,"theme":{})"), "invalid value: map, expected map with a single key",
         "expected value"},
        {object_with(R"(,"theme":{"Dark":null,"Light":null})"),
         "invalid value: map, expected map with a single key", "expected value"},
        {object_with(R"(,"theme":null)"), "invalid type: null, expected string or map",
         "expected value"},
        {object_with(R"(,"ai_provider":"Ollama")"),
         "unknown variant `Ollama`, expected one of `openai`, `anthropic`, `ollama`"},
        {object_with(R"(,"ai_provider":7)"), "invalid type: integer `7`, expected string or map",
         "expected value"},
        {object_with(R"(,"custom_keybindings":[])"), "invalid type: sequence, expected a map"},
        {object_with(R"(,"custom_keybindings":{"a":"x","b":1})"),
         "invalid type: integer `1`, expected a string"},
        {object_with(R"(,"trusted_image_senders":"x")"),
         "invalid type: string \"x\", expected a sequence"},
        {object_with(R"(,"trusted_image_senders":[null])"),
         "invalid type: null, expected a string"},
        {"[5,true,true,false,null]",
         "invalid length 5, expected struct AppSettings with 54 elements"},
        {"[]", "invalid length 0, expected struct AppSettings with 54 elements"},
        {"null", "invalid type: null, expected struct AppSettings"},
        {"\"x\"", "invalid type: string \"x\", expected struct AppSettings"},
    };
    for (const auto& c : cases) {
        Both b = read_both(c.json);
        // The one case where the two readers meet different data. The parsed value has already
        // dropped 14 and holds 4294967296, which is 2^32 and one more than a u32 can hold. The
        // text reader stops at the second key before it judges the number.
        if (c.expected == "duplicate field `font_size`") {
            // A parsed value holds each key once (the last); only text sees the repetition.
            EXPECT_EQ(b.value, "invalid value: integer `4294967296`, expected u32") << c.json;
            EXPECT_EQ(b.text, c.expected) << c.json;
            continue;
        }
        EXPECT_EQ(b.value, c.expected) << c.json;
        EXPECT_EQ(b.text, c.text.empty() ? c.expected : c.text) << c.json;
    }
}

TEST(AppSettingsRead, FiveRequiredKeysGiveTheFillIns) {
    // Both additional keys must be passed over: "unknown" carries a nested value, and "Is_default"
    // has a capital letter and so matches no field name.
    auto v = json::parse_json_value(
        R"({"sync_interval_minutes":5,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14,"unknown":[{"x":1}],"Is_default":true})");
    ASSERT_TRUE(v);
    auto s = deserialize_app_settings(*v);
    ASSERT_TRUE(s);
    // Whole-record equality works here because the five given values are themselves the defaults.
    // Changing a default in AppSettings means changing kRequired as well.
    EXPECT_EQ(*s, AppSettings{});
    // The comparison above would still pass if a default changed on both sides, so the fill-ins
    // that matter are also pinned by their literal values.
    EXPECT_EQ(s->theme, ThemeMode::System);
    EXPECT_EQ(s->notification_sound, std::optional<std::string>("Classic"));
    EXPECT_EQ(s->ai_ollama_url, "http://localhost:11434");
    EXPECT_FALSE(s->default_account_id);
    EXPECT_TRUE(s->auto_check_updates && s->inbox_shield_enabled && s->gravatar_enabled &&
                s->bimi_enabled && s->favicon_enabled);
}

TEST(AppSettingsRead, NullAndAbsentDiffer) {
    // Dereferences both results unchecked, so it must be given extras that parse and read without
    // error.
    auto read = [](const std::string& extra) {
        auto v = json::parse_json_value(object_with(extra));
        return *deserialize_app_settings(*v);
    };
    // An absent key takes the fill-in "Classic", whereas an explicit null clears the optional. A
    // reader that treated the two alike would turn the sound back on for a user who had switched
    // it off.
    EXPECT_EQ(read("").notification_sound, std::optional<std::string>("Classic"));
    EXPECT_EQ(read(R"(,"notification_sound":null)").notification_sound, std::nullopt);
    EXPECT_EQ(read(R"(,"ai_provider":null)").ai_provider, std::nullopt);
    EXPECT_EQ(read(R"(,"ai_provider":"ollama")").ai_provider, AiProvider::Ollama);
    // An enumeration value may be a plain word or an object whose single key is the word and whose
    // value is null.
    EXPECT_EQ(read(R"(,"ai_provider":{"anthropic":null})").ai_provider, AiProvider::Anthropic);
    EXPECT_EQ(read(R"(,"theme":{"Dark":null})").theme, ThemeMode::Dark);
    EXPECT_EQ(read(R"(,"ai_model":null)").ai_model, std::nullopt);
    // font_size is already 14 in the required keys. The later value wins because this goes through
    // a parsed value; the text reader would report a duplicate field. 4294967295 is the largest
    // u32 and must still be accepted.
    EXPECT_EQ(read(R"(,"font_size":4294967295)").font_size, 4294967295u);
    // Reading sets no lower bound. Zero is kept as stored and raised later by usable_sync_config.
    EXPECT_EQ(read(R"(,"sync_interval_minutes":0)").sync_interval_minutes, 0u);
    EXPECT_TRUE(read(R"(,"custom_keybindings":{})").custom_keybindings.empty());
    // The urn:uuid: prefix and capital letters are accepted on input, and to_string gives back the
    // plain lower-case form with hyphens.
    auto id = read(R"(,"default_account_id":"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8")");
    EXPECT_EQ(id.default_account_id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
}

TEST(AppSettingsRead, ArrayForm) {
    auto read = [](const std::string& json) {
        auto v = json::parse_json_value(json);
        return deserialize_app_settings(*v);
    };
    // Elements are matched by position in declaration order, so null is default_account_id and 14
    // is font_size. Six is the shortest array that reads, since font_size at index 5 is the last
    // required field.
    auto six = read("[5,true,true,false,null,14]");
    ASSERT_TRUE(six);
    EXPECT_EQ(*six, AppSettings{});
    // Seven elements are given, the last being the theme at index 6. The fields after it,
    // compose_in_new_window among them, take their fill-ins.
    auto eight = read(R"([7,false,true,false,"67e55044-10b1-426f-9247-bb680e5fe0c8",12,"Light"])");
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->theme, ThemeMode::Light);
    EXPECT_FALSE(eight->compose_in_new_window);
    EXPECT_TRUE(eight->default_account_id);

    // Every field given: 54 elements read; 55 are too many.
    std::string all = serialize_app_settings(AppSettings{});
    auto object = json::parse_json_value(all);
    // Filled with nulls first so that every index exists before values are assigned to it.
    json::Value array = json::Value::array();
    // Build the array in declaration order from the written object.
    for (std::size_t i = 0; i < kAppSettingsFieldCount; ++i) array.push_back(nullptr);
    // Each value goes to the index its key has in the declaration, so the order in which the
    // object yields its keys does not matter. The unchecked dereference relies on the writer using
    // just those names that identify_app_settings_field knows.
    for (auto it = object->begin(); it != object->end(); ++it)
        array[*identify_app_settings_field(it.key())] = it.value();
    auto full = deserialize_app_settings(array);
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(*full, AppSettings{});
    // One element beyond the 54 fields makes the length wrong, whatever its value.
    array.push_back(1);
    EXPECT_EQ(deserialize_app_settings(array).error().message,
              "invalid length 55, expected fewer elements in array");
    // Elements of an array follow the same value rules, with the same messages, as the members of
    // an object.
    EXPECT_EQ(read(R"([5,true,true,false,null,14,"dark"])").error().message,
              "unknown variant `dark`, expected one of `System`, `Light`, `Dark`");
}

TEST(AppSettingsRead, KeyIdentification) {
    // Indexes count from 0, so the last of the 54 fields has index 53. ArrayForm uses these
    // numbers as array positions, so inserting a field shifts those after it.
    EXPECT_EQ(identify_app_settings_field("sync_interval_minutes"), 0u);
    EXPECT_EQ(identify_app_settings_field("dicebear_style"), 53u);
    EXPECT_EQ(identify_app_settings_field("log_retention_days"), 28u);
    // Names must match exactly: a capital letter, camelCase or a trailing space gives no index,
    // and the reader then treats the key as unknown.
    EXPECT_FALSE(identify_app_settings_field("Font_size"));
    EXPECT_FALSE(identify_app_settings_field("fontSize"));
    EXPECT_FALSE(identify_app_settings_field("font_size "));
}

TEST(AppSettingsRead, OneKeyObjectsOfTheEnumerations) {
    struct Case {
        std::string object;
        std::string theme;     // "= Word" or the message of read_theme_mode_map
        std::string provider;  // the same for read_ai_provider_map
    };
    const std::string single = "invalid value: map, expected map with a single key";
    // The cases also fix the order of the checks. The number of keys comes first: two provider
    // names given to the theme reader still yield the single-key message. The name comes next and
    // the value last, so {"openai":{}} is an unknown variant for the theme but a wrong type for
    // the provider.
    const Case cases[] = {
        {R"({"Dark":null})", "= Dark",
         "unknown variant `Dark`, expected one of `openai`, `anthropic`, `ollama`"},
        {R"({"ollama":null})",
         "unknown variant `ollama`, expected one of `System`, `Light`, `Dark`", "= ollama"},
        {"{}", single, single},
        {R"({"Dark":null,"Light":null})", single, single},
        {R"({"anthropic":null,"openai":null})", single, single},
        {R"({"light":null})", "unknown variant `light`, expected one of `System`, `Light`, `Dark`",
         "unknown variant `light`, expected one of `openai`, `anthropic`, `ollama`"},
        {R"({"Light":1})", "invalid type: integer `1`, expected unit",
         "unknown variant `Light`, expected one of `openai`, `anthropic`, `ollama`"},
        {R"({"openai":{}})", "unknown variant `openai`, expected one of `System`, `Light`, `Dark`",
         "invalid type: map, expected unit"},
        {R"({"System":[]})", "invalid type: sequence, expected unit",
         "unknown variant `System`, expected one of `openai`, `anthropic`, `ollama`"},
    };
    for (const auto& c : cases) {
        auto v = json::parse_json_value(c.object);
        ASSERT_TRUE(v) << c.object;
        auto theme = read_theme_mode_map(*v);
        auto provider = read_ai_provider_map(*v);
        // The "= " prefix keeps a word that was read apart from an error message, so one string
        // column can hold either outcome.
        EXPECT_EQ(theme ? "= " + std::string(theme_mode_word(*theme)) : theme.error().message,
                  c.theme)
            << c.object;
        EXPECT_EQ(
            provider ? "= " + std::string(ai_provider_word(*provider)) : provider.error().message,
            c.provider)
            << c.object;
        // The value readers hand objects to the same forms.
        auto via_value = deserialize_theme_mode(*v);
        EXPECT_EQ(
            via_value ? "= " + std::string(theme_mode_word(*via_value)) : via_value.error().message,
            c.theme)
            << c.object;
        // No case is null, so a successful read holds a provider and value() does not throw.
        auto optional = deserialize_optional_ai_provider(*v);
        EXPECT_EQ(optional ? "= " + std::string(ai_provider_word(optional->value()))
                           : optional.error().message,
                  c.provider)
            << c.object;
    }
}

TEST(AppSettingsText, PositionsAndTextRules) {
    auto msg = [](std::string_view text) {
        auto r = deserialize_app_settings_json(text);
        return r ? std::string("ok") : r.error().display();
    };
    // The column counts from 1 and points at the closing brace, where the reader finds out that a
    // key is missing.
    EXPECT_EQ(msg("{}"), "missing field `sync_interval_minutes` at line 1 column 2");
    // White space after the object is allowed, but anything else is an error at the first
    // character past the closing brace, hence size() + 1 below.
    EXPECT_EQ(msg(object_with("") + "\n \r\n"), "ok");
    EXPECT_EQ(msg(object_with("") + "{}"),
              "trailing characters at line 1 column " + std::to_string(object_with("").size() + 1));
    // A UTF-8 byte order mark is not skipped; it counts as an unexpected character at the very
    // start.
    EXPECT_EQ(msg("\xEF\xBB\xBF" + object_with("")), "expected value at line 1 column 1");
    // Column 19 is the last digit of 14.0: two spaces, eleven characters of quoted key, a colon
    // and a space make 15, and the number takes 16 to 19.
    EXPECT_EQ(msg("{\n  \"font_size\": 14.0\n}"),
              "invalid type: floating point `14.0`, expected u32 at line 2 column 19");
    // A key repeated inside the map keeps its last value.
    auto r =
        deserialize_app_settings_json(object_with(R"(,"custom_keybindings":{"k":"a","k":"b"})"));
    // The duplicate check covers the names of the settings themselves, not the user's own keys
    // inside custom_keybindings.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->custom_keybindings.at("k"), "b");
}

TEST(AppSettingsWrite, AllKeysInOrderAndReadsBack) {
    // The values are picked to exercise the writer: a UUID in braces and capitals, quotes that
    // need escaping, non-ASCII text, filled lists and a cleared optional.
    AppSettings s;
    s.sync_interval_minutes = 15;
    s.default_account_id = *Uuid::parse("{67E55044-10B1-426F-9247-BB680E5FE0C8}");
    s.theme = ThemeMode::Dark;
    s.language = "de \"CH\"";
    s.trusted_image_senders = {"a@example.org", "b@example.org"};
    s.custom_keybindings = {{"archive", "e"}, {"compose", "c"}};
    s.ai_provider = AiProvider::OpenAi;
    s.notification_sound = std::nullopt;
    s.shield_marketing_keywords = {"Распродажа"};

    const std::string compact = serialize_app_settings(s);
    // The first 80 characters end right after the third member, which pins the order of the first
    // keys and the absence of spaces.
    EXPECT_EQ(
        compact.substr(0, 80),
        R"({"sync_interval_minutes":15,"sync_on_startup":true,"notifications_enabled":true,)");
    EXPECT_NE(compact.find(R"("default_account_id":"67e55044-10b1-426f-9247-bb680e5fe0c8")"),
              std::string::npos);
    EXPECT_NE(compact.find(R"("ai_provider":"openai","ai_model":null,)"), std::string::npos);
    // A cleared optional has to be written as null. If the key were left out, the next read would
    // fill in "Classic" again.
    EXPECT_NE(compact.find(R"("notification_sound":null,)"), std::string::npos);
    EXPECT_NE(compact.find(R"("language":"de \"CH\"")"), std::string::npos);
    EXPECT_NE(compact.find("\"Распродажа\""), std::string::npos);
    EXPECT_EQ(compact.substr(compact.size() - 29), R"("dicebear_style":"pixel-art"})");

    auto v = json::parse_json_value(compact);
    ASSERT_TRUE(v);
    // Parsing merges repeated keys, so a count of 54 shows that no field is missing from the
    // output.
    EXPECT_EQ(v->size(), kAppSettingsFieldCount);
    EXPECT_EQ(*deserialize_app_settings(*v), s);
    EXPECT_EQ(*deserialize_app_settings_json(compact), s);

    const std::string pretty = serialize_app_settings(s, json::Writer::Style::Pretty);
    // Pretty style indents by two spaces and puts one space after the colon.
    EXPECT_EQ(pretty.substr(0, 31), "{\n  \"sync_interval_minutes\": 15");
    EXPECT_NE(pretty.find("  \"trusted_image_senders\": [\n    \"a@example.org\",\n"
                          "    \"b@example.org\"\n  ],\n"),
              std::string::npos);
    EXPECT_NE(pretty.find("  \"shield_newsletter_snippets\": [],\n"), std::string::npos);
    // The output ends at the brace, with no line end after it.
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_EQ(*deserialize_app_settings_json(pretty), s);
    // A fresh record is needed because s has two key bindings, and an empty map must stay on one
    // line as {}.
    AppSettings empty_map;
    EXPECT_NE(serialize_app_settings(empty_map, json::Writer::Style::Pretty)
                  .find("  \"custom_keybindings\": {},\n"),
              std::string::npos);
}

TEST(SyncConfigFromSettings, RawWhenPublishedClampedWhenUsed) {
    AppSettings s;
    SyncConfig c = sync_config_from(s);
    // Five minutes, the default, become 300 seconds.
    EXPECT_EQ(c.interval, std::chrono::seconds(300));
    EXPECT_EQ(c.max_connections_per_account, 5u);
    EXPECT_EQ(c.maintenance_interval_secs, 60u);
    // The product is 257698037700 seconds. In 32 bits it would wrap round to 4294967236.
    s.sync_interval_minutes = 4294967295u;  // computed in 64 bits
    EXPECT_EQ(sync_config_from(s).interval.count(), 4294967295LL * 60);

    AppSettings zero;
    zero.sync_interval_minutes = 0;
    zero.max_connections_per_account = 0;
    zero.sync_batch_size = 0;
    zero.prefetch_body_count = 0;
    zero.normal_folder_sync_frequency = 0;
    zero.low_folder_sync_frequency = 0;
    zero.max_host_connections = 0;
    zero.maintenance_interval_secs = 0;
    // sync_config_from copies the zeros unchanged; raising them is left to usable_sync_config, so
    // whoever uses a published configuration has to call that first.
    SyncConfig raw = sync_config_from(zero);
    EXPECT_EQ(raw.interval, std::chrono::seconds(0));  // published as stored
    SyncConfig usable = usable_sync_config(raw);
    // A zero interval rises to 60 seconds, as a setting of one minute would give, while the counts
    // and the maintenance interval below rise to 1.
    EXPECT_EQ(usable.interval, std::chrono::seconds(60));
    EXPECT_EQ(usable.max_connections_per_account, 1u);
    EXPECT_EQ(usable.sync_batch_size, 1u);
    EXPECT_EQ(usable.max_host_connections, 1u);
    EXPECT_EQ(usable.normal_folder_sync_frequency, 1u);
    EXPECT_EQ(usable.low_folder_sync_frequency, 1u);
    EXPECT_EQ(usable.maintenance_interval_secs, 1u);
    EXPECT_EQ(usable.prefetch_body_count, 0u);  // 0 means no prefetch, not a stall
    EXPECT_EQ(at_least_one(std::uint32_t{0}), 1u);
    // Values above zero pass through unchanged.
    EXPECT_EQ(at_least_one(std::uint32_t{7}), 7u);
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

// Mutated settings files: every reader either reads a record or reports one positioned
// message, and never crashes (this runs under ASan/UBSan).
TEST(AppSettingsText, MutatedFilesNeverCrash) {
    AppSettings s;
    // Two-byte UTF-8 characters, so that an edit can cut one in half.
    s.trusted_image_senders = {"a@example.org", "\xD0\x9F\xD1\x80\xD0\xB8"};
    // The backslash and the quotes are written as escapes, which gives the edits escape sequences
    // to break.
    s.custom_keybindings = {{"k", "\\\"v\""}};
    const std::string base = serialize_app_settings(s, json::Writer::Style::Pretty);
    // JSON punctuation, pieces of numbers, literals and escapes, a control character, and bytes
    // that break UTF-8. As a plain char array it has no closing zero, so sizeof is exactly the
    // number of choices.
    const char kBytes[] = {'{', '}', '[', ']', ',', ':',  '"',    '\\',   'u',    '0',
                           '-', 'e', '.', 'n', ' ', '\n', '\x01', '\xFF', '\xC3', 't'};
    // A fixed seed makes each run produce the same texts, so a failure can be repeated. It must
    // not be zero, because the shifts and xors below would then yield zero for good.
    std::uint64_t rng = 0x9E3779B97F4A7C15ull;
    auto next = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
    };
    std::size_t read = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text = base;
        // One to four edits: few enough that some texts stay valid, and enough that errors can
        // combine.
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = next() % text.size();
            switch (next() % 3) {
                case 0:
                    text[at] = kBytes[next() % sizeof kBytes];
                    break;
                case 1:
                    // Removes one to eight bytes. Near the end erase takes just what is left, so
                    // the count needs no limit.
                    text.erase(at, 1 + next() % 8);
                    break;
                default:
                    text.insert(at, 1, kBytes[next() % sizeof kBytes]);
            }
            // Keeps the next edit from taking a remainder by a size of zero.
            if (text.empty()) text = "{";
        }
        auto r = deserialize_app_settings_json(text);
        if (r) {
            ++read;
        } else {
            // Lines count from 1, so a 0 here would mean an error that was reported without its
            // position.
            EXPECT_GE(r.error().line, 1u) << text;
        }
        auto v = json::parse_json_value(text);
        // The result is dropped because this path is run just to show that no mutated value
        // crashes the reader.
        if (v) (void)deserialize_app_settings(*v);
    }
    EXPECT_GT(read, 0u);  // some edits (inside strings, spaces) keep a valid record
}

}  // namespace
}  // namespace wf
