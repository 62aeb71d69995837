// The main window's size, position and maximized state, kept between runs (nothing else: not
// visibility, decorations or full screen).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_io.h"
#include "util/result.h"

namespace wf::platform::shell {

struct WindowPosition {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<WindowPosition> position;
    bool maximized = false;
    bool operator==(const WindowState&) const = default;
};

// "width=1200\nheight=800\nx=10\ny=20\nmaximized=false\n"; x and y only with a position.
std::string format_window_state(const WindowState& state);
// None for text that does not hold a usable size; unknown lines are passed over.
std::optional<WindowState> parse_window_state(std::string_view text);
// Sizes below the minimum grow to it.
WindowState clamp_window_state(WindowState state, int min_width, int min_height);

// data_dir + "window-<label>.state"
std::filesystem::path window_state_file(const std::filesystem::path& data_dir,
                                        std::string_view label);
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Writes a temporary file, syncs it and renames it over the old one.
Result<void, FileError> save_window_state(const std::filesystem::path& file,
                                          const WindowState& state);

}  // namespace wf::platform::shell
