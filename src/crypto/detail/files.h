// File helpers of the key stores: private files written whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.h"
#include "util/result.h"

namespace wf::crypto::detail {

// Writes `content` to a temporary file beside `path` (mode 0600), fsyncs it, renames it over
// `path` and fsyncs the directory: a reader sees the old file or the new one, never a part.
Result<void, CryptoError> write_private_file(const std::filesystem::path& path,
                                             std::string_view content);

// Creates the directory and its missing parents (an existing one is fine).
Result<void, CryptoError> ensure_dir(const std::filesystem::path& dir);

// Only upper- and lower-case hexadecimal digits, at least one: such a text names a file inside
// the store and nothing else.
bool is_hex_fingerprint(std::string_view text);

// Entries of `dir` whose extension is exactly `ext` (".pgp"), in the order the file system
// yields them; an unreadable directory or entry fails the whole walk.
Result<std::vector<std::filesystem::path>, CryptoError> files_with_extension(
    const std::filesystem::path& dir, std::string_view ext);

}  // namespace wf::crypto::detail
