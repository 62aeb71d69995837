// settings.json in the data directory: read afresh by every component that needs a setting,
// rewritten whole on every save.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/app_error.h"
#include "model/app_settings.h"
#include "util/result.h"

namespace wf::app {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsBackupName = "settings.json.bak";
inline constexpr std::string_view kSettingsLogTarget = "wrenfold_app::settings";

// The record the file holds; the defaults when there is no file (silently) or when it cannot be
// used (not readable, not UTF-8, not a valid settings record: a warning names the cause). Never
// fails, never creates or changes a file.
AppSettings load_settings_json(const std::filesystem::path& data_dir);

// Creates the data directory when missing and replaces the file with the record, pretty-printed
// with two spaces. The new content is written to a temporary file, flushed to disk and renamed
// over the old one, so a crash leaves either the old file or the new one. A file that exists but
// cannot be used is first kept as settings.json.bak. Errors: "Failed to create data dir: ...",
// "Failed to write settings: ...".
Result<void, AppError> save_settings_json(const std::filesystem::path& data_dir,
                                          const AppSettings& settings);

// Load, change and save under the same process-wide lock that every save takes, so two
// read-modify-write callers cannot lose each other's change. Returns the record saved.
Result<AppSettings, AppError> update_settings_json(const std::filesystem::path& data_dir,
                                                   const std::function<void(AppSettings&)>& change);

}  // namespace wf::app
