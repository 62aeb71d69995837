// Which paths the file commands may touch. A call from the web view may name only a file the
// user chose in a native dialog during this run (or one inside a folder chosen that way); the
// shell's dialogs record every choice here. wrenfold-cli runs the user's own commands, so it
// trusts every path it is given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::app {

// Records what a dialog returned (an open or save dialog's file; a folder dialog's folder).
// Relative paths are taken against the current directory. Any thread.
void record_picked_file(const std::filesystem::path& path);
void record_picked_folder(const std::filesystem::path& path);
// Forgets every choice (tests).
void clear_picked_paths();

// Whether the path, made absolute with its symbolic links resolved, is a recorded file or lies
// inside a recorded folder (recorded in the same form).
bool was_picked(const std::filesystem::path& path);

// For wrenfold-cli: every path comes from the user's own shell. Process-wide, for the run.
void trust_all_paths();
void set_trust_all_paths(bool trusted);  // tests
bool all_paths_trusted();

// The path to open for a file command, or the refusal text. From the web view it is the
// resolved form that was checked (open it, not the text given); wrenfold-cli gets the text as it
// is.
Result<std::filesystem::path, std::string> permitted_path(std::string_view path_text);

}  // namespace wf::app
