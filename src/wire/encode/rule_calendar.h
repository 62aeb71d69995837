// Writers of the rule, calendar and preference records, and of signatures.
#pragma once

#include "model/account.h"
#include "model/app_settings.h"
#include "model/calendar.h"
#include "model/compose.h"
#include "model/json_forms.h"
#include "model/rule.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(Rule);
WF_DECLARE_ENCODER(Calendar);
WF_DECLARE_ENCODER(EventTime);  // {"DateTime":instant} or {"AllDay":date}
WF_DECLARE_ENCODER(CalendarEvent);
WF_DECLARE_ENCODER(EventOccurrence);  // a CalendarEvent's keys, then series_start, series_end
WF_DECLARE_ENCODER(ThemeMode);
WF_DECLARE_ENCODER(AiProvider);  // lower case: "openai", "anthropic", "ollama"
WF_DECLARE_ENCODER(Signature);

}  // namespace wf::wire
