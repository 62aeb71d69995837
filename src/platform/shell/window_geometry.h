// The main window's geometry: its frame and size limits, the size and place it had when it last
// closed (kept in the data folder through window_state.h), and what it has while it is shown.
#pragma once

#include <filesystem>

#include "platform/shell/window_state.h"

namespace wf::platform::shell {

// The size and place the main window opens with: the saved ones, brought within the window's
// limits, else the default size, placed by the window manager.
WindowState restored_window_geometry(const std::filesystem::path& data_dir);

}  // namespace wf::platform::shell
