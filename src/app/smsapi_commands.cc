// The SMS gateway commands: sending with its history, the gateway account and sender names,
// the history and templates in the database, the SMS settings and the gateway key (kept only in
// the credential store; answers say only whether it is there).
#include "app/app_database.h"
#include "app/commands.h"
#include "app/program/settings_file.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "json/writer.h"
#include "smsapi/client.h"
#include "smsapi/sending.h"
#include "storage/database.h"
#include "storage/repo_sms.h"
#include "storage/repo_template.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

// Makes a new client for each command with the key stored at that moment, so a key saved or
// deleted takes effect with the next command. A key that cannot be loaded ends the command with
// the caller's text before any request is made.
Result<smsapi::SmsApiClient, AppError> gateway(std::string_view no_key_text) {
    auto key = core::load_smsapi_api_key();
    if (!key) return Err{AppError::message(std::string(no_key_text))};
    return smsapi::SmsApiClient(std::move(*key), smsapi::default_smsapi_connection());
}

// Shared by the commands that just need a key; smsapi_verify_api_key has a longer text that tells
// the user to enter one.
constexpr std::string_view kNoKey = "No API key stored.";

// Turns the gateway's error into its display text, the form in which the interface gets it, and
// moves a successful value through unchanged. The template lets the profile and the sender list
// share it.
template <class T>
Result<T, AppError> gateway_result(Result<T, smsapi::SmsApiError> r) {
    if (!r) return Err{AppError::message(r.error().display())};
    return std::move(r).value();
}

// The key is checked first, so without one neither the settings are read nor anything is sent or
// recorded.
Result<SmsSendResult, AppError> smsapi_send_sms(std::vector<std::string> recipients,
                                                std::string message,
                                                std::optional<std::string> sender, bool flash,
                                                std::optional<std::string> scheduled_at,
                                                std::optional<std::string> message_type,
                                                bool fast) {
    WF_TRY(auto client, gateway(kNoKey));
    // The fields are filled by position, so this order has to match the one in SendCall. Sender,
    // time and message type are all optional strings, and both flags are bool: two of them swapped
    // would still compile and send the wrong thing.
    smsapi::SendCall call{std::move(recipients),
                          std::move(message),
                          std::move(sender),
                          flash,
                          std::move(scheduled_at),
                          std::move(message_type),
                          fast};
    // National numbers take the configured country code; without one they are refused.
    const AppSettings settings = load_settings_json(core::app_data_dir());
    // The one call both sends and writes the history, so this command needs no connection of its
    // own. The prefix comes from the settings just read, so a change made in the SMS settings
    // counts from the next message.
    auto sent = smsapi::send_and_record(client, call, settings.smsapi_default_phone_prefix,
                                        core::app_database_path());
    if (!sent) return Err{AppError::message(sent.error().display())};
    return std::move(sent).value();
}

Result<SmsAccountInfo, AppError> smsapi_get_account_info() {
    WF_TRY(auto client, gateway(kNoKey));
    return gateway_result(client.fetch_sms_profile());
}

// Tests the key by fetching the same profile as smsapi_get_account_info; an answer means that the
// gateway accepted it. The key is read from the credential store, not passed in, so it has to be
// saved before it can be verified.
Result<SmsAccountInfo, AppError> smsapi_verify_api_key() {
    WF_TRY(auto client, gateway("No API key stored. Please enter your SMSAPI key first."));
    return gateway_result(client.fetch_sms_profile());
}

// Written by hand with snake_case keys (message_type, is_default), unlike the camelCase of the
// scheduled e-mails, so a reader has to use these exact names. No senders give an empty array.
Result<json::RawJson, AppError> smsapi_get_senders() {
    WF_TRY(auto client, gateway(kNoKey));
    WF_TRY(auto senders, gateway_result(client.fetch_sms_senders()));
    json::Writer w;
    w.begin_array();
    for (const auto& s : senders) {
        w.begin_object();
        w.key("sender");
        w.string(s.sender);
        w.key("message_type");
        w.string(s.message_type);
        w.key("is_default");
        w.boolean(s.is_default);
        w.end_object();
    }
    w.end_array();
    return json::RawJson{std::move(w).take()};
}

