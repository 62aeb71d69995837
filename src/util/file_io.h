// Whole-file reads and writes for the command layer, with failures as the operating system's
// message followed by " (os error N)", the text the front end shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf {

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
// The text of a std::error_code from the file system, in the same form.
std::string os_error_text(const std::error_code& ec);

inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// A read or write that failed; `text` is the operating system's message in the form above (or
// kNotUtf8Text), for people.
struct FileError {
    enum class Kind {
        NotFound,      // no such file, or a folder on its path is missing
        AccessDenied,  // the permissions refuse it
        NotUtf8,       // read, but not text
        Io,            // anything else (a folder, a full disk, a device error)
    };
    Kind kind = Kind::Io;
    std::string text;
};

// The error of a system call that failed with `errnum`.
FileError file_error_of(int errnum);

// The whole file, as bytes. A directory fails ("Is a directory (os error 21)").
Result<std::string, FileError> read_whole_file(const std::filesystem::path& path);
// The whole file, checked to be UTF-8 (a byte-order mark stays; line ends are not converted).
Result<std::string, FileError> read_whole_text_file(const std::filesystem::path& path);
// Creates or truncates the file and writes every byte; the directory is not created. A write
// that fails midway leaves the file as far as it got.
Result<void, FileError> write_whole_file(const std::filesystem::path& path,
                                         std::string_view content);

}  // namespace wf
