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
    // ok, but not all that was asked was done (a sync that could not bring every account or
    // folder up to date): the result says what was not.
    bool incomplete = false;
};

using AnswerFn = std::function<void(CommandAnswer)>;

// Finds `command`, reads `args_json` (a JSON object of camelCase keys, as text), runs the handler
// and calls `answer` exactly once: on this thread for commands that answer at once, on a worker
// thread for task commands. An unknown name answers "Command <name> not found".
// An empty args_json counts as {}. Text that is not JSON is answered with
// "command <name> could not read its arguments: <reason>". `events` must outlive task commands.
void invoke_handler(std::string_view command, std::string_view args_json, EventSink& events,
                    AnswerFn answer);

// The same for a call whose payload is raw bytes, not JSON: a command that reads a key rejects it
// ("... but the IPC call used a bytes payload"); one without keyed arguments runs.
void invoke_handler_with_bytes(std::string_view command, std::string_view bytes, EventSink& events,
                               AnswerFn answer);

}  // namespace wf::app
