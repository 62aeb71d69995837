#include "app/program/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::app {
namespace {

namespace fs = std::filesystem;

// Guards every read-modify-write of the settings file in this process.
std::mutex g_settings_file_mutex;

constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;
constexpr std::string_view kTempPrefix = "settings.json.tmp-";

std::string os_error(int err) {
    return std::strerror(err);
}

enum class FileState { Missing, Unusable, Usable };

struct SettingsFile {
    FileState state = FileState::Missing;
    std::string bytes;  // what was read (Unusable and Usable)
    bool bytes_complete = false;
    std::string reason;  // why it cannot be used
    AppSettings settings;
};

SettingsFile read_settings_file(const fs::path& path) {
    SettingsFile f;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return f;
        f.state = FileState::Unusable;
        f.reason = "cannot open it: " + os_error(errno);
        return f;
    }
    f.state = FileState::Unusable;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            f.reason = "cannot read it: " + os_error(errno);
            ::close(fd);
            return f;
        }
        if (n == 0) break;
        f.bytes.append(buf, static_cast<std::size_t>(n));
        if (f.bytes.size() > kMaxSettingsFileBytes) {
            f.reason = "it is larger than 16 MiB";
            ::close(fd);
            return f;
        }
    }
    ::close(fd);
    f.bytes_complete = true;
    if (!is_valid_utf8(f.bytes)) {
        f.reason = "it is not UTF-8 text";
        return f;
    }
    auto parsed = deserialize_app_settings_json(f.bytes);
    if (!parsed) {
        f.reason = parsed.error().display();
        return f;
    }
    f.state = FileState::Usable;
    f.settings = std::move(parsed).value();
    return f;
}

Result<void, AppError> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{AppError::message(os_error(errno))};
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Temp file in the same directory, flushed, renamed over `target`, directory flushed.
Result<void, AppError> replace_file(const fs::path& dir, const fs::path& target,
                                    std::string_view content) {
    std::string tmpl = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Err{AppError::message(os_error(errno))};
    auto fail = [&](AppError why) -> Result<void, AppError> {
        ::unlink(tmpl.c_str());
        return Err{std::move(why)};
    };
    if (auto w = write_all(fd, content); !w) {
        ::close(fd);
        return fail(w.error());
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(AppError::message(os_error(err)));
    }
    if (::close(fd) != 0) return fail(AppError::message(os_error(errno)));
    if (::rename(tmpl.c_str(), target.c_str()) != 0)
        return fail(AppError::message(os_error(errno)));
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Temporary files left by a process that was killed mid-save; an hour is far longer than any
// save takes, so another process's save in flight is never touched.
void remove_stale_temp_files(const fs::path& dir) {
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!starts_with(name, kTempPrefix)) continue;
        std::error_code mt;
        auto modified = fs::last_write_time(it->path(), mt);
        if (!mt && modified < cutoff) fs::remove(it->path(), mt);
    }
}

Result<void, AppError> save_locked(const fs::path& data_dir, const AppSettings& settings) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return Err{AppError::message("Failed to create data dir: " + ec.message())};
    const std::string text = serialize_app_settings(settings, json::Writer::Style::Pretty);
    const fs::path path = data_dir / kSettingsFileName;

    remove_stale_temp_files(data_dir);
    // Never replace a file we cannot read without keeping what it held.
    SettingsFile current = read_settings_file(path);
    if (current.state == FileState::Unusable) {
        if (!current.bytes_complete) {
            return Err{AppError::message(
                fmt("Failed to write settings: the unusable {} could not be kept as {}: {}",
                    kSettingsFileName, kSettingsBackupName, current.reason))};
        }
        if (auto kept = replace_file(data_dir, data_dir / kSettingsBackupName, current.bytes);
            !kept) {
            return Err{AppError::message(
                fmt("Failed to write settings: the unusable {} could not be kept as {}: {}",
                    kSettingsFileName, kSettingsBackupName, kept.error().text()))};
        }
        log::warn(kSettingsLogTarget,
                  fmt("Kept the unusable settings file as {} before replacing it",
                      (data_dir / kSettingsBackupName).string()));
    }
    if (auto w = replace_file(data_dir, path, text); !w) {
        return Err{AppError::message("Failed to write settings: " + w.error().text())};
    }
    return {};
}

AppSettings load_locked_or_not(const fs::path& data_dir) {
    const fs::path path = data_dir / kSettingsFileName;
    SettingsFile f = read_settings_file(path);
    switch (f.state) {
        case FileState::Missing:
            return AppSettings{};
        case FileState::Usable:
            return std::move(f.settings);
        case FileState::Unusable:
            break;
    }
    log::warn(kSettingsLogTarget, fmt("Settings file {} cannot be used ({}); using the defaults",
                                      path.string(), f.reason));
    return AppSettings{};
}

}  // namespace

AppSettings load_settings_json(const fs::path& data_dir) {
    return load_locked_or_not(data_dir);
}

Result<void, AppError> save_settings_json(const fs::path& data_dir, const AppSettings& settings) {
    std::lock_guard lock(g_settings_file_mutex);
    return save_locked(data_dir, settings);
}

Result<AppSettings, AppError> update_settings_json(
    const fs::path& data_dir, const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(g_settings_file_mutex);
    AppSettings s = load_locked_or_not(data_dir);
    change(s);
    WF_TRY_VOID(save_locked(data_dir, s));
    return s;
}

}  // namespace wf::app
