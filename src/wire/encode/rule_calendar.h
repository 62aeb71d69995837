// Writers of the rule, calendar and preference records, and of signatures.
#pragma once

#include "model/account.h"
#include "model/app_settings.h"
#include "model/calendar.h"
#include "model/compose.h"
#include "model/rule.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(StringMatch);  // {"Contains":text} and the like
WF_DECLARE_ENCODER(Condition);    // {"From":{...}} and the like, or "HasAttachment"
WF_DECLARE_ENCODER(Priority);     // "Normal", "Vip", "Low"
WF_DECLARE_ENCODER(RuleAction);   // {"MoveTo":id}, {"Label":text}, "MarkRead", ...
WF_DECLARE_ENCODER(Rule);
WF_DECLARE_ENCODER(Calendar);
WF_DECLARE_ENCODER(EventTime);  // {"DateTime":instant} or {"AllDay":date}
WF_DECLARE_ENCODER(EventStatus);
WF_DECLARE_ENCODER(AttendeeStatus);
WF_DECLARE_ENCODER(Attendee);
WF_DECLARE_ENCODER(CalendarEvent);
WF_DECLARE_ENCODER(CalendarConfig);  // {"CalDav":{"url":...}}, "Google", "Microsoft"
WF_DECLARE_ENCODER(ThemeMode);
WF_DECLARE_ENCODER(AiProvider);  // lower case: "openai", "anthropic", "ollama"
WF_DECLARE_ENCODER(Signature);

}  // namespace wf::wire
