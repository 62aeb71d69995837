/*
 * Finds a compressed file for a URL path by binary search and unpacks it into memory. A lookup
 * that fails goes on to the index; unpacking is a separate step that the caller asks for.
 */
#include "platform/shell/frontend_files.h"

#include <brotli/decode.h>

#include <algorithm>

#include "util/strings.h"

namespace wf::platform::shell {
namespace {

// lower_bound gives the first path not less than the one asked for, so the equality test is still
// needed. `files` must be sorted by path.
const EmbeddedFile* find_exact(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it =
        std::lower_bound(files.begin(), files.end(), path,
                         [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

}  // namespace

const EmbeddedFile* resolve_frontend_path(std::span<const EmbeddedFile> files,
                                          std::string_view path) {
    if (const EmbeddedFile* f = find_exact(files, path)) return f;
    return find_exact(files, kIndexPath);
}

Result<std::string, EmbeddedFileError> decompress_file(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    BrotliDecoderResult r = BrotliDecoderDecompress(file.brotli_size, file.brotli, &decoded,
                                                    reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream shorter than the recorded size would still decode successfully, so the length is
    // compared too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        return Err{EmbeddedFileError{EmbeddedFileError::Kind::Corrupt,
                                     fmt("embedded file {} does not decompress", file.path)}};
    }
    return out;
}

}  // namespace wf::platform::shell
