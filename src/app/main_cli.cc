// wrenfold-cli: runs the back end without a window.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/startup.h"
#include "util/log.h"

namespace {

constexpr const char* kUsage =
    "Usage: wrenfold-cli [--help]\n"
    "\n"
    "Runs Wrenfold's back end without a window, against the same data directory as the\n"
    "desktop program ($XDG_DATA_HOME/wrenfold, else ~/.local/share/wrenfold).\n"
    "\n"
    "  --help    show this text\n";

}  // namespace

int main(int argc, char** argv) {
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stderr;  // standard output is for results only
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "wrenfold-cli: %s\n", started.error().c_str());
        return 1;
    }
    int status = 0;
    std::string_view cmd = argc > 1 ? argv[1] : "--help";
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
    } else {
        std::fprintf(stderr, "wrenfold-cli: unknown command `%s`\n\n%s", argv[1], kUsage);
        status = 2;
    }
    wf::log::shutdown();
    return status;
}
