#include "model/json_forms.h"

#include <array>

#include "json/record_reader.h"

namespace wf {
namespace {

using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

// ---- helpers for enumerations whose variants carry data ----

template <class Codec>
Decoded<typename Codec::type> newtype_text(TextReader* content) {
    WF_TRY_VOID(json::newtype_content_text(content));
    return Codec::from_text(*content);
}

template <class Codec>
Decoded<typename Codec::type> newtype_value(const Value* content) {
    WF_TRY(const Value* v, json::newtype_content(content));
    return Codec::from_value(*v);
}

template <class R>
Decoded<R> struct_text(TextReader* content, const json::RecordSpec<R>& spec) {
    WF_TRY_VOID(json::struct_content_text(content));
    return json::read_record_text(*content, spec);
}

template <class R>
Decoded<R> struct_value(const Value* content, const json::RecordSpec<R>& spec) {
    WF_TRY(const Value* v, json::struct_content(content));
    return json::read_record(*v, spec);
}

template <class Codec>
void write_newtype(Writer& w, std::string_view name, const typename Codec::type& x) {
    w.begin_variant(name);
    Codec::write(w, x);
    w.end_variant();
}

template <class R>
void write_struct(Writer& w, std::string_view name, const R& x, const json::RecordSpec<R>& spec) {
    w.begin_variant(name);
    json::write_record(w, x, spec);
    w.end_variant();
}

using StringC = json::DefaultCodec<std::string>;

// ---- names, in declared order ----

constexpr std::array<std::string_view, 2> kCryptoProtocolNames = {"Pgp", "SMime"};
constexpr std::array<std::string_view, 3> kSignatureValidityNames = {"Valid", "Unknown", "Invalid"};
constexpr std::array<std::string_view, 4> kEncryptionStatusNames = {"None", "Signed", "Encrypted",
                                                                    "SignedAndEncrypted"};
constexpr std::array<std::string_view, 3> kSecurityNames = {"None", "Tls", "StartTls"};
constexpr std::array<std::string_view, 2> kIncomingNames = {"Imap", "Jmap"};
constexpr std::array<std::string_view, 2> kOAuthProviderNames = {"Google", "Microsoft"};
constexpr std::array<std::string_view, 2> kAuthMethodNames = {"Password", "OAuth2"};
constexpr std::array<std::string_view, 3> kCalendarConfigNames = {"CalDav", "Google", "Microsoft"};
constexpr std::array<std::string_view, 6> kFailureKindNames = {
    "TcpDrop", "DnsFailure", "Timeout", "AuthFailure", "TlsFailure", "Unknown"};
constexpr std::array<std::string_view, 4> kConnectionStateNames = {"Connected", "Reconnecting",
                                                                   "Degraded", "Suspended"};
constexpr std::array<std::string_view, 9> kSpecialFolderNames = {
    "Inbox", "Sent", "Drafts", "Trash", "Junk", "Archive", "Snoozed", "Starred", "Important"};
constexpr std::array<std::string_view, 5> kStringMatchNames = {"Contains", "Equals", "StartsWith",
                                                               "EndsWith", "Regex"};
constexpr std::array<std::string_view, 5> kConditionNames = {"From", "To", "Subject", "Body",
                                                             "HasAttachment"};
constexpr std::array<std::string_view, 3> kPriorityNames = {"Normal", "Vip", "Low"};
constexpr std::array<std::string_view, 6> kRuleActionNames = {"MoveTo", "Label",  "MarkRead",
                                                              "Star",   "Delete", "SetPriority"};
constexpr std::array<std::string_view, 4> kAttendeeStatusNames = {"Accepted", "Declined",
                                                                  "Tentative", "NeedsAction"};
constexpr std::array<std::string_view, 3> kEventStatusNames = {"Confirmed", "Tentative",
                                                               "Cancelled"};

// ---- field tables ----

constexpr json::Field<Address> kAddressFields[] = {
    json::optional_field<&Address::name>("name"),
    json::required<&Address::email>("email"),
};
constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};

constexpr json::Field<Attachment> kAttachmentFields[] = {
    json::required<&Attachment::filename>("filename"),
    json::required<&Attachment::mime_type>("mime_type"),
    json::required<&Attachment::size_bytes>("size_bytes"),
    json::optional_field<&Attachment::content_id>("content_id"),
};
constexpr json::RecordSpec<Attachment> kAttachmentSpec{"struct Attachment", kAttachmentFields};

constexpr json::Field<Att> kAttFields[] = {
    json::required<&Att::filename>("filename"),
    json::required<&Att::mime_type>("mime_type"),
    json::required<&Att::size_bytes>("size_bytes"),
};
constexpr json::RecordSpec<Att> kAttSpec{"struct Att", kAttFields};

constexpr json::Field<EmailFlags> kEmailFlagsFields[] = {
    json::required<&EmailFlags::seen>("seen"),
    json::required<&EmailFlags::starred>("starred"),
    json::required<&EmailFlags::answered>("answered"),
    json::required<&EmailFlags::draft>("draft"),
    json::required<&EmailFlags::deleted>("deleted"),
};
constexpr json::RecordSpec<EmailFlags> kEmailFlagsSpec{"struct EmailFlags", kEmailFlagsFields};

using Signed = EncryptionStatus::Signed;
using Encrypted = EncryptionStatus::Encrypted;
using SignedAndEncrypted = EncryptionStatus::SignedAndEncrypted;
constexpr json::Field<Signed> kSignedFields[] = {
    json::required<&Signed::protocol>("protocol"),
    json::required<&Signed::validity>("validity"),
    json::optional_field<&Signed::signer_email>("signer_email"),
};
constexpr json::RecordSpec<Signed> kSignedSpec{"struct variant EncryptionStatus::Signed",
                                               kSignedFields};
constexpr json::Field<Encrypted> kEncryptedFields[] = {
    json::required<&Encrypted::protocol>("protocol"),
    json::required<&Encrypted::decrypted>("decrypted"),
};
constexpr json::RecordSpec<Encrypted> kEncryptedSpec{"struct variant EncryptionStatus::Encrypted",
                                                     kEncryptedFields};
constexpr json::Field<SignedAndEncrypted> kSignedAndEncryptedFields[] = {
    json::required<&SignedAndEncrypted::protocol>("protocol"),
    json::required<&SignedAndEncrypted::decrypted>("decrypted"),
    json::optional_field<&SignedAndEncrypted::validity>("validity"),
    json::optional_field<&SignedAndEncrypted::signer_email>("signer_email"),
};
constexpr json::RecordSpec<SignedAndEncrypted> kSignedAndEncryptedSpec{
    "struct variant EncryptionStatus::SignedAndEncrypted", kSignedAndEncryptedFields};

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

using Reconnecting = ConnectionState::Reconnecting;
using Degraded = ConnectionState::Degraded;
using Suspended = ConnectionState::Suspended;
constexpr json::Field<Reconnecting> kReconnectingFields[] = {
    json::required<&Reconnecting::attempt>("attempt"),
    json::required<&Reconnecting::next_retry_at>("next_retry_at"),
};
constexpr json::RecordSpec<Reconnecting> kReconnectingSpec{
    "struct variant ConnectionState::Reconnecting", kReconnectingFields};
constexpr json::Field<Degraded> kDegradedFields[] = {
    json::required<&Degraded::since>("since"),
    json::required<&Degraded::attempts>("attempts"),
    json::required<&Degraded::last_error>("last_error"),
};
constexpr json::RecordSpec<Degraded> kDegradedSpec{"struct variant ConnectionState::Degraded",
                                                   kDegradedFields};
constexpr json::Field<Suspended> kSuspendedFields[] = {
    json::required<&Suspended::since>("since"),
    json::required<&Suspended::reason>("reason"),
};
constexpr json::RecordSpec<Suspended> kSuspendedSpec{"struct variant ConnectionState::Suspended",
                                                     kSuspendedFields};

constexpr json::Field<Attendee> kAttendeeFields[] = {
    json::optional_field<&Attendee::name>("name"),
    json::required<&Attendee::email>("email"),
    json::required<&Attendee::status>("status"),
};
constexpr json::RecordSpec<Attendee> kAttendeeSpec{"struct Attendee", kAttendeeFields};

}  // namespace

