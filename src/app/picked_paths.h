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

// Declared only: the shell records its choices here beside the window toolkit's headers.
class AppError;

// What a file command does with the path.
enum class PathUse { Read, Write };

// Records what a dialog returned. Relative paths are taken against the current directory. Any
// thread.
// An open dialog's file: it may be read, not overwritten.
void record_picked_file(const std::filesystem::path& path);
// A save dialog's file: it may be written (and read back).
void record_picked_save_target(const std::filesystem::path& path);
// A folder dialog's folder: the entries directly inside it may be read and written, nothing
// deeper (choosing the home folder must not open every file below it).
void record_picked_folder(const std::filesystem::path& path);
// Forgets every choice (tests).
void clear_picked_paths();

// Whether the path, made absolute with its symbolic links resolved, was recorded for this use:
// a recorded file, or an entry directly inside a recorded folder (recorded in the same form).
bool was_picked(const std::filesystem::path& path, PathUse use = PathUse::Read);

// For wrenfold-cli: every path comes from the user's own shell. Process-wide, for the run.
void trust_all_paths();
void set_trust_all_paths(bool trusted);  // tests
bool all_paths_trusted();

// The path to open for a file command, or the refusal text. From the web view it is the
// resolved form that was checked (open it, not the text given); wrenfold-cli gets the text as it
// is.
Result<std::filesystem::path, AppError> permitted_path(std::string_view path_text,
                                                       PathUse use = PathUse::Read);

}  // namespace wf::app
