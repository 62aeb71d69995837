// The web front end as it is held in the executable: each file compressed with Brotli at build
// time, looked up by its URL path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::platform::shell {

struct EmbeddedFile {
    std::string_view path;       // URL path, "/index.html", "/assets/index-1a2b.js"
    std::string_view mime_type;  // "text/html; charset=utf-8", ...
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t size;  // size after decompression
};

// The files of the built front end, sorted by path (generated at build time).
std::span<const EmbeddedFile> frontend_files();

inline constexpr std::string_view kIndexPath = "/index.html";

// The file a request for `path` is answered with: the file of that path, else "/index.html"
// (so the page's own routes reload into the app). Query and fragment are not part of `path`.
// Null only when `files` holds no index.
const EmbeddedFile* resolve_frontend_path(std::span<const EmbeddedFile> files,
                                          std::string_view path);

// The file's bytes, decompressed.
// An embedded file that does not decompress to its recorded size: the program is damaged.
struct EmbeddedFileError {
    enum class Kind { Corrupt };
    Kind kind = Kind::Corrupt;
    std::string text;
};

Result<std::string, EmbeddedFileError> decompress_file(const EmbeddedFile& file);

}  // namespace wf::platform::shell
