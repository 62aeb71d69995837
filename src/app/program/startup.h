// Start-up steps shared by the desktop program and the command-line tool: logging, the data
// directory, the settings, and pruning of old log files and cached images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/log.h"
#include "util/result.h"
#include "util/time.h"

namespace wf::app {

inline constexpr std::string_view kLogTarget = "wrenfold_app";
inline constexpr std::string_view kLogFilePrefix = "wrenfold.log";

enum class ConsoleStream { Stdout, Stderr };

struct StartupOptions {
    // The desktop program logs to standard output; the CLI keeps standard output for results.
    ConsoleStream console = ConsoleStream::Stdout;
    // Installs routes from other logging systems (GLib) into our sink; may be empty.
    std::function<void()> install_extra_log_routes;
    // The log writer thread starts once lines wait for it (log::SinkOptions::writer_on_demand).
    bool log_writer_on_demand = false;
};

struct StartupContext {
    std::filesystem::path data_dir;
    std::filesystem::path log_dir;
};

// Steps 1 to 9 of the start: filter, log directory, writer, sink, the first line, settings,
// pruning. An error (the log's, which nothing can be written to) means the process must end with
// a failure status.
Result<StartupContext, log::LogError> run_startup_steps(const StartupOptions& options);

// Deletes "wrenfold.log.YYYY-MM-DD" files dated before today_utc minus days (days >= 1).
// The file named today's date is never touched: the writer may be appending to it.
// Returns the number of files deleted and logs it when not 0.
std::size_t prune_rolled_logs(const std::filesystem::path& log_dir, std::uint32_t days,
                              const CivilDate& today_utc);

// Deletes the entries of image_cache last modified more than days before now (with 0: every
// entry older than now). Returns the number deleted and logs it when not 0.
std::size_t prune_image_cache(const std::filesystem::path& image_cache_dir, std::uint32_t days,
                              std::chrono::system_clock::time_point now);

}  // namespace wf::app
