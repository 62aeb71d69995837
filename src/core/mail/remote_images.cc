/*
 * Turns an image URL into a data URI, from a cache file when one can be read and otherwise over
 * HTTP. The URL's hash names the file, so the same URL leads to the same entry on later calls. A
 * downloaded answer must pass the status and content type checks before it is encoded, stored and
 * returned. The cache is best effort: trouble reading or writing it costs a new download, not the
 * image.
 */
#include "core/mail/remote_images.h"

#include "net/public_address.h"
#include "util/siphash.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "net/http_client.h"
#include "util/base64.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::core::mail {
namespace {

// A missing file, a failed read and text that is not valid UTF-8 all give nullopt, which the
// caller takes as a miss and answers with a download that replaces the file.
std::optional<std::string> read_cache(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    std::string s = std::move(text).str();
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

// A whole new file in place of the old one, or nothing.
void write_cache(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << text;
        // Flushing here brings out a late write error, such as a full disk, before the rename
        // could put a cut-off file in place.
        if (!out.flush()) {
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    // The block above has closed the stream by now. The temporary file lies beside the final one,
    // so the rename stays within one directory.
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

bool printable(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// Parameters after ';' are ignored and letter case does not matter: "Image/PNG; q=1" passes. A
// bare "image/" has just 6 characters and is refused for want of a subtype.
bool is_image_type(std::string_view v) {
    std::string_view media = v.substr(0, v.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    return media.size() > 6 && equals_ignoring_ascii_case(media.substr(0, 6), "image/");
}

}  // namespace

// The result is the cache file's name, so any change to the hashing makes the entries already
// stored unreachable.
std::string hash_image_url(std::string_view url) {
    std::string data(url);
    data.push_back(static_cast<char>(0xff));
    SipHasher13 hasher;
    hasher.write(data);
    const std::uint64_t h = hasher.finish();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, lowest four bits first: 0x1a puts 'a' at index 15 and '1' at index 14,
    // leaving fourteen leading zeros.
    for (int i = 0; i < 16; ++i) out[15 - i] = kHex[(h >> (4 * i)) & 0xf];
    return out;
}

Result<RemoteImage, CoreError> fetch_remote_image(const RemoteImageOptions& options,
                                                  const std::string& url) {
    std::error_code ec;
    std::filesystem::create_directories(options.cache_dir, ec);
    const std::filesystem::path file = options.cache_dir / hash_image_url(url);
    // A hit returns before any request is built, so the limits and address rules in the options
    // apply to downloads only.
    if (auto cached = read_cache(file)) return RemoteImage{std::move(*cached), url};

    net::HttpRequest req;
    req.url = url;
    req.connect_timeout = options.connect_timeout;
    req.total_timeout = options.total_timeout;
    req.stall_timeout = options.stall_timeout;
    req.max_body_bytes = options.max_bytes;
    req.max_redirects = options.max_redirects;
    req.allow_peer = net::allow_public_peers(options.allowed_addresses);
    auto answer = net::http_request(req);
    if (!answer) {
        // The body failed only once an answer started and the request itself was sound (a
        // refused redirect also comes after a status line).
        using Kind = net::HttpError::Kind;
        const Kind k = answer.error().kind;
        // A timeout before any response reads "fetch failed: ", the same timeout after the
        // response started reads "read body failed: ". An oversized body counts as a body failure
        // either way.
        const bool body = k == Kind::BodyTooLarge || (answer.error().response_started &&
                                                      (k == Kind::Timeout || k == Kind::Transfer));
        return Err{CoreError::web((body ? "read body failed: " : "fetch failed: ") +
                                  answer.error().message)};
    }
    if (!answer->is_success())
        return Err{CoreError::web("fetch failed: HTTP " + answer->status_text())};
    // The header value ends up in the data URI or in the error text, so one with control or
    // non-ASCII bytes is refused and reported as "no content type".
    const auto type = answer->header("Content-Type");
    if (!type || !printable(*type) || !is_image_type(*type))
        return Err{CoreError::web(
            "fetch failed: not an image (" +
            (type && printable(*type) ? *type : std::string("no content type")) + ")")};
    std::string data_uri = "data:" + *type + ";base64," + base64_encode(answer->body);
    write_cache(file, data_uri);
    return RemoteImage{std::move(data_uri), url};
}

}  // namespace wf::core::mail
