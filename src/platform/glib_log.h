// Routes GLib's log messages (GTK, WebKit, libsecret, ...) into our log sink.
#pragma once

namespace wf::platform {

void route_glib_log_into_sink();

}  // namespace wf::platform
