// Routes GLib's log messages (GTK, WebKit, libsecret, ...) into our log sink.
#pragma once

namespace wf::platform {

void route_glib_log_into_sink();

// The same, once GLib is in the process (at once when it is): for a program that loads its
// libraries on first use, so that GLib is not loaded only to route messages it has not written.
void route_glib_log_into_sink_once_loaded();

}  // namespace wf::platform