// Opens the database (creating and migrating it when needed) and runs `query` on it.

Result<std::vector<SmsHistoryEntry>, AppError> smsapi_get_history(
    std::optional<std::string> search, std::optional<std::string> recipient, bool ascending,
    std::uint32_t offset, std::uint32_t limit) {
    // The lambda may capture the arguments by reference because the query has finished by the time
    // on_database returns its result.
    return on_database([&](storage::Connection& db) {
        return storage::list_sms_history(db, search, recipient, ascending, offset, limit);
    });
}

// Takes the same search and recipient filters as smsapi_get_history, so the two have to be called
// with equal filters for paging to add up: a count of 45 with a limit of 20 is read with the
// offsets 0, 20 and 40.
Result<std::uint32_t, AppError> smsapi_get_history_count(std::optional<std::string> search,
                                                         std::optional<std::string> recipient) {
    WF_TRY(std::int64_t n, on_database([&](storage::Connection& db) {
               return storage::count_sms_history(db, search, recipient);
           }));
    // The store counts in 64 signed bits and the command answers in 32 unsigned ones; counts up to
    // 4294967295 come through unchanged.
    return static_cast<std::uint32_t>(n);
}

Result<std::vector<SmsTemplate>, AppError> smsapi_list_sms_templates() {
    return on_database([](storage::Connection& db) { return storage::list_sms_templates(db); });
}

// The id and the creation time are made here, not by the caller. The record returned is the very
// one that was inserted, so the interface can show it without listing the templates again.
Result<SmsTemplate, AppError> smsapi_create_sms_template(std::string name, std::string body) {
    SmsTemplate t;
    t.id = Uuid::random_v4();
    t.name = std::move(name);
    t.body = std::move(body);
    t.created_at = Instant::now();
    // The insert has no value to give, so the lambda answers true, which is dropped; only a
    // failure matters, and it returns before the template is handed out.
    WF_TRY_VOID(on_database([&](storage::Connection& db) -> Result<bool, storage::StorageError> {
        WF_TRY_VOID(storage::insert_sms_template(db, t));
        return true;
    }));
    return t;
}

// Replaces the name and the body together, so a caller that changes one has to send the other as
// well. Only the id, name and body are filled in; created_at is left as a new SmsTemplate has it.
Result<void, AppError> smsapi_update_sms_template(std::string id, std::string name,
                                                  std::string body) {
    // Opened before the id is parsed: with both at fault, the database error is the one reported.
    auto db = storage::open_database(core::app_database_path());
    if (!db) return Err{AppError(std::move(db).error())};
    auto uuid = Uuid::parse(id);
    // The parser's reason is left out here, unlike in the send commands, so the text is the same
    // for every malformed id.
    if (!uuid) return Err{AppError::message("Invalid template ID")};
    SmsTemplate t;
    t.id = *uuid;
    t.name = std::move(name);
    t.body = std::move(body);
    if (auto r = storage::update_sms_template_record(*db, t); !r)
        return Err{AppError(std::move(r).error())};
    return {};
}

// Follows the order of the update: open the database, parse the id, then delete. A malformed id
// never reaches the store.
Result<void, AppError> smsapi_delete_sms_template(std::string id) {
    auto db = storage::open_database(core::app_database_path());
    if (!db) return Err{AppError(std::move(db).error())};
    auto uuid = Uuid::parse(id);
    if (!uuid) return Err{AppError::message("Invalid template ID")};
    if (auto r = storage::delete_sms_template_record(*db, *uuid); !r)
        return Err{AppError(std::move(r).error())};
    return {};
}

// Joins two sources, the settings file and the credential store. It has no error to return: a key
// that cannot be loaded simply shows as has_api_key false.
SmsSettings smsapi_get_config() {
    const AppSettings s = load_settings_json(core::app_data_dir());
    SmsSettings out;
    out.enabled = s.smsapi_enabled;
    out.default_sender = s.smsapi_default_sender;
    out.default_phone_prefix = s.smsapi_default_phone_prefix;
    // Reduced to a bool at once, so the key itself does not get into the answer.
    out.has_api_key = static_cast<bool>(core::load_smsapi_api_key());
    return out;
}

