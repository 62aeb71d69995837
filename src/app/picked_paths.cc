#include "app/picked_paths.h"

#include <atomic>
#include <mutex>
#include <set>

#include "app/app_error.h"
#include "util/strings.h"

namespace wf::app {
namespace fs = std::filesystem;

namespace {

struct Picked {
    std::mutex mutex;                 // guards the three sets
    std::set<fs::path> files;         // open dialogs: read
    std::set<fs::path> save_targets;  // save dialogs: read and write
    std::set<fs::path> folders;       // folder dialogs: their direct entries, read and write
};

Picked& picked() {
    static Picked* p = new Picked;  // lives as long as the process: dialogs may record late
    return *p;
}

std::atomic<bool> g_trust_all{false};

// Absolute, with the symbolic links of its existing part resolved and lexically normal, without
// a trailing separator; empty when that fails. Links are resolved before "..": the kernel takes
// "link/.." as the parent of the link's target, not as the folder holding the link.
fs::path normal_form(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return {};
    fs::path n = fs::weakly_canonical(abs, ec);
    if (ec) return {};
    n = n.lexically_normal();
    if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
    return n;
}

void record(std::set<fs::path> Picked::*set, const fs::path& path) {
    fs::path n = normal_form(path);
    if (n.empty()) return;
    std::lock_guard lock(picked().mutex);
    (picked().*set).insert(std::move(n));
}

}  // namespace

void record_picked_file(const fs::path& path) {
    record(&Picked::files, path);
}

void record_picked_save_target(const fs::path& path) {
    record(&Picked::save_targets, path);
}

void record_picked_folder(const fs::path& path) {
    record(&Picked::folders, path);
}

void clear_picked_paths() {
    std::lock_guard lock(picked().mutex);
    picked().files.clear();
    picked().save_targets.clear();
    picked().folders.clear();
}

bool was_picked(const fs::path& path, PathUse use) {
    fs::path n = normal_form(path);
    if (n.empty()) return false;
    std::lock_guard lock(picked().mutex);
    if (picked().save_targets.count(n)) return true;
    if (use == PathUse::Read && picked().files.count(n)) return true;
    // An entry of a chosen folder itself, not one further down ("/" has no entry form).
    return n.has_relative_path() && picked().folders.count(n.parent_path()) > 0;
}

void trust_all_paths() {
    g_trust_all = true;
}
void set_trust_all_paths(bool trusted) {
    g_trust_all = trusted;
}
bool all_paths_trusted() {
    return g_trust_all;
}

Result<fs::path, AppError> permitted_path(std::string_view path_text, PathUse use) {
    fs::path p{std::string(path_text)};
    if (all_paths_trusted()) return p;
    // The checked form is the one opened, so what the kernel resolves is what was checked.
    fs::path checked = path_text.find('\0') == std::string_view::npos ? normal_form(p) : fs::path();
    // Resolving leaves a link in place only when it dangles; creating the file would follow it.
    std::error_code ec;
    const bool dangling = !checked.empty() && fs::is_symlink(fs::symlink_status(checked, ec));
    if (path_text.empty() || checked.empty() || dangling || !was_picked(checked, use)) {
        if (use == PathUse::Write && !checked.empty() && !dangling &&
            was_picked(checked, PathUse::Read))
            return Err{AppError::message(
                fmt("Refused to write {}: it was chosen to be opened, not saved", path_text))};
        return Err{AppError::message(
            fmt("Refused to use {}: only a file chosen in a file dialog can be read or "
                "written",
                path_text))};
    }
    return checked;
}

}  // namespace wf::app
