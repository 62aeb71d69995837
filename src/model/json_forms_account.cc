// Column codecs of the account records: server settings, sign-in method and calendar source.
#include <array>

#include "model/detail/json_forms.h"
#include "model/json_forms.h"

namespace wf {
namespace {

using forms_detail::newtype_text;
using forms_detail::newtype_value;
using forms_detail::struct_text;
using forms_detail::struct_value;
using forms_detail::write_newtype;
using forms_detail::write_struct;
using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

constexpr std::array<std::string_view, 3> kSecurityNames = {"None", "Tls", "StartTls"};
constexpr std::array<std::string_view, 2> kIncomingNames = {"Imap", "Jmap"};
constexpr std::array<std::string_view, 2> kOAuthProviderNames = {"Google", "Microsoft"};
constexpr std::array<std::string_view, 2> kAuthMethodNames = {"Password", "OAuth2"};
constexpr std::array<std::string_view, 3> kCalendarConfigNames = {"CalDav", "Google", "Microsoft"};

// accept_invalid_certs is false when the object lacks it or the array ends before it.
constexpr json::Field<ImapConfig> kImapFields[] = {
    json::required<&ImapConfig::host>("host"),
    json::required<&ImapConfig::port>("port"),
    json::required<&ImapConfig::security>("security"),
    json::required<&ImapConfig::username>("username"),
    json::defaulted<&ImapConfig::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr json::RecordSpec<ImapConfig> kImapSpec{"struct ImapConfig", kImapFields};

constexpr json::Field<SmtpConfig> kSmtpFields[] = {
    json::required<&SmtpConfig::host>("host"),
    json::required<&SmtpConfig::port>("port"),
    json::required<&SmtpConfig::security>("security"),
    json::required<&SmtpConfig::username>("username"),
    json::defaulted<&SmtpConfig::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr json::RecordSpec<SmtpConfig> kSmtpSpec{"struct SmtpConfig", kSmtpFields};

constexpr json::Field<JmapConfig> kJmapFields[] = {
    json::required<&JmapConfig::session_url>("session_url"),
    json::required<&JmapConfig::username>("username"),
};
constexpr json::RecordSpec<JmapConfig> kJmapSpec{"struct JmapConfig", kJmapFields};

constexpr json::Field<AuthMethod::OAuth2> kOAuth2Fields[] = {
    json::required<&AuthMethod::OAuth2::provider>("provider"),
};
constexpr json::RecordSpec<AuthMethod::OAuth2> kOAuth2Spec{"struct variant AuthMethod::OAuth2",
                                                           kOAuth2Fields};

constexpr json::Field<CalendarConfig::CalDav> kCalDavFields[] = {
    json::required<&CalendarConfig::CalDav::url>("url"),
};
constexpr json::RecordSpec<CalendarConfig::CalDav> kCalDavSpec{
    "struct variant CalendarConfig::CalDav", kCalDavFields};

}  // namespace

WF_DEFINE_RECORD_CODEC(ImapConfig, ImapConfigCodec, kImapSpec)
WF_DEFINE_RECORD_CODEC(SmtpConfig, SmtpConfigCodec, kSmtpSpec)
WF_DEFINE_RECORD_CODEC(JmapConfig, JmapConfigCodec, kJmapSpec)

WF_DEFINE_UNIT_ENUM_CODEC(Security, SecurityCodec, kSecurityNames)
WF_DEFINE_UNIT_ENUM_CODEC(OAuthProvider, OAuthProviderCodec, kOAuthProviderNames)

// ---- IncomingConfig ----

Decoded<IncomingConfig> IncomingConfigCodec::from_value(const Value& v) {
    return json::read_variant_value<IncomingConfig>(
        v, kIncomingNames, [](std::size_t i, const Value* c) -> Decoded<IncomingConfig> {
            if (i == 0) {
                WF_TRY(auto imap, newtype_value<ImapConfigCodec>(c));
                return IncomingConfig{std::move(imap)};
            }
            WF_TRY(auto jmap, newtype_value<JmapConfigCodec>(c));
            return IncomingConfig{std::move(jmap)};
        });
}

Decoded<IncomingConfig> IncomingConfigCodec::from_text(TextReader& r) {
    return json::read_variant_text<IncomingConfig>(
        r, kIncomingNames, [](std::size_t i, TextReader* c) -> Decoded<IncomingConfig> {
            if (i == 0) {
                WF_TRY(auto imap, newtype_text<ImapConfigCodec>(c));
                return IncomingConfig{std::move(imap)};
            }
            WF_TRY(auto jmap, newtype_text<JmapConfigCodec>(c));
            return IncomingConfig{std::move(jmap)};
        });
}

void IncomingConfigCodec::write(Writer& w, const IncomingConfig& x) {
    if (auto* imap = std::get_if<ImapConfig>(&x))
        write_newtype<ImapConfigCodec>(w, "Imap", *imap);
    else
        write_newtype<JmapConfigCodec>(w, "Jmap", std::get<JmapConfig>(x));
}

// ---- AuthMethod ----

Decoded<AuthMethod> AuthMethodCodec::from_value(const Value& v) {
    return json::read_variant_value<AuthMethod>(
        v, kAuthMethodNames, [](std::size_t i, const Value* c) -> Decoded<AuthMethod> {
            if (i == 0) {
                WF_TRY_VOID(json::unit_content(c));
                return AuthMethod::password();
            }
            WF_TRY(auto o, struct_value(c, kOAuth2Spec));
            return AuthMethod{o};
        });
}

Decoded<AuthMethod> AuthMethodCodec::from_text(TextReader& r) {
    return json::read_variant_text<AuthMethod>(
        r, kAuthMethodNames, [](std::size_t i, TextReader* c) -> Decoded<AuthMethod> {
            if (i == 0) {
                WF_TRY_VOID(json::unit_content_text(c));
                return AuthMethod::password();
            }
            WF_TRY(auto o, struct_text(c, kOAuth2Spec));
            return AuthMethod{o};
        });
}

void AuthMethodCodec::write(Writer& w, const AuthMethod& x) {
    if (auto* o = std::get_if<AuthMethod::OAuth2>(&x.value))
        write_struct(w, "OAuth2", *o, kOAuth2Spec);
    else
        w.string("Password");
}

// ---- CalendarConfig ----

Decoded<CalendarConfig> CalendarConfigCodec::from_value(const Value& v) {
    return json::read_variant_value<CalendarConfig>(
        v, kCalendarConfigNames, [](std::size_t i, const Value* c) -> Decoded<CalendarConfig> {
            if (i == 0) {
                WF_TRY(auto d, struct_value(c, kCalDavSpec));
                return CalendarConfig{std::move(d)};
            }
            WF_TRY_VOID(json::unit_content(c));
            if (i == 1) return CalendarConfig{CalendarConfig::Google{}};
            return CalendarConfig{CalendarConfig::Microsoft{}};
        });
}

Decoded<CalendarConfig> CalendarConfigCodec::from_text(TextReader& r) {
    return json::read_variant_text<CalendarConfig>(
        r, kCalendarConfigNames, [](std::size_t i, TextReader* c) -> Decoded<CalendarConfig> {
            if (i == 0) {
                WF_TRY(auto d, struct_text(c, kCalDavSpec));
                return CalendarConfig{std::move(d)};
            }
            WF_TRY_VOID(json::unit_content_text(c));
            if (i == 1) return CalendarConfig{CalendarConfig::Google{}};
            return CalendarConfig{CalendarConfig::Microsoft{}};
        });
}

void CalendarConfigCodec::write(Writer& w, const CalendarConfig& x) {
    if (auto* d = std::get_if<CalendarConfig::CalDav>(&x.value))
        write_struct(w, "CalDav", *d, kCalDavSpec);
    else
        w.string(kCalendarConfigNames[x.value.index()]);
}

}  // namespace wf
