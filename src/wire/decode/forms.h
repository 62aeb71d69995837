// The JSON forms of the shared records and enumerations that command arguments carry inside
// them (servers, sign-in, calendar source, addresses, flags, rule parts, priority). They are the
// column codecs of model/json_forms.h: the front end sends these types in the same form the
// store keeps them in, with the same keys and messages.
//
// An enumeration is the string of a unit variant's name, or an object whose only key names the
// variant and holds its content; a record is an object of its keys or an array of its fields.
#pragma once

#include "json/codec.h"
#include "model/json_forms.h"

namespace wf::wire {

using SecurityForm = json::DefaultCodec<Security>;
using OAuthProviderForm = json::DefaultCodec<OAuthProvider>;
using AuthMethodForm = json::DefaultCodec<AuthMethod>;
using ImapConfigForm = json::DefaultCodec<ImapConfig>;
using SmtpConfigForm = json::DefaultCodec<SmtpConfig>;
using JmapConfigForm = json::DefaultCodec<JmapConfig>;
using IncomingConfigForm = json::DefaultCodec<IncomingConfig>;
using CalendarConfigForm = json::DefaultCodec<CalendarConfig>;
using AddressForm = json::DefaultCodec<Address>;
using EmailFlagsForm = json::DefaultCodec<EmailFlags>;
using StringMatchForm = json::DefaultCodec<StringMatch>;
using ConditionForm = json::DefaultCodec<Condition>;
using PriorityForm = json::DefaultCodec<Priority>;
using RuleActionForm = json::DefaultCodec<RuleAction>;

}  // namespace wf::wire
