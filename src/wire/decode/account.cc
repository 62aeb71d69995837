#include "wire/decode/account.h"

#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::Value;

constexpr std::string_view kSecurityNames[] = {"None", "Tls", "StartTls"};
constexpr std::string_view kOAuthProviderNames[] = {"Google", "Microsoft"};
constexpr std::string_view kAuthMethodNames[] = {"Password", "OAuth2"};
constexpr std::string_view kIncomingNames[] = {"Imap", "Jmap"};
constexpr std::string_view kCalendarConfigNames[] = {"CalDav", "Google", "Microsoft"};

// One key matcher serves both server records: they have the same keys in the same order.
template <class Server>
constexpr json::Field<Server> kServerFields[] = {
    json::required<&Server::host>("host"),
    json::required<&Server::port>("port"),
    json::required<&Server::security, SecurityForm>("security"),
    json::required<&Server::username>("username"),
    json::defaulted<&Server::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr json::RecordSpec<ImapConfig> kImapSpec{"struct ImapConfig", kServerFields<ImapConfig>};
constexpr json::RecordSpec<SmtpConfig> kSmtpSpec{"struct SmtpConfig", kServerFields<SmtpConfig>};

constexpr json::Field<JmapConfig> kJmapFields[] = {
    json::required<&JmapConfig::session_url>("session_url"),
    json::required<&JmapConfig::username>("username"),
};
constexpr json::RecordSpec<JmapConfig> kJmapSpec{"struct JmapConfig", kJmapFields};

using OAuth2 = AuthMethod::OAuth2;
constexpr json::Field<OAuth2> kOAuth2Fields[] = {
    json::required<&OAuth2::provider, OAuthProviderForm>("provider"),
};
constexpr json::RecordSpec<OAuth2> kOAuth2Spec{"struct variant AuthMethod::OAuth2", kOAuth2Fields};

using CalDav = CalendarConfig::CalDav;
constexpr json::Field<CalDav> kCalDavFields[] = {json::required<&CalDav::url>("url")};
constexpr json::RecordSpec<CalDav> kCalDavSpec{"struct variant CalendarConfig::CalDav",
                                               kCalDavFields};

// Absent signature and calendar source are none; the last three fields may be left off.
constexpr json::Field<Account> kAccountFields[] = {
    json::required<&Account::id>("id"),
    json::required<&Account::name>("name"),
    json::required<&Account::email>("email"),
    json::required<&Account::incoming>("incoming"),
    json::required<&Account::outgoing>("outgoing"),
    json::optional_field<&Account::signature>("signature"),
    json::required<&Account::is_default>("is_default"),
    json::defaulted<&Account::auth_method>("auth_method"),
    json::defaulted<&Account::calendar_config>("calendar_config"),
    json::defaulted<&Account::calendar_enabled>("calendar_enabled"),
};
constexpr json::RecordSpec<Account> kAccountSpec{"struct Account", kAccountFields};

using D = DiscoveredAccount;
constexpr json::Field<D> kDiscoveredFields[] = {
    json::required<&D::display_name>("display_name"),
    json::required<&D::email>("email"),
    json::required<&D::imap_host>("imap_host"),
    json::required<&D::imap_port>("imap_port"),
    json::required<&D::smtp_host>("smtp_host"),
    json::required<&D::smtp_port>("smtp_port"),
    json::required<&D::imap_security, SecurityForm>("imap_security"),
    json::required<&D::smtp_security, SecurityForm>("smtp_security"),
    json::required<&D::username>("username"),
    json::optional_field<&D::signature>("signature"),
    json::required<&D::is_oauth>("is_oauth"),
};
constexpr json::RecordSpec<D> kDiscoveredSpec{"struct DiscoveredAccount", kDiscoveredFields};

}  // namespace

// ---- Account ----

Decoded<Account> deserialize_account(const Value& v) {
    return json::read_record(v, kAccountSpec);
}
Decoded<Account> deserialize_account_seq(const Value& array) {
    return json::read_record_seq(array, kAccountSpec);
}
Decoded<Account> deserialize_account_map(const Value& object) {
    return json::read_record_map(object, kAccountSpec);
}
std::optional<std::size_t> identify_account_field(std::string_view key) {
    return json::identify_field(kAccountSpec, key);
}

// ---- servers ----

Decoded<SmtpConfig> deserialize_smtp_config(const Value& v) {
    return json::read_record(v, kSmtpSpec);
}
Decoded<SmtpConfig> deserialize_smtp_config_seq(const Value& array) {
    return json::read_record_seq(array, kSmtpSpec);
}
Decoded<SmtpConfig> deserialize_smtp_config_map(const Value& object) {
    return json::read_record_map(object, kSmtpSpec);
}
Decoded<ImapConfig> deserialize_imap_config_seq(const Value& array) {
    return json::read_record_seq(array, kImapSpec);
}
Decoded<ImapConfig> deserialize_imap_config_map(const Value& object) {
    return json::read_record_map(object, kImapSpec);
}
std::optional<std::size_t> identify_imap_config_field(std::string_view key) {
    return json::identify_field(kImapSpec, key);
}
Decoded<JmapConfig> deserialize_jmap_config_seq(const Value& array) {
    return json::read_record_seq(array, kJmapSpec);
}
Decoded<JmapConfig> deserialize_jmap_config_map(const Value& object) {
    return json::read_record_map(object, kJmapSpec);
}

