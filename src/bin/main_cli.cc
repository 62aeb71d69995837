// wrenfold-cli: runs the back end without a window.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ai_commands.h"
#include "app/dispatch.h"
#include "app/notification_commands.h"
#include "app/picked_paths.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/program/startup.h"
#include "app/queue_carrying.h"
#include "app/send_environment.h"
#include "app/stream_events.h"
#include "core/database_check.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "platform/desktop_services.h"
#include "platform/glib_log.h"
#include "platform/secrets/libsecret_store.h"
#include "platform/shell/autostart.h"
#include "util/file_io.h"
#include "util/log.h"

namespace {

constexpr const char* kUsage =
    "Usage: wrenfold-cli [--help]\n"
    "       wrenfold-cli invoke [--carry-seconds N] COMMAND [JSON]\n"
    "       wrenfold-cli invoke [--carry-seconds N] COMMAND - | @FILE\n"
    "\n"
    "Runs Wrenfold's back end without a window, against the same data directory as the\n"
    "desktop program ($XDG_DATA_HOME/wrenfold, else ~/.local/share/wrenfold).\n"
    "\n"
    "  invoke    runs one command through the same dispatcher the window uses; JSON is the\n"
    "            object of its camelCase arguments (default {}), given on the command line,\n"
    "            or read whole from standard input (-) or from a file (@FILE). Arguments that\n"
    "            hold a secret (add_account, update_password, test_connection,\n"
    "            ai_save_api_key, smsapi_save_api_key) belong in - or @FILE, since every\n"
    "            user of the computer can read a command line; so do arguments of more than\n"
    "            128 KiB, which a command line cannot hold. Prints the result JSON on\n"
    "            standard output, or the rejection text on standard error with exit status 1.\n"
    "            A command that could not do all it was asked (a sync that could not bring\n"
    "            every account or folder up to date) prints its result, which says what was\n"
    "            not done, and ends with exit status 3.\n"
    "            Events sent meanwhile go to standard error as `event NAME PAYLOAD`.\n"
    "            A send held for undo (send_email_with_delay) goes out before the program\n"
    "            ends. Changes for the server that the command queued (flags, moves,\n"
    "            deletes, archiving, emptying a folder, the Sent copy of a send) are carried\n"
    "            to it before the end; trigger_sync and trigger_sync_account first carry the\n"
    "            queues of the accounts they sync. What is still queued when the time runs\n"
    "            out is counted on standard error and stays queued for the window, or for a\n"
    "            later command that changes the same account.\n"
    "  --carry-seconds N\n"
    "            at most N seconds for carrying queued changes to the server (default 60;\n"
    "            0 leaves them queued)\n"
    "  --help    show this text\n";

constexpr long kDefaultCarrySeconds = 60;
// The exit status of a command that answered but could not do everything.
constexpr int kIncompleteStatus = 3;
constexpr long kMostCarrySeconds = 86'400;
constexpr std::string_view kCarryFlag = "--carry-seconds";

// "N" as whole seconds within the flag's range.
std::optional<long> carry_seconds(std::string_view text) {
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < 0 || n > kMostCarrySeconds)
        return std::nullopt;
    return n;
}

void report_still_queued(std::size_t left, long carry_limit) {
    if (left == 0) return;
    const char* what = left == 1 ? "server operation" : "server operations";
    if (carry_limit == 0)
        std::fprintf(stderr, "wrenfold-cli: %zu %s left queued (%s 0)\n", left, what,
                     kCarryFlag.data());
    else
        std::fprintf(stderr, "wrenfold-cli: %zu %s still queued after %ld s; they stay queued\n",
                     left, what, carry_limit);
}

// The arguments as given: the JSON itself, "-" for standard input, "@FILE" for a file's text.
// None, with the reason written to standard error, when they cannot be read.
std::optional<std::string> read_arguments(std::string_view given) {
    if (given == "-") {
        std::string text;
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "wrenfold-cli: cannot read the arguments from standard input\n");
            return std::nullopt;
        }
        return text;
    }
    if (given.starts_with("@")) {
        const std::string path(given.substr(1));
        auto text = wf::read_whole_file(path);
        if (!text) {
            std::fprintf(stderr, "wrenfold-cli: cannot read the arguments from %s: %s\n",
                         path.c_str(), text.error().text.c_str());
            return std::nullopt;
        }
        return std::move(text).value();
    }
    return std::string(given);
}

