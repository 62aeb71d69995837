#include "app/program/startup.h"

#include <cstdio>
#include <system_error>

#include "app/program/settings_source.h"
#include "core/paths.h"
#include "util/log.h"
#include "util/repeated_event_filter.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::app {

Result<StartupContext, log::LogError> run_startup_steps(const StartupOptions& options) {
    // Before the first file is written: the store, its journals and the logs are the user's alone.
    const std::vector<std::string> still_shared = core::keep_data_private();
    log::Filter filter = log::Filter::from_env(log::kFilterEnvVar);
    std::filesystem::path log_dir = core::log_dir_path();

    log::SinkOptions sink;
    sink.filter = std::move(filter);
    sink.log_dir = log_dir;
    sink.file_prefix = std::string(kLogFilePrefix);
    sink.console = options.console == ConsoleStream::Stdout ? stdout : stderr;
    sink.console_color = log::color_wanted_from_env();
    sink.writer_on_demand = options.log_writer_on_demand;
    WF_TRY_VOID(log::install(std::move(sink)));
    log::install_repeated_event_filter();
    if (options.install_extra_log_routes) options.install_extra_log_routes();

    log::info(kLogTarget, fmt("Wrenfold starting — log dir: {}", log_dir.string()));
    for (const std::string& why : still_shared)
        log::warn(kLogTarget, "Could not make private: " + why);

    std::filesystem::path data_dir = core::data_dir_path();
    std::uint32_t retention = startup_log_retention_days(data_dir);
    if (retention != 0) prune_rolled_logs(log_dir, retention, utc_date_of(Instant::now()));

    retention = startup_log_retention_days(data_dir);
    prune_image_cache(data_dir / "image_cache", retention, std::chrono::system_clock::now());

    return StartupContext{data_dir, log_dir};
}

std::size_t prune_rolled_logs(const std::filesystem::path& log_dir, std::uint32_t days,
                              const CivilDate& today_utc) {
    if (days == 0) return 0;
    // File names carry the UTC date the file was begun on, so the cutoff is a UTC date too.
    const std::int64_t today = days_from_civil(today_utc);
    const std::int64_t cutoff = today - static_cast<std::int64_t>(days);
    const std::string prefix = std::string(kLogFilePrefix) + ".";

    std::error_code ec;
    std::filesystem::directory_iterator it(log_dir, ec);
    if (ec) return 0;
    std::size_t deleted = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = repair_utf8(it->path().filename().string());
        if (!starts_with(name, prefix)) continue;
        auto date = parse_date(std::string_view(name).substr(prefix.size()));
        if (!date) continue;
        std::int64_t day = days_from_civil(*date);
        if (day >= today) continue;  // the writer's current file (or one from the future)
        if (day < cutoff) {
            std::error_code rm;
            std::filesystem::file_status st = it->symlink_status(rm);
            if (rm || st.type() == std::filesystem::file_type::directory) continue;
            if (std::filesystem::remove(it->path(), rm) && !rm) ++deleted;
        }
    }
    if (deleted != 0) {
        log::info(kLogTarget,
                  fmt("Log rotation: deleted {} file(s) older than {} days", deleted, days));
    }
    return deleted;
}

std::size_t prune_image_cache(const std::filesystem::path& dir, std::uint32_t days,
                              std::chrono::system_clock::time_point now) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return 0;
    using namespace std::chrono;
    using file_clock = std::filesystem::file_time_type::clock;
    // A retention that reaches back before 1900 is beyond what file times can hold here:
    // it deletes nothing.
    const std::int64_t now_secs = duration_cast<seconds>(now.time_since_epoch()).count();
    const std::int64_t age_secs = static_cast<std::int64_t>(days) * 86400;
    constexpr std::int64_t kYear1900 = -2208988800;
    if (now_secs - age_secs < kYear1900) return 0;
    const auto cutoff = time_point_cast<nanoseconds>(now) - nanoseconds(seconds(age_secs));

    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::size_t deleted = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code mt;
        auto modified = std::filesystem::last_write_time(it->path(), mt);
        if (mt) continue;
        if (time_point_cast<nanoseconds>(file_clock::to_sys(modified)) < cutoff) {
            std::error_code rm;
            if (it->is_directory(rm)) continue;  // deleting a folder "as a file" fails
            if (std::filesystem::remove(it->path(), rm) && !rm) ++deleted;
        }
    }
    if (deleted != 0) log::info(kLogTarget, fmt("Image cache: pruned {} stale file(s)", deleted));
    return deleted;
}

}  // namespace wf::app