Result<void, AppError> smsapi_save_config(bool enabled, std::optional<std::string> sender,
                                          std::optional<std::string> prefix) {
    // Under the settings lock, so a save elsewhere at the same moment is not lost.
    auto saved = update_settings_json(core::app_data_dir(), [&](AppSettings& s) {
        // Only these three fields change; the rest of the record stays as it was read. An absent
        // sender or prefix clears the stored one and does not mean "keep it", so the caller has to
        // pass all three values each time.
        s.smsapi_enabled = enabled;
        s.smsapi_default_sender = sender;
        s.smsapi_default_phone_prefix = prefix;
    });
    if (!saved) return Err{std::move(saved).error()};
    return {};
}

// Stores the text as given without asking the gateway about it; smsapi_verify_api_key does that as
// a separate step afterwards.
Result<void, AppError> smsapi_save_api_key(std::string key) {
    if (auto r = core::store_smsapi_api_key(key); !r)
        return Err{AppError::message(r.error().display())};
    return {};
}

// Once the key is gone, the commands that go through gateway() end with their no-key text. The SMS
// settings are left as they are.
Result<void, AppError> smsapi_delete_api_key() {
    if (auto r = core::delete_smsapi_api_key(); !r)
        return Err{AppError::message(r.error().display())};
    return {};
}

}  // namespace

// Commands that reach the gateway or the credential store are tasks, as is the settings save;
// those that use only the database run at once. The args stand in the order of the handler's
// parameters, and their names are the ones callers use, which may differ from the parameter's.
void register_smsapi_commands(CommandRegistry& r) {
    r.task("smsapi_send_sms", &smsapi_send_sms, arg<std::vector<std::string>>("recipients"),
           arg<std::string>("message"), arg<std::optional<std::string>>("sender"),
           arg<bool>("flash"), arg<std::optional<std::string>>("scheduledAt"),
           arg<std::optional<std::string>>("messageType"), arg<bool>("fast"));
    r.task("smsapi_get_config", &smsapi_get_config);
    r.task("smsapi_get_senders", &smsapi_get_senders);
    r.task("smsapi_save_config", &smsapi_save_config, arg<bool>("enabled"),
           arg<std::optional<std::string>>("defaultSender"),
           arg<std::optional<std::string>>("defaultPhonePrefix"));
    // Here recipientFilter fills `recipient` and sortAsc fills `ascending`. The first two args
    // have the same type, so swapping them would compile and filter by the wrong text.
    r.at_once("smsapi_get_history", &smsapi_get_history, arg<std::optional<std::string>>("search"),
              arg<std::optional<std::string>>("recipientFilter"), arg<bool>("sortAsc"),
              arg<std::uint32_t>("offset"), arg<std::uint32_t>("limit"));
    r.task("smsapi_save_api_key", &smsapi_save_api_key, arg<std::string>("apiKey"));
    r.task("smsapi_delete_api_key", &smsapi_delete_api_key);
    r.task("smsapi_verify_api_key", &smsapi_verify_api_key);
    r.task("smsapi_get_account_info", &smsapi_get_account_info);
    r.at_once("smsapi_get_history_count", &smsapi_get_history_count,
              arg<std::optional<std::string>>("search"),
              arg<std::optional<std::string>>("recipientFilter"));
    r.at_once("smsapi_list_sms_templates", &smsapi_list_sms_templates);
    r.at_once("smsapi_create_sms_template", &smsapi_create_sms_template, arg<std::string>("name"),
              arg<std::string>("body"));
    r.at_once("smsapi_update_sms_template", &smsapi_update_sms_template, arg<std::string>("id"),
              arg<std::string>("name"), arg<std::string>("body"));
    r.at_once("smsapi_delete_sms_template", &smsapi_delete_sms_template, arg<std::string>("id"));
}

}  // namespace wf::app
