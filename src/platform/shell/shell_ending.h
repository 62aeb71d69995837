// The end of a run: a close, a quit, SIGTERM or SIGINT, or a log-out waits (boundedly) while the
// page keeps the drafts of its open composers.
#pragma once

namespace wf::platform::shell {

// Logging out waits for the drafts only where a session manager asks before the session ends;
// asking GTK to register with one that is not there costs a warning at every start.
bool session_manager_running();

}  // namespace wf::platform::shell
