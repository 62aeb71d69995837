// JSON codecs of the records kept as JSON text in database columns (and carried in the same
// form through the command interface): compact writing in declared key order, and reading from
// JSON text with the exact messages of the project's text reader.
//
//     std::string text = json::to_json(flags);                     // {"seen":true,...}
//     auto back = json::decode_json_text<json::DefaultCodec<EmailFlags>>(text);
//
// Records read as an object (keys in any order, unknown keys skipped) or as an array of their
// fields; enumerations as the JSON string of a unit variant's name or as an object whose only
// key names the variant.
#pragma once

#include "json/codec.h"
#include "model/account.h"
#include "model/calendar.h"
#include "model/email.h"
#include "model/folder.h"
#include "model/health.h"
#include "model/rule.h"

#define WF_DECLARE_JSON_CODEC(Type, Name)                                        \
    struct Name {                                                                \
        using type = Type;                                                       \
        static ::wf::json::Decoded<Type> from_value(const ::wf::json::Value& v); \
        static ::wf::json::Decoded<Type> from_text(::wf::json::TextReader& r);   \
        static void write(::wf::json::Writer& w, const Type& x);                 \
    }

namespace wf {

// Messages and mail.
WF_DECLARE_JSON_CODEC(Address, AddressCodec);
WF_DECLARE_JSON_CODEC(Attachment, AttachmentCodec);
WF_DECLARE_JSON_CODEC(Att, AttCodec);
WF_DECLARE_JSON_CODEC(EmailFlags, EmailFlagsCodec);
WF_DECLARE_JSON_CODEC(CryptoProtocol, CryptoProtocolCodec);
WF_DECLARE_JSON_CODEC(SignatureValidity, SignatureValidityCodec);
WF_DECLARE_JSON_CODEC(EncryptionStatus, EncryptionStatusCodec);

// Accounts, folders and health.
WF_DECLARE_JSON_CODEC(Security, SecurityCodec);
WF_DECLARE_JSON_CODEC(ImapConfig, ImapConfigCodec);
WF_DECLARE_JSON_CODEC(SmtpConfig, SmtpConfigCodec);
WF_DECLARE_JSON_CODEC(JmapConfig, JmapConfigCodec);
WF_DECLARE_JSON_CODEC(IncomingConfig, IncomingConfigCodec);
WF_DECLARE_JSON_CODEC(OAuthProvider, OAuthProviderCodec);
WF_DECLARE_JSON_CODEC(AuthMethod, AuthMethodCodec);
WF_DECLARE_JSON_CODEC(CalendarConfig, CalendarConfigCodec);
WF_DECLARE_JSON_CODEC(FailureKind, FailureKindCodec);
WF_DECLARE_JSON_CODEC(ConnectionState, ConnectionStateCodec);
WF_DECLARE_JSON_CODEC(SpecialFolder, SpecialFolderCodec);

// Rules and calendars.
WF_DECLARE_JSON_CODEC(StringMatch, StringMatchCodec);
WF_DECLARE_JSON_CODEC(Condition, ConditionCodec);
WF_DECLARE_JSON_CODEC(Priority, PriorityCodec);
WF_DECLARE_JSON_CODEC(RuleAction, RuleActionCodec);
WF_DECLARE_JSON_CODEC(AttendeeStatus, AttendeeStatusCodec);
WF_DECLARE_JSON_CODEC(Attendee, AttendeeCodec);
WF_DECLARE_JSON_CODEC(EventStatus, EventStatusCodec);

}  // namespace wf

namespace wf::json {
template <>
struct DefaultCodec<Address> : AddressCodec {};
template <>
struct DefaultCodec<Attachment> : AttachmentCodec {};
template <>
struct DefaultCodec<Att> : AttCodec {};
template <>
struct DefaultCodec<EmailFlags> : EmailFlagsCodec {};
template <>
struct DefaultCodec<CryptoProtocol> : CryptoProtocolCodec {};
template <>
struct DefaultCodec<SignatureValidity> : SignatureValidityCodec {};
template <>
struct DefaultCodec<EncryptionStatus> : EncryptionStatusCodec {};
template <>
struct DefaultCodec<Security> : SecurityCodec {};
template <>
struct DefaultCodec<ImapConfig> : ImapConfigCodec {};
template <>
struct DefaultCodec<SmtpConfig> : SmtpConfigCodec {};
template <>
struct DefaultCodec<JmapConfig> : JmapConfigCodec {};
template <>
struct DefaultCodec<IncomingConfig> : IncomingConfigCodec {};
template <>
struct DefaultCodec<OAuthProvider> : OAuthProviderCodec {};
template <>
struct DefaultCodec<AuthMethod> : AuthMethodCodec {};
template <>
struct DefaultCodec<CalendarConfig> : CalendarConfigCodec {};
template <>
struct DefaultCodec<FailureKind> : FailureKindCodec {};
template <>
struct DefaultCodec<ConnectionState> : ConnectionStateCodec {};
template <>
struct DefaultCodec<SpecialFolder> : SpecialFolderCodec {};
template <>
struct DefaultCodec<StringMatch> : StringMatchCodec {};
template <>
struct DefaultCodec<Condition> : ConditionCodec {};
template <>
struct DefaultCodec<Priority> : PriorityCodec {};
template <>
struct DefaultCodec<RuleAction> : RuleActionCodec {};
template <>
struct DefaultCodec<AttendeeStatus> : AttendeeStatusCodec {};
template <>
struct DefaultCodec<Attendee> : AttendeeCodec {};
template <>
struct DefaultCodec<EventStatus> : EventStatusCodec {};
}  // namespace wf::json
