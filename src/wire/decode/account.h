// Readers of the account records the front end sends: `Account` (add_account, update_account,
// test_connection), its server configurations and sign-in method, the calendar source
// (set_calendar_config) and `DiscoveredAccount` (import_save_account).
//
// Every key inside these records is snake_case; a camelCase key such as isDefault names no
// field and is passed over. Records come as an object or as an array of their fields:
//
//     auto account = wire::deserialize_account(args["account"]);
//     if (!account) return account.error().message;   // "missing field `incoming`"
//
// Registered as command arguments through their forms: arg<Account, wire::AccountForm>("account").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/account.h"
#include "model/account_args.h"
#include "wire/decode/forms.h"

namespace wf::wire {

// Account: 10 fields; the array form takes 7 to 10 elements (auth_method Password,
// calendar_config none and calendar_enabled false when left off).
json::Decoded<Account> deserialize_account(const json::Value& v);
json::Decoded<Account> deserialize_account_seq(const json::Value& array);
json::Decoded<Account> deserialize_account_map(const json::Value& object);
std::optional<std::size_t> identify_account_field(std::string_view key);

// ImapConfig and SmtpConfig share their keys and their key matcher; accept_invalid_certs is
// false when left off.
json::Decoded<SmtpConfig> deserialize_smtp_config(const json::Value& v);
json::Decoded<SmtpConfig> deserialize_smtp_config_seq(const json::Value& array);
json::Decoded<SmtpConfig> deserialize_smtp_config_map(const json::Value& object);
json::Decoded<ImapConfig> deserialize_imap_config_seq(const json::Value& array);
json::Decoded<ImapConfig> deserialize_imap_config_map(const json::Value& object);
std::optional<std::size_t> identify_imap_config_field(std::string_view key);
json::Decoded<JmapConfig> deserialize_jmap_config_seq(const json::Value& array);
json::Decoded<JmapConfig> deserialize_jmap_config_map(const json::Value& object);

json::Decoded<DiscoveredAccount> deserialize_discovered_account(const json::Value& v);
json::Decoded<DiscoveredAccount> deserialize_discovered_account_seq(const json::Value& array);
json::Decoded<DiscoveredAccount> deserialize_discovered_account_map(const json::Value& object);
std::optional<std::size_t> identify_discovered_account_field(std::string_view key);

// Enumerations: the value reader, the variant reader (a name and the content, null when the
// value was a bare name) and the one-key object form.
json::Decoded<IncomingConfig> deserialize_incoming_config(const json::Value& v);
json::Decoded<IncomingConfig> read_incoming_config_variant(std::string_view name,
                                                           const json::Value* content);
json::Decoded<IncomingConfig> read_incoming_config_map(const json::Value& object);

json::Decoded<Security> deserialize_security(const json::Value& v);
json::Decoded<Security> identify_security_variant(std::string_view name,
                                                  const json::Value* content);
json::Decoded<Security> read_security_map(const json::Value& object);

json::Decoded<AuthMethod> deserialize_auth_method(const json::Value& v);
json::Decoded<AuthMethod> read_auth_method_variant(std::string_view name,
                                                   const json::Value* content);
json::Decoded<AuthMethod> read_auth_method_map(const json::Value& object);
json::Decoded<AuthMethod::OAuth2> deserialize_oauth2_fields_map(const json::Value& object);

json::Decoded<OAuthProvider> deserialize_oauth_provider(const json::Value& v);
json::Decoded<OAuthProvider> identify_oauth_provider_variant(std::string_view name,
                                                             const json::Value* content);
json::Decoded<OAuthProvider> read_oauth_provider_map(const json::Value& object);

// null gives none (set_calendar_config's `config`).
json::Decoded<std::optional<CalendarConfig>> deserialize_calendar_config(const json::Value& v);
json::Decoded<CalendarConfig> read_calendar_config_variant(std::string_view name,
                                                           const json::Value* content);
json::Decoded<CalendarConfig> read_calendar_config_map(const json::Value& object);
json::Decoded<CalendarConfig::CalDav> deserialize_caldav_fields_map(const json::Value& object);

struct AccountForm {
    using type = Account;
    static json::Decoded<Account> from_value(const json::Value& v);
    static void write(json::Writer& w, const Account& a);
};
struct DiscoveredAccountForm {
    using type = DiscoveredAccount;
    static json::Decoded<DiscoveredAccount> from_value(const json::Value& v);
    static void write(json::Writer& w, const DiscoveredAccount& a);
};

}  // namespace wf::wire