// ---- records ----

#define WF_DEFINE_RECORD_CODEC(Type, Name, Spec)     \
    Decoded<Type> Name::from_value(const Value& v) { \
        return json::read_record(v, Spec);           \
    }                                                \
    Decoded<Type> Name::from_text(TextReader& r) {   \
        return json::read_record_text(r, Spec);      \
    }                                                \
    void Name::write(Writer& w, const Type& x) {     \
        json::write_record(w, x, Spec);              \
    }

WF_DEFINE_RECORD_CODEC(Address, AddressCodec, kAddressSpec)
WF_DEFINE_RECORD_CODEC(Attachment, AttachmentCodec, kAttachmentSpec)
WF_DEFINE_RECORD_CODEC(Att, AttCodec, kAttSpec)
WF_DEFINE_RECORD_CODEC(EmailFlags, EmailFlagsCodec, kEmailFlagsSpec)
WF_DEFINE_RECORD_CODEC(ImapConfig, ImapConfigCodec, kImapSpec)
WF_DEFINE_RECORD_CODEC(SmtpConfig, SmtpConfigCodec, kSmtpSpec)
WF_DEFINE_RECORD_CODEC(JmapConfig, JmapConfigCodec, kJmapSpec)
WF_DEFINE_RECORD_CODEC(Attendee, AttendeeCodec, kAttendeeSpec)

