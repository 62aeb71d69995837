// The front end's file helpers: read a text file, write a text file, read any file as Base64
// with its name, media type and size. From the web view, only paths chosen in a file dialog of
// this run are used (picked_paths.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/record.h"
#include "util/result.h"

namespace wf::app {

// A file read for the front end; its first three keys are those of an attachment to send.
struct AttachmentPayload {
    std::string filename;
    std::string mime_type;
    std::string data;  // standard Base64, padded, no line breaks
    std::uint64_t size = 0;
};

// Standard Base64 (RFC 4648, "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// The last component of a path as text (lossy), "file" when there is none.
std::string payload_file_name(const std::filesystem::path& path);

// The file operations themselves, without the path check.
Result<std::string, std::string> read_file_text(const std::filesystem::path& path);
Result<void, std::string> write_file_text(const std::filesystem::path& path,
                                          std::string_view content);
Result<AttachmentPayload, std::string> read_file_base64(const std::filesystem::path& path);

}  // namespace wf::app

namespace wf::json {
inline constexpr Field<app::AttachmentPayload> kAttachmentPayloadFields[] = {
    required<&app::AttachmentPayload::filename>("filename"),
    required<&app::AttachmentPayload::mime_type>("mimeType"),
    required<&app::AttachmentPayload::data>("data"),
    required<&app::AttachmentPayload::size>("size"),
};
inline constexpr RecordSpec<app::AttachmentPayload> kAttachmentPayloadSpec{
    "struct AttachmentPayload", kAttachmentPayloadFields};
template <>
struct DefaultCodec<app::AttachmentPayload>
    : RecordCodec<app::AttachmentPayload, kAttachmentPayloadSpec> {};
}  // namespace wf::json
