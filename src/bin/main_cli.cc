// wrenfold-cli: runs the back end without a window.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/ai_commands.h"
#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/notification_commands.h"
#include "app/picked_paths.h"
#include "app/startup.h"
#include "app/stream_events.h"
#include "core/runtime/runtime.h"
#include "platform/desktop_services.h"
#include "platform/glib_log.h"
#include "platform/secrets/libsecret_store.h"
#include "platform/shell/autostart.h"
#include "util/log.h"

namespace {

constexpr const char* kUsage =
    "Usage: wrenfold-cli [--help]\n"
    "       wrenfold-cli invoke COMMAND [JSON]\n"
    "\n"
    "Runs Wrenfold's back end without a window, against the same data directory as the\n"
    "desktop program ($XDG_DATA_HOME/wrenfold, else ~/.local/share/wrenfold).\n"
    "\n"
    "  invoke    runs one command through the same dispatcher the window uses; JSON is the\n"
    "            object of its camelCase arguments (default {}). Prints the result JSON on\n"
    "            standard output, or the rejection text on standard error with exit status 1.\n"
    "            Events sent meanwhile go to standard error as `event NAME PAYLOAD`.\n"
    "  --help    show this text\n";

int invoke(std::string_view command, std::string_view args_json) {
    wf::app::StreamEventSink events(stderr);  // events go to standard error
    std::promise<wf::app::CommandAnswer> answered;
    auto answer = answered.get_future();
    wf::app::invoke_handler(command, args_json, events, [&answered](wf::app::CommandAnswer a) {
        answered.set_value(std::move(a));
    });
    wf::app::CommandAnswer a = answer.get();
    // A writing stream outlives its command's answer: its events come until it has ended (by
    // its own limits: no byte for a minute ends it), bounded here all the same.
    wf::app::wait_for_ai_streams(std::chrono::minutes(30));
    // A notification shows from the Network lane; let it reach the server before the end.
    wf::app::wait_for_notifications(std::chrono::seconds(10));
    // Nothing may still run (or emit) once the answer is printed and the process ends.
    wf::core::runtime::shutdown();
    wf::log::flush();
    if (a.ok) {
        std::fprintf(stdout, "%s\n", a.body.c_str());
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "%s\n", a.body.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    wf::core::runtime::limit_allocator_arenas();
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stderr;  // standard output is for results only
    // libsecret and GIO log through GLib: into our sink and filter, never onto standard output.
    options.install_extra_log_routes = wf::platform::route_glib_log_into_sink;
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "wrenfold-cli: %s\n", started.error().c_str());
        return 1;
    }
    wf::platform::install_desktop_services();
    // Every path given on this command line is the user's own choice.
    wf::app::trust_all_paths();
    wf::platform::install_libsecret_store();  // secrets live in the Secret Service
    // Saving start_on_login from here switches the login entry too; it starts the desktop
    // program installed beside this one.
    wf::app::app_state().set_autostart(std::make_shared<wf::platform::shell::XdgAutostart>(
        wf::platform::shell::autostart_entry_path(),
        wf::platform::shell::current_executable().parent_path() / "wrenfold"));
    int status = 0;
    std::string_view cmd = argc > 1 ? argv[1] : "--help";
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
    } else if (cmd == "invoke" && (argc == 3 || argc == 4)) {
        status = invoke(argv[2], argc == 4 ? std::string_view(argv[3]) : std::string_view("{}"));
    } else if (cmd == "invoke") {
        std::fprintf(stderr,
                     "wrenfold-cli: invoke takes a command name and at most one JSON "
                     "argument\n\n%s",
                     kUsage);
        status = 2;
    } else {
        std::fprintf(stderr, "wrenfold-cli: unknown command `%s`\n\n%s", argv[1], kUsage);
        status = 2;
    }
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return status;
}
