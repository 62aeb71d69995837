// The disk cache: one metadata file per address and, for a found picture, the picture's bytes.
// Every failure reads as no entry or is skipped silently: the cache only saves requests.
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/avatars/avatars.h"
#include "core/avatars/digest.h"
#include "json/core_records.h"
#include "util/base64.h"

namespace wf::core::avatars {

namespace {

// The reader and the writer both get the picture's file name from this mapping, so changing a line
// orphans pictures already cached. An unlisted type such as image/x-icon is saved as .png, but its
// real type stays in the metadata and is what a hit returns.
std::string_view extension_for(std::string_view mime) {
    if (mime == "image/svg+xml") return "svg";
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/gif") return "gif";
    if (mime == "image/webp") return "webp";
    return "png";
}

std::optional<std::string> read_whole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Written to a temporary name and renamed, so a reader never meets half a file.
void write_whole(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::path tmp = p;
    tmp += ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename below puts the
        // file in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, p, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace

std::string avatar_cache_key(std::string_view email) {
    return detail::md5_hex(email);
}

std::optional<AvatarResult> read_avatar_cache(const std::filesystem::path& dir,
                                              std::string_view email, std::int64_t now) {
    std::string key = avatar_cache_key(email);
    auto meta_text = read_whole(dir / (key + ".json"));
    if (!meta_text) return std::nullopt;
    auto meta = deserialize_cache_meta_json(*meta_text);
    if (!meta) return std::nullopt;
    std::uint64_t current = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    // The last second still counts: fetched at 1000 with a ttl of 86400, an entry is good at 87400
    // and gone at 87401.
    if (current > meta->fetched_at + meta->ttl_secs) return std::nullopt;
    AvatarResult r;
    r.email = std::string(email);
    r.source = meta->source;
    r.mime_type = meta->mime_type;
    // A generated avatar has no picture file, so the metadata alone is a full hit.
    if (meta->source == AvatarSource::Generated) return r;
    auto picture = read_whole(dir / (key + "." + std::string(extension_for(meta->mime_type))));
    // Metadata without its picture counts as a miss.
    if (!picture) return std::nullopt;
    r.image_data = base64_encode(*picture);
    return r;
}

void write_avatar_cache(const std::filesystem::path& dir, std::string_view email,
                        const AvatarResult& result, std::uint64_t ttl_secs, std::int64_t now) {
    std::string key = avatar_cache_key(email);
    CacheMeta meta;
    meta.source = result.source;
    meta.mime_type = result.mime_type;
    meta.fetched_at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    meta.ttl_secs = ttl_secs;
    write_whole(dir / (key + ".json"), serialize_cache_meta(meta));
    // Without image data the entry ends here. For a generated avatar that is enough: until the ttl
    // runs out, a read answers from the metadata.
    if (!result.image_data) return;
    auto bytes = base64_decode_strict(*result.image_data);
    if (!bytes) return;
    write_whole(dir / (key + "." + std::string(extension_for(result.mime_type))), *bytes);
}

}  // namespace wf::core::avatars
