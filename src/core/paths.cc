#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace wf::core {
namespace {

std::filesystem::path base_folder() {
    auto folder = local_data_folder();
    return folder ? *folder : std::filesystem::path(".");
}

// Creating an existing directory is no failure; any other failure shows up where the path
// is used, so it is ignored here. The directory is nearly always there already: one call finds
// that out, and only a missing parent costs more.
void ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno != ENOENT || !dir.has_parent_path()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
}

}  // namespace

std::optional<std::filesystem::path> local_data_folder() {
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    std::string home_dir;
    if (home && home[0] == '/') {
        home_dir = home;
    } else if (struct passwd* pw = ::getpwuid(::getuid());
               pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home_dir = pw->pw_dir;
    } else {
        return std::nullopt;
    }
    return std::filesystem::path(home_dir) / ".local" / "share";
}

std::filesystem::path data_dir_path() {
    auto dir = base_folder() / "wrenfold";
    ensure_private_dir(dir);
    return dir;
}

std::filesystem::path log_dir_path() {
    auto dir = data_dir_path() / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path app_database_path() {
    return data_dir_path() / "wrenfold.db";
}

std::filesystem::path search_index_dir() {
    return base_folder() / "wrenfold" / "search_index";
}

namespace {

// Takes group and other access away from one of our own files or folders; a missing one is no
// failure. The failure's text otherwise.
std::optional<std::string> withdraw_others_access(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT
                   ? std::nullopt
                   : std::optional<std::string>(path.string() + ": " + std::strerror(errno));
    if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return std::nullopt;
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0)
        return path.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> keep_data_private() {
    ::umask(077);
    const std::filesystem::path dir = data_dir_path();
    std::vector<std::string> failed;
    for (const std::filesystem::path& p :
         {dir, dir / "wrenfold.db", dir / "wrenfold.db-wal", dir / "wrenfold.db-shm", dir / "logs"})
        if (auto why = withdraw_others_access(p)) failed.push_back(std::move(*why));
    return failed;
}

}  // namespace wf::core
