// The front end's file helpers: read a text file, write a text file, read any file as Base64
// with its name, media type and size. From the web view, only paths chosen in a file dialog of
// this run are used (picked_paths.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "model/command_results.h"
#include "util/result.h"

namespace wf::app {

// The last component of a path as text (lossy), "file" when there is none.
std::string payload_file_name(const std::filesystem::path& path);

// The file operations themselves, without the path check. A failure is the system's own text
// ("No such file or directory (os error 2)").
Result<std::string, AppError> read_file_text(const std::filesystem::path& path);
Result<void, AppError> write_file_text(const std::filesystem::path& path, std::string_view content);
Result<AttachmentPayload, AppError> read_file_base64(const std::filesystem::path& path);
// Reads `path` and takes the payload's name and media type from `named_as`, the path as the
// caller gave it (before its links were resolved).
Result<AttachmentPayload, AppError> read_file_base64(const std::filesystem::path& path,
                                                     const std::filesystem::path& named_as);

}  // namespace wf::app
