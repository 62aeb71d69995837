// The command entry of the back end: one named command, its JSON arguments, one answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/events.h"

namespace wf::app {

struct CommandAnswer {
    bool ok = false;
    // ok: the result as JSON text ("null" for no value); not ok: the rejection text.
    std::string body;
};

using AnswerFn = std::function<void(CommandAnswer)>;

// Finds `command`, reads `args_json` (a JSON object of camelCase keys, as text), runs the handler
// and calls `answer` exactly once: on this thread for commands that answer at once, on a worker
// thread for task commands. An unknown name answers "Command <name> not found".
void invoke_handler(std::string_view command, std::string_view args_json, EventSink& events,
                    AnswerFn answer);

}  // namespace wf::app
