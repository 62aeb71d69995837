/*
 * Switches start at login on and off by writing or deleting one desktop entry file, and reads the
 * state back from that file, so changes made by the desktop or the user count too. The free
 * functions find the path, build the text and parse it; XdgAutostart joins them with the file
 * operations. Without a path each of its operations returns an Unavailable error. No state is
 * cached between calls.
 */
#include "platform/shell/autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "util/strings.h"

namespace wf::platform::shell {

std::optional<std::filesystem::path> autostart_entry_path() {
    std::filesystem::path config;
    // A relative or empty value is skipped, not an error: with XDG_CONFIG_HOME=conf and
    // HOME=/home/u the result is /home/u/.config/autostart/wrenfold.desktop. The password database
    // is asked only when HOME is no use either.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        config = std::filesystem::path(home) / ".config";
    } else if (struct passwd* pw = ::getpwuid(::getuid());
               pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        config = std::filesystem::path(pw->pw_dir) / ".config";
    } else {
        return std::nullopt;
    }
    return config / "autostart" / "wrenfold.desktop";
}

std::string desktop_exec_argument(std::string_view arg) {
    // Inside double quotes, ", `, $ and \ take a backslash; the value's own string escaping
    // then doubles each backslash again. "%" starts a field code and is written "%%".
    std::string quoted = "\"";
    for (char c : arg) {
        // The literal below is two backslashes in the file: /opt/a$b is written as "/opt/a\\$b".
        // Reading the value as a string leaves \$, and reading the quoted argument leaves $.
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            // One backslash becomes four, halved once by each of the two readings.
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n') {
            // A raw line break would end the Exec line and start a new one in the entry.
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wrenfold\n"
           "Comment=Start Wrenfold when you log in\n"
           "Exec=" +
           desktop_exec_argument(executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Goes through the text line by line and stops at the first key that switches the entry off. With
// neither key present the answer is true, even for an empty text.
bool autostart_entry_enabled(std::string_view text) {
    bool in_entry_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line break leaves text empty, which ends the loop after that line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Any other group header turns matching off, so a Hidden=true under an action's group
            // is ignored.
            in_entry_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry_group) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        // Spaces around "=" are dropped, so "Hidden = true" counts. A commented line gives the key
        // "# Hidden", which matches nothing.
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

namespace {

app::ShellError no_home_for_entry() {
    return {app::ShellError::Kind::Unavailable, "no home folder for the autostart entry"};
}

app::ShellError entry_io_error(std::string text) {
    return {app::ShellError::Kind::Io, std::move(text)};
}

}  // namespace

XdgAutostart::XdgAutostart(std::optional<std::filesystem::path> entry,
                           std::filesystem::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

Result<bool, app::ShellError> XdgAutostart::is_enabled() {
    if (!entry_) return Err(no_home_for_entry());
    std::ifstream in(*entry_, std::ios::binary);
    // An entry that cannot be opened, usually because it does not exist, means disabled and is not
    // reported as an error.
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return autostart_entry_enabled(text);
}

// Writes a temporary file beside the entry and renames it into place, so a reader finds the old
// entry or the complete new one, never half of it. An existing entry is replaced, including one
// that was switched off.
Result<void, app::ShellError> XdgAutostart::enable() {
    if (!entry_) return Err(no_home_for_entry());
    std::error_code ec;
    std::filesystem::create_directories(entry_->parent_path(), ec);
    if (ec)
        return Err(entry_io_error(
            fmt("cannot create {}: {}", entry_->parent_path().string(), ec.message())));
    const std::string text = autostart_entry_text(executable_);
    // Kept in the same folder because rename() works only within one file system.
    const std::filesystem::path tmp = entry_->string() + ".tmp";
    // O_TRUNC reuses a leftover temporary file; O_NOFOLLOW makes the open fail if that name is a
    // symbolic link, instead of writing to its target.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Err(entry_io_error(fmt("cannot write {}: {}", tmp.string(), std::strerror(errno))));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The call stands before "&& ok" so that fsync and close run even after a failed write;
    // otherwise the descriptor would stay open. Syncing before the rename puts the contents on
    // disk before the name points to them.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), entry_->c_str()) != 0) {
        // Copied before unlink(), which may change errno.
        std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return Err(entry_io_error(fmt("cannot write {}: {}", entry_->string(), why)));
    }
    return {};
}

Result<void, app::ShellError> XdgAutostart::disable() {
    if (!entry_) return Err(no_home_for_entry());
    // A missing entry counts as success, so disabling twice is harmless.
    if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
        return Err(
            entry_io_error(fmt("cannot remove {}: {}", entry_->string(), std::strerror(errno))));
    }
    return {};
}

std::filesystem::path current_executable() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare name is used, which an Exec line looks up in PATH.
    return ec ? std::filesystem::path("wrenfold") : p;
}

}  // namespace wf::platform::shell