// ---- DiscoveredAccount ----

Decoded<DiscoveredAccount> deserialize_discovered_account(const Value& v) {
    return json::read_record(v, kDiscoveredSpec);
}
Decoded<DiscoveredAccount> deserialize_discovered_account_seq(const Value& array) {
    return json::read_record_seq(array, kDiscoveredSpec);
}
Decoded<DiscoveredAccount> deserialize_discovered_account_map(const Value& object) {
    return json::read_record_map(object, kDiscoveredSpec);
}
std::optional<std::size_t> identify_discovered_account_field(std::string_view key) {
    return json::identify_field(kDiscoveredSpec, key);
}

// ---- IncomingConfig ----

Decoded<IncomingConfig> read_incoming_config_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kIncomingNames));
    WF_TRY(const Value* c, json::newtype_content(content));
    if (index == 0) {
        WF_TRY(ImapConfig imap, json::read_record(*c, kImapSpec));
        return IncomingConfig(std::move(imap));
    }
    WF_TRY(JmapConfig jmap, json::read_record(*c, kJmapSpec));
    return IncomingConfig(std::move(jmap));
}
Decoded<IncomingConfig> read_incoming_config_map(const Value& object) {
    return detail::read_one_key_object(object, read_incoming_config_variant);
}
Decoded<IncomingConfig> deserialize_incoming_config(const Value& v) {
    return detail::read_enum_value(v, read_incoming_config_variant);
}

// ---- Security ----

Decoded<Security> identify_security_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kSecurityNames));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<Security>(index);
}
Decoded<Security> read_security_map(const Value& object) {
    return detail::read_one_key_object(object, identify_security_variant);
}
Decoded<Security> deserialize_security(const Value& v) {
    return detail::read_enum_value(v, identify_security_variant);
}

// ---- AuthMethod and OAuthProvider ----

Decoded<AuthMethod::OAuth2> deserialize_oauth2_fields_map(const Value& object) {
    return json::read_record_map(object, kOAuth2Spec);
}
Decoded<AuthMethod> read_auth_method_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kAuthMethodNames));
    if (index == 0) {
        WF_TRY_VOID(json::unit_content(content));
        return AuthMethod::password();
    }
    WF_TRY(const Value* object, json::struct_content(content));
    WF_TRY(AuthMethod::OAuth2 fields, deserialize_oauth2_fields_map(*object));
    return AuthMethod{fields};
}
Decoded<AuthMethod> read_auth_method_map(const Value& object) {
    return detail::read_one_key_object(object, read_auth_method_variant);
}
Decoded<AuthMethod> deserialize_auth_method(const Value& v) {
    return detail::read_enum_value(v, read_auth_method_variant);
}

Decoded<OAuthProvider> identify_oauth_provider_variant(std::string_view name,
                                                       const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kOAuthProviderNames));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<OAuthProvider>(index);
}
Decoded<OAuthProvider> read_oauth_provider_map(const Value& object) {
    return detail::read_one_key_object(object, identify_oauth_provider_variant);
}
Decoded<OAuthProvider> deserialize_oauth_provider(const Value& v) {
    return detail::read_enum_value(v, identify_oauth_provider_variant);
}

// ---- CalendarConfig ----

Decoded<CalendarConfig::CalDav> deserialize_caldav_fields_map(const Value& object) {
    return json::read_record_map(object, kCalDavSpec);
}
Decoded<CalendarConfig> read_calendar_config_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kCalendarConfigNames));
    switch (index) {
        case 0: {
            WF_TRY(const Value* object, json::struct_content(content));
            WF_TRY(CalendarConfig::CalDav fields, deserialize_caldav_fields_map(*object));
            return CalendarConfig{std::move(fields)};
        }
        case 1:
            WF_TRY_VOID(json::unit_content(content));
            return CalendarConfig{CalendarConfig::Google{}};
        default:
            WF_TRY_VOID(json::unit_content(content));
            return CalendarConfig{CalendarConfig::Microsoft{}};
    }
}
Decoded<CalendarConfig> read_calendar_config_map(const Value& object) {
    return detail::read_one_key_object(object, read_calendar_config_variant);
}
Decoded<std::optional<CalendarConfig>> deserialize_calendar_config(const Value& v) {
    return json::DefaultCodec<std::optional<CalendarConfig>>::from_value(v);
}

// ---- forms ----

Decoded<Account> AccountForm::from_value(const Value& v) {
    return deserialize_account(v);
}
void AccountForm::write(json::Writer& w, const Account& a) {
    json::write_record(w, a, kAccountSpec);
}
Decoded<DiscoveredAccount> DiscoveredAccountForm::from_value(const Value& v) {
    return deserialize_discovered_account(v);
}
void DiscoveredAccountForm::write(json::Writer& w, const DiscoveredAccount& a) {
    json::write_record(w, a, kDiscoveredSpec);
}

}  // namespace wf::wire
