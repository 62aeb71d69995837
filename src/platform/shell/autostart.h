// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/wrenfold.desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/program/setup.h"

namespace wf::platform::shell {

// $XDG_CONFIG_HOME (when absolute) or ~/.config, joined with "autostart/wrenfold.desktop";
// none when no home can be found.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line: quoted, with the reserved characters escaped, and "%" doubled.
std::string desktop_exec_argument(std::string_view arg);
// The entry that starts `executable` with no arguments.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether an entry's text starts the program: its [Desktop Entry] group neither hides it
// (Hidden=true) nor switches it off (X-GNOME-Autostart-enabled=false), as desktops and users do.
bool autostart_entry_enabled(std::string_view text);

class XdgAutostart : public app::Autostart {
  public:
    XdgAutostart(std::optional<std::filesystem::path> entry, std::filesystem::path executable);

    // Enabled when the entry exists and autostart_entry_enabled says so.
    Result<bool, app::ShellError> is_enabled() override;
    Result<void, app::ShellError> enable() override;
    Result<void, app::ShellError> disable() override;

  private:
    std::optional<std::filesystem::path> entry_;
    std::filesystem::path executable_;
};

// The running program's own path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace wf::platform::shell
