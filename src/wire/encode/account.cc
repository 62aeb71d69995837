#include "wire/encode/account.h"

#include "wire/encode/fields.h"
#include "wire/encode/rule_calendar.h"

namespace wf::wire {

namespace {

using detail::out;
using detail::Overloaded;
using detail::write_struct_variant;

constexpr std::string_view kSecurityNames[] = {"None", "Tls", "StartTls"};
constexpr std::string_view kOAuthProviderNames[] = {"Google", "Microsoft"};
constexpr std::string_view kFailureKindNames[] = {"TcpDrop",     "DnsFailure", "Timeout",
                                                  "AuthFailure", "TlsFailure", "Unknown"};

constexpr json::Field<ImapConfig> kImapFields[] = {
    out<&ImapConfig::host>("host"),
    out<&ImapConfig::port>("port"),
    out<&ImapConfig::security>("security"),
    out<&ImapConfig::username>("username"),
    out<&ImapConfig::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr json::RecordSpec<ImapConfig> kImapSpec{"struct ImapConfig", kImapFields};

// The same five members as the incoming server, in the same order.
constexpr json::Field<SmtpConfig> kSmtpFields[] = {
    out<&SmtpConfig::host>("host"),
    out<&SmtpConfig::port>("port"),
    out<&SmtpConfig::security>("security"),
    out<&SmtpConfig::username>("username"),
    out<&SmtpConfig::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr json::RecordSpec<SmtpConfig> kSmtpSpec{"struct SmtpConfig", kSmtpFields};

constexpr json::Field<JmapConfig> kJmapFields[] = {
    out<&JmapConfig::session_url>("session_url"),
    out<&JmapConfig::username>("username"),
};
constexpr json::RecordSpec<JmapConfig> kJmapSpec{"struct JmapConfig", kJmapFields};

using OAuth2 = AuthMethod::OAuth2;
constexpr json::Field<OAuth2> kOAuth2Fields[] = {
    out<&OAuth2::provider>("provider"),
};
constexpr json::RecordSpec<OAuth2> kOAuth2Spec{"struct variant AuthMethod::OAuth2", kOAuth2Fields};

constexpr json::Field<Account> kAccountFields[] = {
    out<&Account::id>("id"),
    out<&Account::name>("name"),
    out<&Account::email>("email"),
    out<&Account::incoming>("incoming"),
    out<&Account::outgoing>("outgoing"),
    out<&Account::signature>("signature"),
    out<&Account::is_default>("is_default"),
    out<&Account::auth_method>("auth_method"),
    out<&Account::calendar_config>("calendar_config"),
    out<&Account::calendar_enabled>("calendar_enabled"),
};
constexpr json::RecordSpec<Account> kAccountSpec{"struct Account", kAccountFields};

using Reconnecting = ConnectionState::Reconnecting;
using Degraded = ConnectionState::Degraded;
using Suspended = ConnectionState::Suspended;
constexpr json::Field<Reconnecting> kReconnectingFields[] = {
    out<&Reconnecting::attempt>("attempt"),
    out<&Reconnecting::next_retry_at>("next_retry_at"),
};
constexpr json::RecordSpec<Reconnecting> kReconnectingSpec{
    "struct variant ConnectionState::Reconnecting", kReconnectingFields};
constexpr json::Field<Degraded> kDegradedFields[] = {
    out<&Degraded::since>("since"),
    out<&Degraded::attempts>("attempts"),
    out<&Degraded::last_error>("last_error"),
};
constexpr json::RecordSpec<Degraded> kDegradedSpec{"struct variant ConnectionState::Degraded",
                                                   kDegradedFields};
constexpr json::Field<Suspended> kSuspendedFields[] = {
    out<&Suspended::since>("since"),
    out<&Suspended::reason>("reason"),
};
constexpr json::RecordSpec<Suspended> kSuspendedSpec{"struct variant ConnectionState::Suspended",
                                                     kSuspendedFields};

constexpr json::Field<AccountHealth> kHealthFields[] = {
    out<&AccountHealth::account_id>("account_id"),
    out<&AccountHealth::state>("state"),
    out<&AccountHealth::last_successful_sync>("last_successful_sync"),
};
constexpr json::RecordSpec<AccountHealth> kHealthSpec{"struct AccountHealth", kHealthFields};

}  // namespace

void Encoder<Security>::write(json::Writer& w, const Security& s) {
    detail::write_name<Security, kSecurityNames>(w, s);
}

void Encoder<ImapConfig>::write(json::Writer& w, const ImapConfig& c) {
    json::write_record(w, c, kImapSpec);
}

void Encoder<SmtpConfig>::write(json::Writer& w, const SmtpConfig& c) {
    json::write_record(w, c, kSmtpSpec);
}

void Encoder<JmapConfig>::write(json::Writer& w, const JmapConfig& c) {
    json::write_record(w, c, kJmapSpec);
}

void Encoder<IncomingConfig>::write(json::Writer& w, const IncomingConfig& c) {
    std::visit(Overloaded{
                   [&](const ImapConfig& v) { write_struct_variant(w, "Imap", v, kImapSpec); },
                   [&](const JmapConfig& v) { write_struct_variant(w, "Jmap", v, kJmapSpec); },
               },
               c);
}

void Encoder<OAuthProvider>::write(json::Writer& w, const OAuthProvider& p) {
    detail::write_name<OAuthProvider, kOAuthProviderNames>(w, p);
}

void Encoder<AuthMethod>::write(json::Writer& w, const AuthMethod& m) {
    std::visit(Overloaded{
                   [&](const AuthMethod::Password&) { w.string("Password"); },
                   [&](const OAuth2& v) { write_struct_variant(w, "OAuth2", v, kOAuth2Spec); },
               },
               m.value);
}

void Encoder<Account>::write(json::Writer& w, const Account& a) {
    json::write_record(w, a, kAccountSpec);
}

void Encoder<FailureKind>::write(json::Writer& w, const FailureKind& f) {
    if (f.kind == FailureKind::Kind::Unknown) {
        w.begin_variant("Unknown");
        w.string(f.unknown_text);
        w.end_variant();
        return;
    }
    detail::write_name<FailureKind::Kind, kFailureKindNames>(w, f.kind);
}

void Encoder<ConnectionState>::write(json::Writer& w, const ConnectionState& s) {
    std::visit(
        Overloaded{
            [&](const ConnectionState::Connected&) { w.string("Connected"); },
            [&](const Reconnecting& v) {
                write_struct_variant(w, "Reconnecting", v, kReconnectingSpec);
            },
            [&](const Degraded& v) { write_struct_variant(w, "Degraded", v, kDegradedSpec); },
            [&](const Suspended& v) { write_struct_variant(w, "Suspended", v, kSuspendedSpec); },
        },
        s.value);
}

void Encoder<AccountHealth>::write(json::Writer& w, const AccountHealth& h) {
    json::write_record(w, h, kHealthSpec);
}

std::string auth_method_debug_text(const AuthMethod& m) {
    if (const auto* o = std::get_if<OAuth2>(&m.value))
        return "OAuth2 { provider: " +
               std::string(kOAuthProviderNames[static_cast<std::size_t>(o->provider)]) + " }";
    return "Password";
}

}  // namespace wf::wire