int invoke(std::string_view command, std::string_view args_json, long carry_limit) {
    // Events go to standard error; the send queue holds its share.
    auto sink = std::make_shared<wf::app::StreamEventSink>(stderr);
    wf::app::StreamEventSink& events = *sink;
    // What the window's setup step registers, for this one command.
    wf::app::install_send_queue(sink);
    const std::chrono::milliseconds carry_for = std::chrono::seconds(carry_limit);
    wf::app::app_state().set_queue_carry_limit(carry_for);
    const wf::core::queue::OpenQueueEntries queued_before = wf::app::open_queue_entries_now();
    std::promise<wf::app::CommandAnswer> answered;
    auto answer = answered.get_future();
    wf::app::invoke_handler(command, args_json, events, [&answered](wf::app::CommandAnswer a) {
        answered.set_value(std::move(a));
    });
    wf::app::CommandAnswer a = answer.get();
    // A writing stream outlives its command's answer: its events come until it has ended (by
    // its own limits: no byte for a minute ends it), bounded here all the same.
    wf::app::wait_for_ai_streams(std::chrono::minutes(30));
    // So does a send held for undo: it goes out when its delay ends (each step of a send has a
    // time limit of its own; this bound is only the last word).
    wf::app::wait_for_held_sends(std::chrono::minutes(10));
    // What the command queued for the server (the Sent copy of a send too) goes before the end.
    const std::size_t left = wf::app::carry_new_queue_entries(queued_before, carry_for, events);
    // A notification shows from the Network lane; let it reach the server before the end.
    wf::app::wait_for_notifications(std::chrono::seconds(10));
    // Nothing may still run (or emit) once the answer is printed and the process ends.
    wf::core::runtime::shutdown();
    wf::log::flush();
    report_still_queued(left, carry_limit);
    if (a.ok) {
        std::fprintf(stdout, "%s\n", a.body.c_str());
        std::fflush(stdout);
        if (a.incomplete) {
            std::fprintf(stderr, "wrenfold-cli: %.*s did not do everything it was asked\n",
                         static_cast<int>(command.size()), command.data());
            return kIncompleteStatus;
        }
        return 0;
    }
    std::fprintf(stderr, "%s\n", a.body.c_str());
    return 1;
}

// invoke's own arguments: [--carry-seconds N | --carry-seconds=N] COMMAND [JSON | - | @FILE].
int run_invoke(int argc, char** argv) {
    long carry_limit = kDefaultCarrySeconds;
    int next = 2;
    if (next < argc) {
        const std::string_view flag = argv[next];
        std::optional<std::string_view> value;
        if (flag == kCarryFlag && next + 1 < argc) {
            value = argv[next + 1];
            next += 2;
        } else if (flag.starts_with(std::string(kCarryFlag) + "=")) {
            value = flag.substr(kCarryFlag.size() + 1);
            next += 1;
        } else if (flag == kCarryFlag) {
            value = "";
            next += 1;
        }
        if (value) {
            const auto seconds = carry_seconds(*value);
            if (!seconds) {
                std::fprintf(stderr,
                             "wrenfold-cli: %s takes a whole number of seconds from 0 to %ld\n\n%s",
                             kCarryFlag.data(), kMostCarrySeconds, kUsage);
                return 2;
            }
            carry_limit = *seconds;
        }
    }
    const int left = argc - next;
    if (left != 1 && left != 2) {
        std::fprintf(stderr,
                     "wrenfold-cli: invoke takes a command name and at most one JSON "
                     "argument\n\n%s",
                     kUsage);
        return 2;
    }
    const auto args = read_arguments(left == 2 ? std::string_view(argv[next + 1]) : "{}");
    if (!args) return 2;
    return invoke(argv[next], *args, carry_limit);
}

}  // namespace

int main(int argc, char** argv) {
    wf::core::runtime::limit_allocator_arenas();
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stderr;  // standard output is for results only
    // libsecret and GIO log through GLib: into our sink and filter, never onto standard output,
    // from the moment a command brings GLib in.
    options.install_extra_log_routes = wf::platform::route_glib_log_into_sink_once_loaded;
    // One command's few lines reach the file in one write at its end; a command that logs on
    // for longer gets the writer thread once its lines wait.
    options.log_writer_on_demand = true;
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "wrenfold-cli: %s\n", started.error().text.c_str());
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
    } else if (cmd == "invoke") {
        // A damaged or emptied database stays as it was found: the commands that need it say so.
        if (auto problem = wf::core::check_database_at_start(
                wf::core::app_database_path(), wf::app::load_settings_json(started->data_dir)))
            std::fprintf(stderr,
                         "wrenfold-cli: %s is %s and is left untouched; to start afresh, rename it "
                         "(and its -wal and -shm files) and run again\n",
                         problem->path.c_str(),
                         problem->kind == wf::core::DatabaseProblem::Kind::Damaged
                             ? "damaged"
                             : "empty, though the settings show it held data");
        status = run_invoke(argc, argv);
    } else {
        std::fprintf(stderr, "wrenfold-cli: unknown command `%s`\n\n%s", argv[1], kUsage);
        status = 2;
    }
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return status;
}
