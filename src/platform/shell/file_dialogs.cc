/*
 * Turns a page's JSON request into a native GTK file chooser, and the user's choice back into
 * JSON. A request is first read and checked, then run_file_dialog shows the chooser and returns at
 * once; the choice arrives later through the chooser's response signal and goes to the caller's
 * callback. The answer text and the record of picked paths are made by separate functions, which
 * the caller runs on that choice. One shared DialogRun ties together the chooser on screen, the
 * callback and the returned close function, and it survives a save dialog being replaced by a
 * second one that asks again.
 */
#include "platform/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/picked_paths.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::platform::shell {
namespace fs = std::filesystem;

namespace {

FileDialogError bad_arguments(std::string text) {
    return {FileDialogError::Kind::BadArguments, std::move(text)};
}

// A missing key and an explicit null both read as an empty text; a value of another type is
// refused rather than converted.
Result<std::string, FileDialogError> optional_string(const json::Value& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string())
        return Err{bad_arguments(std::string("The dialog's ") + key + " must be a text")};
    return it->get<std::string>();
}

Result<bool, FileDialogError> optional_bool(const json::Value& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean())
        return Err{bad_arguments(std::string("The dialog's ") + key + " must be true or false")};
    return it->get<bool>();
}

// Refuses the whole list at the first entry of the wrong shape; a missing or null list gives no
// filters. A filter left without extensions is still kept under its name.
Result<std::vector<FileFilter>, FileDialogError> read_filters(const json::Value& args) {
    std::vector<FileFilter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    const FileDialogError refused =
        bad_arguments("The dialog's filters must be a list of {name, extensions}");
    if (!it->is_array()) return Err{refused};
    for (const json::Value& f : *it) {
        if (!f.is_object()) return Err{refused};
        FileFilter filter;
        auto name = f.find("name");
        auto extensions = f.find("extensions");
        if (name == f.end() || !name->is_string() || extensions == f.end() ||
            !extensions->is_array())
            return Err{refused};
        filter.name = name->get<std::string>();
        for (const json::Value& e : *extensions) {
            if (!e.is_string()) return Err{refused};
            std::string ext = e.get<std::string>();
            // One leading dot is taken off, since case_blind_pattern adds its own: ".db" and "db"
            // both become "db". A lone "." becomes empty and is left out.
            if (ext.starts_with('.')) ext.erase(0, 1);
            if (!ext.empty()) filter.extensions.push_back(std::move(ext));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// "*.db" matching any letter case ("*.[dD][bB]"); an extension with glob characters of its own
// is taken literally by bracketing them.
std::string case_blind_pattern(std::string_view extension) {
    // A lone star stands for every file; "*.*" would miss names without a dot, such as "Makefile".
    if (extension == "*") return "*";
    std::string pattern = "*.";
    // Only ASCII letters become a pair of both cases, so "7z" gives "*.7[zZ]".
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// The state of one request from the first dialog shown to its answer, shared by the signal handler
// and the close function.
struct DialogRun {
    // An owned reference, given up in close_native; null while no dialog is up.
    GtkFileChooserNative* native = nullptr;
    FileDialogDone done;
    gulong response_handler = 0;
    // Once true, no response is passed on and the close function does nothing.
    bool finished = false;
};

// Closes the dialog on screen; `finished` says whether the run ends with it.
void close_native(const std::shared_ptr<DialogRun>& run, bool finished) {
    // Set before the dialog is torn down, so a response arriving during the teardown would find
    // the run already ended.
    run->finished = finished;
    GtkFileChooserNative* native = std::exchange(run->native, nullptr);
    if (!native) return;
    // Disconnecting drops the signal's hold on the run; the caller keeps its own.
    g_signal_handler_disconnect(native, run->response_handler);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
}

void finish(const std::shared_ptr<DialogRun>& run) {
    close_native(run, true);
}

// Folds ASCII letters only; other bytes must be equal. Sizes are compared first because std::equal
// reads as many bytes of `b` as `a` has.
bool same_text_case_blind(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

}  // namespace

// Checks go from the dialog's name to the JSON to the single keys, and the first failure is the
// answer. Conflicts between keys are judged last, when they have all been read.
Result<FileDialogRequest, FileDialogError> read_file_dialog_request(std::string_view name,
                                                                    std::string_view args_json) {
    FileDialogRequest request;
    if (name == "dialog|open")
        request.kind = FileDialogRequest::Kind::Open;
    else if (name == "dialog|save")
        request.kind = FileDialogRequest::Kind::Save;
    else
        return Err{FileDialogError{FileDialogError::Kind::UnknownDialog,
                                   "Command plugin:" + std::string(name) + " not found"}};
    auto parsed = json::parse_json_value(args_json.empty() ? "{}" : args_json);
    if (!parsed)
        return Err{
            bad_arguments("The dialog's arguments are not JSON: " + parsed.error().display())};
    const json::Value& args = *parsed;
    if (!args.is_object()) return Err{bad_arguments("The dialog's arguments must be an object")};
    WF_TRY(request.title, optional_string(args, "title"));
    WF_TRY(request.default_path, optional_string(args, "defaultPath"));
    WF_TRY(request.directory, optional_bool(args, "directory"));
    WF_TRY(request.multiple, optional_bool(args, "multiple"));
    WF_TRY(request.filters, read_filters(args));
    // Refused here so that show_dialog and record_file_dialog_choice need not sort out a save
    // request that also asks for a folder or several files.
    if (request.kind == FileDialogRequest::Kind::Save && (request.directory || request.multiple))
        return Err{bad_arguments("A save dialog chooses one file")};
    return request;
}

// All names are checked before anything is written, so one bad name among several refuses the
// entire choice.
Result<std::string, FileDialogError> file_dialog_answer(const std::vector<fs::path>& chosen,
                                                        bool multiple) {
    for (const fs::path& p : chosen) {
        if (!is_valid_utf8(p.native()))
            return Err{FileDialogError{
                FileDialogError::Kind::UnusableName,
                fmt("The name of {} cannot be used here: it is not valid UTF-8. Rename it "
                    "and choose it again",
                    repair_utf8(p.native()))}};
    }
    json::Writer w;
    // An empty choice is null even where several were allowed, while one path chosen with
    // `multiple` set is a list of one.
    if (chosen.empty()) {
        w.null();
    } else if (!multiple) {
        w.string(chosen.front().string());
    } else {
        w.begin_array();
        for (const fs::path& p : chosen) w.string(p.string());
        w.end_array();
    }
    return std::move(w).take();
}

void record_file_dialog_choice(const FileDialogRequest& request,
                               const std::vector<fs::path>& chosen) {
    for (const fs::path& p : chosen) {
        if (request.directory)
            app::record_picked_folder(p);
        else if (request.kind == FileDialogRequest::Kind::Save)
            app::record_picked_save_target(p);
        else
            app::record_picked_file(p);
    }
}

fs::path save_dialog_folder(const FileDialogRequest& request, const fs::path& downloads,
                            const fs::path& home) {
    std::error_code ec;
    const fs::path proposed(request.default_path);
    // For "/data/out.db" the folder is "/data", and the file itself need not exist. A relative
    // path such as "out.db" fails the first test and falls through to `downloads`.
    if (proposed.is_absolute() && proposed.has_parent_path() &&
        fs::is_directory(proposed.parent_path(), ec))
        return proposed.parent_path();
    if (!downloads.empty() && fs::is_directory(downloads, ec)) return downloads;
    return home;
}

std::optional<fs::path> without_doubled_extension(const fs::path& chosen,
                                                  const FileDialogRequest& request) {
    std::vector<std::string> known;
    // extension() includes the dot, so "/data/export.vcf" adds "vcf"; the size test leaves out a
    // missing extension and a bare dot.
    if (auto ext = fs::path(request.default_path).extension().string(); ext.size() > 1)
        known.push_back(ext.substr(1));
    for (const FileFilter& f : request.filters)
        for (const std::string& e : f.extensions)
            if (e != "*") known.push_back(e);
    const std::string name = chosen.filename().string();
    for (const std::string& ext : known) {
        const std::string once = "." + ext;
        // Something must remain before the two copies: ".vcf.vcf" has 8 bytes, which is 2 * 4, and
        // is left alone.
        if (name.size() <= 2 * once.size()) continue;
        // For "export.vcf.vcf" the tail is the last 8 of 14 bytes; both halves match ".vcf" and
        // the last 4 bytes go, giving "export.vcf". The first copy keeps its letter case, so
        // "a.VCF.vcf" becomes "a.VCF".
        const std::string_view tail(name.data() + name.size() - 2 * once.size(), 2 * once.size());
        if (same_text_case_blind(tail.substr(0, once.size()), once) &&
            same_text_case_blind(tail.substr(once.size()), once))
            return chosen.parent_path() / name.substr(0, name.size() - once.size());
    }
    return std::nullopt;
}

namespace {

void show_dialog(GtkWindow* parent, FileDialogRequest request,
                 const std::shared_ptr<DialogRun>& run);

// What the user chose, as the page is to have it: a save dialog's name typed with its extension
// over the proposed one (whose extension the dialog keeps out of the selection) loses the second
// copy of it. Where a file of that name is there, the dialog asks again with that name, so the
// question whether to replace it is asked about the file that would be replaced.
bool take_response(GtkWindow* parent, const FileDialogRequest& request,
                   const std::shared_ptr<DialogRun>& run, std::vector<fs::path>& chosen) {
    // True means `chosen` is final, perhaps with its name changed; false means a new dialog is up
    // and will answer this run later. Open dialogs and a cancelled save pass through unchanged.
    if (request.kind != FileDialogRequest::Kind::Save || chosen.size() != 1) return true;
    auto folded = without_doubled_extension(chosen.front(), request);
    if (!folded) return true;
    std::error_code ec;
    if (!fs::exists(*folded, ec)) {
        chosen.front() = *folded;
        return true;
    }
    FileDialogRequest again = request;
    again.default_path = folded->string();
    // Passing false keeps the run going, with its callback in place for the second dialog.
    close_native(run, false);
    show_dialog(parent, std::move(again), run);
    return false;
}

// Stores the new chooser in the run and connects the handler for its response. take_response calls
// this again on the same run, after closing the earlier chooser.
void show_dialog(GtkWindow* parent, FileDialogRequest request,
                 const std::shared_ptr<DialogRun>& run) {
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = save ? "_Save" : request.directory ? "_Select" : "_Open";
    run->native = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->native), TRUE);
    // Keeps the choice to files with a local path, since the response handler reads file names and
    // not URIs.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    // GTK asks about the name as it was typed, which is why take_response looks for an existing
    // file again after shortening a name.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    if (save) {
        // The user's Downloads folder (XDG), unless the page names a folder: never the
        // program's working directory, where a bare name would otherwise land.
        g_reload_user_special_dirs_cache();
        const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        const fs::path folder = save_dialog_folder(
            request, downloads ? fs::path(downloads) : fs::path(), fs::path(g_get_home_dir()));
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        const fs::path proposed(request.default_path);
        if (proposed.has_filename())
            gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    } else if (!request.default_path.empty()) {
        fs::path proposed(request.default_path);
        std::error_code ec;
        // A proposed folder is opened itself; for a file path its folder is opened. If neither
        // exists, the chooser keeps its own starting place.
        if (fs::is_directory(proposed, ec)) {
            gtk_file_chooser_set_current_folder(chooser, proposed.c_str());
        } else if (proposed.has_parent_path() && fs::is_directory(proposed.parent_path(), ec)) {
            gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
        }
    }
    // The patterns match file names, so a folder dialog goes without them.
    if (!request.directory) {
        for (const FileFilter& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }

    struct Hold {
        std::shared_ptr<DialogRun> run;
        FileDialogRequest request;
        GtkWindow* parent;
    };
    // The signal holds the run; a response after the close function ran is never delivered.
    auto* holder = new Hold{run, std::move(request), parent};
    run->response_handler = g_signal_connect_data(
        run->native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* hold = static_cast<Hold*>(data);
            // This copy of the shared pointer keeps the run alive when closing the dialog releases
            // the holder.
            std::shared_ptr<DialogRun> run = hold->run;
            if (run->finished) return;
            std::vector<fs::path> chosen;
            // Any other response, such as Cancel, leaves the list empty, which is how a cancelled
            // dialog is reported.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* n = names; n; n = n->next)
                    chosen.emplace_back(static_cast<const char*>(n->data));
                g_slist_free_full(names, g_free);
            }
            // Copied: asking again closes this dialog, and its hold with it.
            const FileDialogRequest request = hold->request;
            if (!take_response(hold->parent, request, run, chosen)) return;
            // The callback is moved to a local and the dialog closed before it is called. It may
            // then drop the close function, as the shell does, without destroying itself while it
            // runs.
            FileDialogDone done = std::move(run->done);
            finish(run);
            done(std::move(chosen));
        }),
        holder, +[](gpointer data, GClosure*) { delete static_cast<Hold*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->native));
}

}  // namespace

std::function<void()> run_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                                      FileDialogDone done) {
    auto run = std::make_shared<DialogRun>();
    run->done = std::move(done);
    show_dialog(parent, request, run);
    // The close function shares the run, not one particular dialog, so it also closes one that
    // take_response opened later.
    return [run] {
        if (run->finished) return;
        finish(run);
        // The callback is dropped uncalled, along with whatever it captured.
        run->done = nullptr;
    };
}

}  // namespace wf::platform::shell
