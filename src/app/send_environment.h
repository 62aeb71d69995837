// What a send needs from the running program: the database, the tracking settings, the engine's
// host limiter (one of its own made from the settings when the engine does not run, as in the
// CLI), the protection of outgoing mail and where events go.
#pragma once

#include "app/events.h"
#include "core/send/send.h"

namespace wf::app {

core::send::SendEnvironment send_environment(EventSink* events);

// The undo-send queue (registered in the application state) and the scheduled-send service,
// both ended by the runtime's shutdown order: held messages are kept as drafts.
void start_send_services(EventSink& events);

}  // namespace wf::app
