// The command bridge between the page and the back end: the page's "invoke" calls (answered
// once each, on the main thread, however they end) and its "event" messages, accepted only from
// the app's own top frame.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/dispatch.h"

namespace wf::platform::shell {

// A string property of a message the page posted; empty when it is missing or not a string.
std::string string_property(JSCValue* object, const char* name);
bool has_string_property(JSCValue* object, const char* name);

// Answers the page's call with the answer's envelope.
void reply_with_answer(WebKitScriptMessageReply* reply, JSCContext* context,
                       const app::CommandAnswer& answer);

}  // namespace wf::platform::shell
