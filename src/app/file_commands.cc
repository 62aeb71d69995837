#include "app/file_commands.h"

#include "app/commands.h"
#include "app/media_types.h"
#include "app/picked_paths.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/utf8.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace fs = std::filesystem;

std::string payload_file_name(const fs::path& path) {
    // As a path's last component is usually understood: "a/b/" and "a/b/." name "b"; "a/.."
    // and "/" name nothing.
    std::string text = path.string();
    while (true) {
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    if (text == "." || text.empty()) return "file";
    const std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "..") return "file";
    return repair_utf8(last);
}

namespace {

// The file system's answer as a command's: its text unchanged.
template <class T>
Result<T, AppError> file_result(Result<T, FileError> r) {
    if (!r) return Err{AppError::message(std::move(r).error().text)};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(r).value();
}

}  // namespace

Result<std::string, AppError> read_file_text(const fs::path& path) {
    return file_result(read_whole_text_file(path));
}

Result<void, AppError> write_file_text(const fs::path& path, std::string_view content) {
    return file_result(write_whole_file(path, content));
}

Result<AttachmentPayload, AppError> read_file_base64(const fs::path& path) {
    return read_file_base64(path, path);
}

Result<AttachmentPayload, AppError> read_file_base64(const fs::path& path,
                                                     const fs::path& named_as) {
    AttachmentPayload p;
    p.filename = payload_file_name(named_as);
    WF_TRY(std::string bytes, file_result(read_whole_file(path)));
    // The extension is taken from the raw name: one that is not UTF-8 gives octet-stream.
    const std::string raw_name = named_as.filename().string();
    auto ext = file_name_extension(raw_name);
    p.mime_type = std::string(ext ? media_type_for_extension(*ext) : kOctetStream);
    p.data = base64_encode(bytes);
    p.size = bytes.size();
    return p;
}

namespace {

Result<std::string, AppError> read_file_text_command(std::string path) {
    WF_TRY(fs::path p, permitted_path(path));
    return read_file_text(p);
}

Result<void, AppError> write_file_text_command(std::string path, std::string content) {
    WF_TRY(fs::path p, permitted_path(path, PathUse::Write));
    return write_file_text(p, content);
}

Result<AttachmentPayload, AppError> read_file_base64_command(std::string path) {
    WF_TRY(fs::path p, permitted_path(path));
    return read_file_base64(p, fs::path(path));
}

}  // namespace

void register_file_commands(CommandRegistry& r) {
    r.at_once("read_file_text", &read_file_text_command, arg<std::string>("path"));
    r.at_once("write_file_text", &write_file_text_command, arg<std::string>("path"),
              arg<std::string>("content"));
    r.at_once("read_file_base64", &read_file_base64_command, arg<std::string>("path"));
}

}  // namespace wf::app