// ---- enumerations without data ----

#define WF_DEFINE_UNIT_ENUM_CODEC(Type, Name, Names)            \
    Decoded<Type> Name::from_value(const Value& v) {            \
        return json::UnitEnumCodec<Type, Names>::from_value(v); \
    }                                                           \
    Decoded<Type> Name::from_text(TextReader& r) {              \
        return json::UnitEnumCodec<Type, Names>::from_text(r);  \
    }                                                           \
    void Name::write(Writer& w, const Type& x) {                \
        json::UnitEnumCodec<Type, Names>::write(w, x);          \
    }

WF_DEFINE_UNIT_ENUM_CODEC(CryptoProtocol, CryptoProtocolCodec, kCryptoProtocolNames)
WF_DEFINE_UNIT_ENUM_CODEC(SignatureValidity, SignatureValidityCodec, kSignatureValidityNames)
WF_DEFINE_UNIT_ENUM_CODEC(Security, SecurityCodec, kSecurityNames)
WF_DEFINE_UNIT_ENUM_CODEC(OAuthProvider, OAuthProviderCodec, kOAuthProviderNames)
WF_DEFINE_UNIT_ENUM_CODEC(SpecialFolder, SpecialFolderCodec, kSpecialFolderNames)
WF_DEFINE_UNIT_ENUM_CODEC(Priority, PriorityCodec, kPriorityNames)
WF_DEFINE_UNIT_ENUM_CODEC(AttendeeStatus, AttendeeStatusCodec, kAttendeeStatusNames)
WF_DEFINE_UNIT_ENUM_CODEC(EventStatus, EventStatusCodec, kEventStatusNames)

// ---- EncryptionStatus ----

Decoded<EncryptionStatus> EncryptionStatusCodec::from_value(const Value& v) {
    return json::read_variant_value<EncryptionStatus>(
        v, kEncryptionStatusNames, [](std::size_t i, const Value* c) -> Decoded<EncryptionStatus> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content(c));
                    return EncryptionStatus{};
                case 1: {
                    WF_TRY(auto s, struct_value(c, kSignedSpec));
                    return EncryptionStatus{std::move(s)};
                }
                case 2: {
                    WF_TRY(auto s, struct_value(c, kEncryptedSpec));
                    return EncryptionStatus{s};
                }
                default: {
                    WF_TRY(auto s, struct_value(c, kSignedAndEncryptedSpec));
                    return EncryptionStatus{std::move(s)};
                }
            }
        });
}

Decoded<EncryptionStatus> EncryptionStatusCodec::from_text(TextReader& r) {
    return json::read_variant_text<EncryptionStatus>(
        r, kEncryptionStatusNames, [](std::size_t i, TextReader* c) -> Decoded<EncryptionStatus> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return EncryptionStatus{};
                case 1: {
                    WF_TRY(auto s, struct_text(c, kSignedSpec));
                    return EncryptionStatus{std::move(s)};
                }
                case 2: {
                    WF_TRY(auto s, struct_text(c, kEncryptedSpec));
                    return EncryptionStatus{s};
                }
                default: {
                    WF_TRY(auto s, struct_text(c, kSignedAndEncryptedSpec));
                    return EncryptionStatus{std::move(s)};
                }
            }
        });
}

void EncryptionStatusCodec::write(Writer& w, const EncryptionStatus& x) {
    std::string_view name = kEncryptionStatusNames[x.value.index()];
    if (auto* s = std::get_if<Signed>(&x.value)) {
        write_struct(w, name, *s, kSignedSpec);
    } else if (auto* e = std::get_if<Encrypted>(&x.value)) {
        write_struct(w, name, *e, kEncryptedSpec);
    } else if (auto* se = std::get_if<SignedAndEncrypted>(&x.value)) {
        write_struct(w, name, *se, kSignedAndEncryptedSpec);
    } else {
        w.string(name);
    }
}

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

