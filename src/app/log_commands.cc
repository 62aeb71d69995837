#include "app/log_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/commands.h"
#include "app/program/startup.h"
#include "core/desktop_services.h"
#include "core/paths.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace fs = std::filesystem;

namespace {

// The directory's entry names as text (lossy), skipping entries that cannot be read.
Result<std::vector<std::string>, AppError> entry_names(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err{AppError::message(os_error_text(ec))};
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(repair_utf8(it->path().filename().string()));
    }
    return names;
}

}  // namespace

Result<std::vector<std::string>, AppError> list_log_files(const fs::path& log_dir) {
    WF_TRY(std::vector<std::string> names, entry_names(log_dir));
    std::erase_if(names, [](const std::string& n) { return !starts_with(n, kLogFilePrefix); });
    std::sort(names.begin(), names.end());  // byte order of the UTF-8 text
    std::reverse(names.begin(), names.end());
    return names;
}

bool is_log_file_name(std::string_view name) {
    if (!starts_with(name, kLogFilePrefix)) return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<LogLine> parse_log_line(std::string_view raw,
                                      const std::optional<std::vector<std::string>>& upper_levels,
                                      const std::optional<std::string>& lower_search) {
    std::string_view line = trim_unicode_whitespace(raw);
    if (line.empty()) return std::nullopt;
    const std::size_t z = line.find('Z');
    if (z == std::string_view::npos) return std::nullopt;
    LogLine out;
    out.timestamp = std::string(line.substr(0, z + 1));
    std::string_view rest = trim_start_unicode_whitespace(line.substr(z + 1));
    const std::size_t level_end = std::min(find_unicode_whitespace(rest), rest.size());
    out.level = std::string(rest.substr(0, level_end));
    std::string_view remainder = trim_start_unicode_whitespace(rest.substr(level_end));
    if (auto colon = remainder.find(": "); colon != std::string_view::npos) {
        out.target = std::string(remainder.substr(0, colon));
        out.message = std::string(remainder.substr(colon + 2));
    } else {
        out.target = std::string(remainder);
    }
    if (upper_levels) {
        const std::string level = to_upper_unicode(out.level);
        if (std::find(upper_levels->begin(), upper_levels->end(), level) == upper_levels->end())
            return std::nullopt;
    }
    if (lower_search) {
        // No colon after the target: a search that spans it matches nothing.
        std::string searched = to_lower_unicode(out.timestamp + " " + out.level + " " + out.target +
                                                " " + out.message);
        if (searched.find(*lower_search) == std::string::npos) return std::nullopt;
    }
    return out;
}

Result<LogPage, AppError> read_log_lines(const fs::path& log_dir, const LogQuery& query) {
    std::string name;
    if (query.filename) {
        name = *query.filename;
        if (!is_log_file_name(name))
            return Err{AppError::message(fmt("Not a log file name: {}", name))};
    } else {
        WF_TRY(std::vector<std::string> names, list_log_files(log_dir));
        if (names.empty()) return Err{AppError::message("No log files found")};
        name = names.front();
    }
    auto text = read_whole_text_file(log_dir / name);
    if (!text) return Err{AppError::message(fmt("Failed to read {}: {}", name, text.error().text))};

    std::optional<std::vector<std::string>> levels;
    if (query.level_filter) {
        levels.emplace();
        for (const auto& l : *query.level_filter) levels->push_back(to_upper_unicode(l));
    }
    std::optional<std::string> search;
    if (query.search) search = to_lower_unicode(*query.search);

    LogPage page;
    page.filename = name;
    std::vector<LogLine> kept;
    std::string_view all = *text;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        std::string_view line =
            nl == std::string_view::npos ? all.substr(pos) : all.substr(pos, nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++page.total_lines;
        if (auto parsed = parse_log_line(line, levels, search)) kept.push_back(std::move(*parsed));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }

    const std::uint64_t n = kept.size();
    const std::uint64_t start = std::min(query.offset, n);
    const std::uint64_t count = std::min(query.limit, n - start);
    page.lines.assign(
        std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(start)),
        std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(start + count)));
    page.has_more = query.limit < n - start;  // start + limit < n, without overflow
    return page;
}

Result<std::uint32_t, AppError> delete_old_logs(const fs::path& log_dir, std::uint32_t days,
                                                const CivilDate& today_local,
                                                const CivilDate& today_utc) {
    WF_TRY(std::vector<std::string> names, entry_names(log_dir));
    const std::int64_t cutoff = days_from_civil(today_local) - static_cast<std::int64_t>(days);
    // The writer appends to the file named after the current UTC date, which can lie before
    // the local date: that file stays whatever the cut-off.
    const std::int64_t writing = days_from_civil(today_utc);
    const std::string prefix = std::string(kLogFilePrefix) + ".";
    std::uint32_t deleted = 0;
    for (const std::string& name : names) {
        if (!starts_with(name, prefix)) continue;
        auto date = parse_date(std::string_view(name).substr(prefix.size()));
        if (!date) continue;
        const std::int64_t day = days_from_civil(*date);
        if (day >= cutoff || day >= writing) continue;
        // unlink, not remove: a directory named like a log file is not deleted.
        if (::unlink((log_dir / name).c_str()) == 0) ++deleted;
    }
    log::info(kCommandsLogTarget, fmt("Deleted {} log files older than {} days", deleted, days));
    return deleted;
}

namespace {

Result<std::vector<std::string>, AppError> list_log_files_command() {
    return list_log_files(core::log_dir_path());
}

Result<LogPage, AppError> read_log_lines_command(std::optional<std::string> filename,
                                                 std::uint64_t offset, std::uint64_t limit,
                                                 std::optional<std::vector<std::string>> levels,
                                                 std::optional<std::string> search) {
    LogQuery q{std::move(filename), offset, limit, std::move(levels), std::move(search)};
    return read_log_lines(core::log_dir_path(), q);
}

Result<std::uint32_t, AppError> delete_old_logs_command(std::uint32_t days) {
    const Instant now = Instant::now();
    return delete_old_logs(core::log_dir_path(), days, local_date_of(now), utc_date_of(now));
}

// Fails with a plain text, not logged by the dispatcher.
Result<void, core::DesktopError> open_log_folder_command() {
    auto o = core::opener();
    if (!o)
        return Err{core::DesktopError{core::DesktopError::Kind::Unavailable,
                                      "No desktop handler is available to show folders"}};
    return o->open_path(core::log_dir_path());
}

}  // namespace

void register_log_commands(CommandRegistry& r) {
    r.at_once("get_log_path", [] { return repair_utf8(core::log_dir_path().string()); });
    r.at_once("list_log_files", &list_log_files_command);
    r.at_once("read_log_lines", &read_log_lines_command,
              arg<std::optional<std::string>>("filename"), arg<std::uint64_t>("offset"),
              arg<std::uint64_t>("limit"),
              arg<std::optional<std::vector<std::string>>>("levelFilter"),
              arg<std::optional<std::string>>("search"));
    r.at_once("delete_old_logs", &delete_old_logs_command, arg<std::uint32_t>("olderThanDays"));
    r.at_once("open_log_folder", &open_log_folder_command);
}

}  // namespace wf::app
