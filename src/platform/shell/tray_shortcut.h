// The tray icon with its menu, and the system-wide shortcut that shows and hides the window.
#pragma once

#include <filesystem>
#include <string>

namespace wf::platform::shell {

// A directory of our own for files other programs must read (the tray icon): mode 0700,
// under $XDG_RUNTIME_DIR or /tmp. Empty when it cannot be made.
std::filesystem::path make_private_dir();
// Writes a new file (never one already there, never through a link), readable by its owner only.
bool write_new_file(const std::filesystem::path& path, const std::string& data);

}  // namespace wf::platform::shell
