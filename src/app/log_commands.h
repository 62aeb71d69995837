// The log viewer's commands over the daily files in the log directory: list them, read one page
// of parsed and filtered lines, delete old ones, show the folder. They only read and delete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "model/command_results.h"
#include "util/result.h"
#include "util/time.h"

namespace wf::app {

inline constexpr std::string_view kCommandsLogTarget = "wrenfold_app::commands";

struct LogQuery {
    std::optional<std::string> filename;  // none: the newest file
    std::uint64_t offset = 0;             // in parsed, matching lines
    std::uint64_t limit = 0;
    std::optional<std::vector<std::string>> level_filter;  // an empty list lets nothing through
    std::optional<std::string> search;                     // case-insensitive substring
};

// The names in the log directory that begin with "wrenfold.log", newest first (byte order,
// reversed). Files and directories alike.
Result<std::vector<std::string>, AppError> list_log_files(const std::filesystem::path& log_dir);

// Whether `name` is a bare name that list_log_files could list: one path component beginning
// with "wrenfold.log" (so "../settings.json" and "/etc/passwd" are refused).
bool is_log_file_name(std::string_view name);

Result<LogPage, AppError> read_log_lines(const std::filesystem::path& log_dir,
                                         const LogQuery& query);

// `upper_levels` already upper-cased, `lower_search` already lower-cased.
std::optional<LogLine> parse_log_line(std::string_view line,
                                      const std::optional<std::vector<std::string>>& upper_levels,
                                      const std::optional<std::string>& lower_search);

// Deletes "wrenfold.log.YYYY-MM-DD" files dated before today_local minus `days`, except the file
// the writer may be appending to (dated today_utc or later). Logs and returns the count.
Result<std::uint32_t, AppError> delete_old_logs(const std::filesystem::path& log_dir,
                                                std::uint32_t days, const CivilDate& today_local,
                                                const CivilDate& today_utc);

}  // namespace wf::app
