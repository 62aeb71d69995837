// wrenfold: the desktop program.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/dispatch.h"
#include "app/program/setup.h"
#include "app/program/startup.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "platform/desktop_services.h"
#include "platform/glib_log.h"
#include "platform/secrets/libsecret_store.h"
#include "platform/shell/desktop_shell.h"
#include "util/log.h"
#include "util/stack_thread.h"

int main() {
    wf::core::runtime::limit_allocator_arenas();
    wf::platform::shell::prepare_shell_environment();
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stdout;
    options.install_extra_log_routes = wf::platform::route_glib_log_into_sink;
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "wrenfold: %s\n", started.error().text.c_str());
        return 1;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        std::fputs(
            "wrenfold: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "start it inside a desktop session, or use wrenfold-cli\n",
            stderr);
        wf::log::shutdown();
        return 2;
    }

    wf::platform::install_desktop_services();
    wf::platform::install_libsecret_store();  // secrets live in the Secret Service

    const std::filesystem::path data_dir = started->data_dir;
    wf::app::SetupContext context{data_dir, data_dir / "wrenfold.db"};
    wf::app::SetupExtensions extensions;
    wf::platform::shell::ShellOptions shell;
    // The shell's configuration is built on a thread with a large stack of its own.
    std::string build_failure;
    auto built = wf::run_on_thread_with_stack(wf::kEightMiB, [&] {
        try {
            extensions = wf::app::default_setup_extensions();
            shell.data_dir = data_dir;
            shell.invoke = wf::app::invoke_handler;
            shell.setup = [&](wf::app::ShellControl& control) {
                return wf::app::app_setup(control, context, extensions);
            };
            shell.before_teardown = [] { wf::core::runtime::shutdown(); };
            shell.close_hides_to_tray = [&] {
                return wf::app::close_hides_to_tray(data_dir, extensions);
            };
        } catch (const std::exception& e) {
            build_failure = e.what();
        }
    });
    if (!built) {
        std::fputs("wrenfold: unable to create thread with 8MiB stack\n", stderr);
        wf::log::shutdown();
        return 1;
    }
    if (!build_failure.empty()) {
        std::fprintf(stderr, "wrenfold: building the shell configuration failed: %s\n",
                     build_failure.c_str());
        wf::log::shutdown();
        return 101;
    }

    int status = wf::platform::shell::run_desktop_shell(std::move(shell));
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return status;
}
