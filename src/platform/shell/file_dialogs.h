// The native open and save dialogs the front end asks for ("plugin:dialog|open",
// "plugin:dialog|save"). Every path the user picks is recorded, so the file commands accept it
// from the web view for the rest of the run; nothing else reaches them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

typedef struct _GtkWindow GtkWindow;

namespace wf::platform::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "db", "sqlite"
};

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;
    bool directory = false;  // open only: choose a folder
    bool multiple = false;   // open only
    // save: the proposed file (its folder is opened, its name filled in); open: a folder to start
    // in.
    std::string default_path;
    std::vector<FileFilter> filters;
};

// Why a dialog call was refused; `text` is what the page shows.
struct FileDialogError {
    enum class Kind {
        UnknownDialog,  // a name other than "dialog|open" and "dialog|save"
        BadArguments,   // arguments that are no JSON object of the keys below, or that conflict
        UnusableName,   // a chosen name that is not valid UTF-8
    };
    Kind kind = Kind::BadArguments;
    std::string text;
};

// Reads the page's arguments for "dialog|open" or "dialog|save" (the name after "plugin:").
// Keys: title, directory, multiple, defaultPath, filters [{name, extensions}]; unknown keys are
// passed over.
Result<FileDialogRequest, FileDialogError> read_file_dialog_request(std::string_view name,
                                                                    std::string_view args_json);

// The answer for the page: null when nothing was chosen, the path, or a list of paths when
// several could be chosen. A name that is not valid UTF-8 cannot travel to the page and back
// unchanged, so such a choice is refused with a text that says why.
Result<std::string, FileDialogError> file_dialog_answer(
    const std::vector<std::filesystem::path>& chosen, bool multiple);

// Records the choices as picked (a folder dialog's folder as a folder).
void record_file_dialog_choice(const FileDialogRequest& request,
                               const std::vector<std::filesystem::path>& chosen);

// The folder a save dialog opens in: the one the proposed path names (an absolute path in an
// existing folder), else `downloads` (the user's XDG download folder) when it exists, else `home`.
std::filesystem::path save_dialog_folder(const FileDialogRequest& request,
                                         const std::filesystem::path& downloads,
                                         const std::filesystem::path& home);

// A name chosen in a save dialog that ends in the extension the dialog proposed (or one of its
// filters') twice, "export.vcf.vcf", with the second one taken off; none for any other name.
std::optional<std::filesystem::path> without_doubled_extension(const std::filesystem::path& chosen,
                                                               const FileDialogRequest& request);

// Shows the dialog modal on `parent` and calls `done` once on the main thread with what was
// chosen (empty when cancelled). The returned function closes a dialog still open without
// calling `done` (the shell ends).
using FileDialogDone = std::function<void(std::vector<std::filesystem::path>)>;
std::function<void()> run_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                                      FileDialogDone done);

}  // namespace wf::platform::shell
