// What a send needs from the running program: the database, the tracking settings, the engine's
// host limiter (one of its own made from the settings when the engine does not run, as in the
// CLI), the protection of outgoing mail and where events go.
#pragma once

#include <chrono>
#include <memory>

#include "app/events.h"
#include "core/send/send.h"

namespace wf::app {

core::send::SendEnvironment send_environment(EventSink* events);

// Tells the running engine's worker of the account that its queue grew; nothing before the engine
// runs (its worker finds the entry when it starts).
void wake_operations(const Uuid& account);

// The undo-send queue, registered in the application state by the setup step (and by the
// command line before its command) so a send with undo works from the first second; the queue
// holds its share of `events` while it lives. A queue registered before is replaced (and shut
// down). The runtime's shutdown order ends it: messages still held are kept as drafts.
void install_send_queue(std::shared_ptr<EventSink> events);

// Waits until the registered queue holds or sends nothing, giving up `grace` after the latest
// delay ran out; true at once without a queue. The command line stays for its sends.
bool wait_for_held_sends(std::chrono::steady_clock::duration grace);

// The scheduled-send service, started with the background services and ended by the runtime's
// shutdown order; it holds its share of `events` while it lives.
void start_scheduled_send_service(std::shared_ptr<EventSink> events);

}  // namespace wf::app
