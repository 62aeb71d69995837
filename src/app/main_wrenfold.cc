// wrenfold: the desktop program.
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "platform/glib_log.h"
#include "util/log.h"

int main() {
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stdout;
    options.install_extra_log_routes = wf::platform::route_glib_log_into_sink;
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "wrenfold: %s\n", started.error().c_str());
        return 1;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        std::fputs("wrenfold: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "start it inside a desktop session, or use wrenfold-cli\n",
                   stderr);
    } else {
        std::fputs("wrenfold: the window is not built yet; use wrenfold-cli for now\n", stderr);
    }
    wf::log::shutdown();
    return 2;
}
