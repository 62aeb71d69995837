/*
 * Installs a GLib log writer that turns each structured log record into one call of the program's
 * own log sink, with a domain, a text and one of four levels. It is set either directly or by a
 * callback that waits for the GLib library to be loaded.
 */
#include "platform/glib_log.h"

#include <glib.h>

#include <string>

#include "util/lazy_library.h"
#include "util/log.h"

namespace wf::platform {
namespace {

GLogWriterOutput write_to_sink(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                               gpointer) {
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < n_fields; ++i) {
        std::string_view key = fields[i].key;
        if (fields[i].length < 0 && fields[i].value == nullptr) continue;
        // A negative length marks a NUL-terminated string; otherwise the value is exactly that
        // many bytes and may lack a terminator.
        std::string value = fields[i].length < 0
                                ? std::string(static_cast<const char*>(fields[i].value))
                                : std::string(static_cast<const char*>(fields[i].value),
                                              static_cast<std::size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN")
            domain = value;
        else if (key == "MESSAGE")
            message = value;
    }
    log::Level lvl = log::Level::Debug;
    // The level is a bit mask, so bits are tested, the most severe first.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        lvl = log::Level::Error;
    else if (level & G_LOG_LEVEL_WARNING)
        lvl = log::Level::Warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        lvl = log::Level::Info;
    log::emit(lvl, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log_into_sink() {
    // GLib accepts one writer function per process, so this must run at most once.
    g_log_set_writer_func(write_to_sink, nullptr, nullptr);
}

void route_glib_log_into_sink_once_loaded() {
    lazy::when_loaded("libglib-2.0.so.0", route_glib_log_into_sink);
}

}  // namespace wf::platform
