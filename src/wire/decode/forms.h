// The JSON forms of the shared records and enumerations that command arguments carry inside
// them (servers, sign-in, calendar source, addresses, flags, rule parts, priority): the codecs
// that the record tables of this folder use for those fields.
//
// An enumeration is the string of a unit variant's name, or an object whose only key names the
// variant and holds its content; a record is an object of its keys or an array of its fields.
// Every codec also writes the same form back.
#pragma once

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/account.h"
#include "model/email.h"
#include "model/rule.h"

namespace wf::wire {

#define WF_WIRE_VALUE_FORM(Type, Name)                               \
    struct Name {                                                    \
        using type = Type;                                           \
        static json::Decoded<Type> from_value(const json::Value& v); \
        static void write(json::Writer& w, const Type& x);           \
    }
#define WF_WIRE_VALUE_AND_TEXT_FORM(Type, Name)                      \
    struct Name {                                                    \
        using type = Type;                                           \
        static json::Decoded<Type> from_value(const json::Value& v); \
        static json::Decoded<Type> from_text(json::TextReader& r);   \
        static void write(json::Writer& w, const Type& x);           \
    }

WF_WIRE_VALUE_FORM(Security, SecurityForm);
WF_WIRE_VALUE_FORM(OAuthProvider, OAuthProviderForm);
WF_WIRE_VALUE_FORM(AuthMethod, AuthMethodForm);
WF_WIRE_VALUE_FORM(ImapConfig, ImapConfigForm);
WF_WIRE_VALUE_FORM(SmtpConfig, SmtpConfigForm);
WF_WIRE_VALUE_FORM(JmapConfig, JmapConfigForm);
WF_WIRE_VALUE_FORM(IncomingConfig, IncomingConfigForm);
// Also read from the accounts.calendar_config column.
WF_WIRE_VALUE_AND_TEXT_FORM(CalendarConfig, CalendarConfigForm);
// Also read from stored scheduled messages.
WF_WIRE_VALUE_AND_TEXT_FORM(Address, AddressForm);
WF_WIRE_VALUE_FORM(EmailFlags, EmailFlagsForm);
WF_WIRE_VALUE_FORM(StringMatch, StringMatchForm);
WF_WIRE_VALUE_FORM(Condition, ConditionForm);
WF_WIRE_VALUE_FORM(Priority, PriorityForm);
WF_WIRE_VALUE_FORM(RuleAction, RuleActionForm);

#undef WF_WIRE_VALUE_FORM
#undef WF_WIRE_VALUE_AND_TEXT_FORM

}  // namespace wf::wire
