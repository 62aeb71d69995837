// The AI writing commands start a stream that outlives their answer: its chunk events follow
// the null answer, and one end or error event closes it. The command-line tool waits for the
// streams it started before it exits.
#pragma once

#include <chrono>

namespace wf::app {

// Waits until no writing stream is running, or the time is up; true when none is left.
bool wait_for_ai_streams(std::chrono::milliseconds timeout);

}  // namespace wf::app