// ---- FailureKind ----

Decoded<FailureKind> FailureKindCodec::from_value(const Value& v) {
    return json::read_variant_value<FailureKind>(
        v, kFailureKindNames, [](std::size_t i, const Value* c) -> Decoded<FailureKind> {
            auto kind = static_cast<FailureKind::Kind>(i);
            if (kind != FailureKind::Kind::Unknown) {
                WF_TRY_VOID(json::unit_content(c));
                return FailureKind::of(kind);
            }
            WF_TRY(std::string text, newtype_value<StringC>(c));
            return FailureKind::unknown(std::move(text));
        });
}

Decoded<FailureKind> FailureKindCodec::from_text(TextReader& r) {
    return json::read_variant_text<FailureKind>(
        r, kFailureKindNames, [](std::size_t i, TextReader* c) -> Decoded<FailureKind> {
            auto kind = static_cast<FailureKind::Kind>(i);
            if (kind != FailureKind::Kind::Unknown) {
                WF_TRY_VOID(json::unit_content_text(c));
                return FailureKind::of(kind);
            }
            WF_TRY(std::string text, newtype_text<StringC>(c));
            return FailureKind::unknown(std::move(text));
        });
}

void FailureKindCodec::write(Writer& w, const FailureKind& x) {
    if (x.kind == FailureKind::Kind::Unknown)
        write_newtype<StringC>(w, "Unknown", x.unknown_text);
    else
        w.string(kFailureKindNames[static_cast<std::size_t>(x.kind)]);
}

// ---- ConnectionState ----

Decoded<ConnectionState> ConnectionStateCodec::from_value(const Value& v) {
    return json::read_variant_value<ConnectionState>(
        v, kConnectionStateNames, [](std::size_t i, const Value* c) -> Decoded<ConnectionState> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content(c));
                    return ConnectionState{};
                case 1: {
                    WF_TRY(auto s, struct_value(c, kReconnectingSpec));
                    return ConnectionState{s};
                }
                case 2: {
                    WF_TRY(auto s, struct_value(c, kDegradedSpec));
                    return ConnectionState{std::move(s)};
                }
                default: {
                    WF_TRY(auto s, struct_value(c, kSuspendedSpec));
                    return ConnectionState{std::move(s)};
                }
            }
        });
}

Decoded<ConnectionState> ConnectionStateCodec::from_text(TextReader& r) {
    return json::read_variant_text<ConnectionState>(
        r, kConnectionStateNames, [](std::size_t i, TextReader* c) -> Decoded<ConnectionState> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return ConnectionState{};
                case 1: {
                    WF_TRY(auto s, struct_text(c, kReconnectingSpec));
                    return ConnectionState{s};
                }
                case 2: {
                    WF_TRY(auto s, struct_text(c, kDegradedSpec));
                    return ConnectionState{std::move(s)};
                }
                default: {
                    WF_TRY(auto s, struct_text(c, kSuspendedSpec));
                    return ConnectionState{std::move(s)};
                }
            }
        });
}

void ConnectionStateCodec::write(Writer& w, const ConnectionState& x) {
    std::string_view name = kConnectionStateNames[x.value.index()];
    if (auto* s = std::get_if<Reconnecting>(&x.value))
        write_struct(w, name, *s, kReconnectingSpec);
    else if (auto* d = std::get_if<Degraded>(&x.value))
        write_struct(w, name, *d, kDegradedSpec);
    else if (auto* u = std::get_if<Suspended>(&x.value))
        write_struct(w, name, *u, kSuspendedSpec);
    else
        w.string(name);
}

// ---- StringMatch ----

Decoded<StringMatch> StringMatchCodec::from_value(const Value& v) {
    return json::read_variant_value<StringMatch>(
        v, kStringMatchNames, [](std::size_t i, const Value* c) -> Decoded<StringMatch> {
            WF_TRY(std::string text, newtype_value<StringC>(c));
            return StringMatch{static_cast<StringMatch::Kind>(i), std::move(text)};
        });
}

