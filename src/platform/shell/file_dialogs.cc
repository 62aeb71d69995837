#include "platform/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/picked_paths.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::platform::shell {
namespace fs = std::filesystem;

namespace {

Result<std::string, std::string> optional_string(const json::Value& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string()) return Err{std::string("The dialog's ") + key + " must be a text"};
    return it->get<std::string>();
}

Result<bool, std::string> optional_bool(const json::Value& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean())
        return Err{std::string("The dialog's ") + key + " must be true or false"};
    return it->get<bool>();
}

Result<std::vector<FileFilter>, std::string> read_filters(const json::Value& args) {
    std::vector<FileFilter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    const std::string refused = "The dialog's filters must be a list of {name, extensions}";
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
    if (extension == "*") return "*";
    std::string pattern = "*.";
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

struct DialogRun {
    GtkFileChooserNative* native = nullptr;
    FileDialogDone done;
    gulong response_handler = 0;
    bool finished = false;
};

void finish(const std::shared_ptr<DialogRun>& run) {
    run->finished = true;
    GtkFileChooserNative* native = std::exchange(run->native, nullptr);
    // Disconnecting drops the signal's hold on the run; the caller keeps its own.
    g_signal_handler_disconnect(native, run->response_handler);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
}

}  // namespace

Result<FileDialogRequest, std::string> read_file_dialog_request(std::string_view name,
                                                                std::string_view args_json) {
    FileDialogRequest request;
    if (name == "dialog|open")
        request.kind = FileDialogRequest::Kind::Open;
    else if (name == "dialog|save")
        request.kind = FileDialogRequest::Kind::Save;
    else
        return Err{"Command plugin:" + std::string(name) + " not found"};
    auto parsed = json::parse_json_value(args_json.empty() ? "{}" : args_json);
    if (!parsed) return Err{"The dialog's arguments are not JSON: " + parsed.error().display()};
    const json::Value& args = *parsed;
    if (!args.is_object()) return Err{std::string("The dialog's arguments must be an object")};
    WF_TRY(request.title, optional_string(args, "title"));
    WF_TRY(request.default_path, optional_string(args, "defaultPath"));
    WF_TRY(request.directory, optional_bool(args, "directory"));
    WF_TRY(request.multiple, optional_bool(args, "multiple"));
    WF_TRY(request.filters, read_filters(args));
    if (request.kind == FileDialogRequest::Kind::Save && (request.directory || request.multiple))
        return Err{std::string("A save dialog chooses one file")};
    return request;
}

Result<std::string, std::string> file_dialog_answer(const std::vector<fs::path>& chosen,
                                                    bool multiple) {
    for (const fs::path& p : chosen) {
        if (!is_valid_utf8(p.native()))
            return Err{
                fmt("The name of {} cannot be used here: it is not valid UTF-8. Rename it "
                    "and choose it again",
                    repair_utf8(p.native()))};
    }
    json::Writer w;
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

std::function<void()> run_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                                      FileDialogDone done) {
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = save ? "_Save" : request.directory ? "_Select" : "_Open";
    auto run = std::make_shared<DialogRun>();
    run->done = std::move(done);
    run->native = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->native), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    if (!request.default_path.empty()) {
        fs::path proposed(request.default_path);
        std::error_code ec;
        if (!save && fs::is_directory(proposed, ec)) {
            gtk_file_chooser_set_current_folder(chooser, proposed.c_str());
        } else {
            if (proposed.has_parent_path() && fs::is_directory(proposed.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
            if (save && proposed.has_filename())
                gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        }
    }
    if (!request.directory) {
        for (const FileFilter& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
    }

    // The signal holds the run; a response after the close function ran is never delivered.
    auto* holder = new std::shared_ptr<DialogRun>(run);
    run->response_handler = g_signal_connect_data(
        run->native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::shared_ptr<DialogRun> run = *static_cast<std::shared_ptr<DialogRun>*>(data);
            if (run->finished) return;
            std::vector<fs::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* n = names; n; n = n->next)
                    chosen.emplace_back(static_cast<const char*>(n->data));
                g_slist_free_full(names, g_free);
            }
            FileDialogDone done = std::move(run->done);
            finish(run);
            done(std::move(chosen));
        }),
        holder,
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogRun>*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->native));

    return [run] {
        if (run->finished) return;
        finish(run);
        run->done = nullptr;
    };
}

}  // namespace wf::platform::shell