Decoded<StringMatch> StringMatchCodec::from_text(TextReader& r) {
    return json::read_variant_text<StringMatch>(
        r, kStringMatchNames, [](std::size_t i, TextReader* c) -> Decoded<StringMatch> {
            WF_TRY(std::string text, newtype_text<StringC>(c));
            return StringMatch{static_cast<StringMatch::Kind>(i), std::move(text)};
        });
}

void StringMatchCodec::write(Writer& w, const StringMatch& x) {
    write_newtype<StringC>(w, kStringMatchNames[static_cast<std::size_t>(x.kind)], x.text);
}

// ---- Condition ----

Decoded<Condition> ConditionCodec::from_value(const Value& v) {
    return json::read_variant_value<Condition>(
        v, kConditionNames, [](std::size_t i, const Value* c) -> Decoded<Condition> {
            auto kind = static_cast<Condition::Kind>(i);
            if (kind == Condition::Kind::HasAttachment) {
                WF_TRY_VOID(json::unit_content(c));
                return Condition::has_attachment();
            }
            WF_TRY(StringMatch m, newtype_value<StringMatchCodec>(c));
            return Condition{kind, std::move(m)};
        });
}

Decoded<Condition> ConditionCodec::from_text(TextReader& r) {
    return json::read_variant_text<Condition>(
        r, kConditionNames, [](std::size_t i, TextReader* c) -> Decoded<Condition> {
            auto kind = static_cast<Condition::Kind>(i);
            if (kind == Condition::Kind::HasAttachment) {
                WF_TRY_VOID(json::unit_content_text(c));
                return Condition::has_attachment();
            }
            WF_TRY(StringMatch m, newtype_text<StringMatchCodec>(c));
            return Condition{kind, std::move(m)};
        });
}

void ConditionCodec::write(Writer& w, const Condition& x) {
    std::string_view name = kConditionNames[static_cast<std::size_t>(x.kind)];
    if (x.kind == Condition::Kind::HasAttachment)
        w.string(name);
    else
        write_newtype<StringMatchCodec>(w, name, x.match);
}

// ---- RuleAction ----

Decoded<RuleAction> RuleActionCodec::from_value(const Value& v) {
    return json::read_variant_value<RuleAction>(
        v, kRuleActionNames, [](std::size_t i, const Value* c) -> Decoded<RuleAction> {
            switch (i) {
                case 0: {
                    WF_TRY(Uuid id, newtype_value<json::DefaultCodec<Uuid>>(c));
                    return RuleAction{RuleAction::MoveTo{id}};
                }
                case 1: {
                    WF_TRY(std::string label, newtype_value<StringC>(c));
                    return RuleAction{RuleAction::Label{std::move(label)}};
                }
                case 2:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::MarkRead{}};
                case 3:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::Star{}};
                case 4:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::Delete{}};
                default: {
                    WF_TRY(Priority p, newtype_value<PriorityCodec>(c));
                    return RuleAction{RuleAction::SetPriority{p}};
                }
            }
        });
}

Decoded<RuleAction> RuleActionCodec::from_text(TextReader& r) {
    return json::read_variant_text<RuleAction>(
        r, kRuleActionNames, [](std::size_t i, TextReader* c) -> Decoded<RuleAction> {
            switch (i) {
                case 0: {
                    WF_TRY(Uuid id, newtype_text<json::DefaultCodec<Uuid>>(c));
                    return RuleAction{RuleAction::MoveTo{id}};
                }
                case 1: {
                    WF_TRY(std::string label, newtype_text<StringC>(c));
                    return RuleAction{RuleAction::Label{std::move(label)}};
                }
                case 2:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::MarkRead{}};
                case 3:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::Star{}};
                case 4:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::Delete{}};
                default: {
                    WF_TRY(Priority p, newtype_text<PriorityCodec>(c));
                    return RuleAction{RuleAction::SetPriority{p}};
                }
            }
        });
}

void RuleActionCodec::write(Writer& w, const RuleAction& x) {
    std::string_view name = kRuleActionNames[x.value.index()];
    if (auto* m = std::get_if<RuleAction::MoveTo>(&x.value))
        write_newtype<json::DefaultCodec<Uuid>>(w, name, m->folder_id);
    else if (auto* l = std::get_if<RuleAction::Label>(&x.value))
        write_newtype<StringC>(w, name, l->label);
    else if (auto* p = std::get_if<RuleAction::SetPriority>(&x.value))
        write_newtype<PriorityCodec>(w, name, p->priority);
    else
        w.string(name);
}

}  // namespace wf
