#include "core/mail/remote_images.h"

#include "net/public_address.h"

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

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull,
                  v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void word(std::uint64_t m) {
        v3 ^= m;
        round();  // one compression round
        v0 ^= m;
    }
};

// SipHash-1-3, keys (0, 0).
std::uint64_t siphash13(std::string_view data) {
    SipState s;
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k)
            m |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
        s.word(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t k = 0; i + k < n; ++k)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
    s.word(last);
    s.v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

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
        if (!out.flush()) {
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

bool printable(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

bool is_image_type(std::string_view v) {
    std::string_view media = v.substr(0, v.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    return media.size() > 6 && equals_ignoring_ascii_case(media.substr(0, 6), "image/");
}

}  // namespace

std::string hash_image_url(std::string_view url) {
    std::string data(url);
    data.push_back(static_cast<char>(0xff));
    const std::uint64_t h = siphash13(data);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[15 - i] = kHex[(h >> (4 * i)) & 0xf];
    return out;
}

Result<RemoteImage, std::string> fetch_remote_image(const RemoteImageOptions& options,
                                                    const std::string& url) {
    std::error_code ec;
    std::filesystem::create_directories(options.cache_dir, ec);
    const std::filesystem::path file = options.cache_dir / hash_image_url(url);
    if (auto cached = read_cache(file)) return RemoteImage{std::move(*cached), url};

    net::HttpRequest req;
    req.url = url;
    req.connect_timeout = options.connect_timeout;
    req.total_timeout = options.total_timeout;
    req.stall_timeout = options.stall_timeout;
    req.max_body_bytes = options.max_bytes;
    req.max_redirects = options.max_redirects;
    req.allow_peer = [&options](const sockaddr* peer) {
        const std::string text = net::numeric_address(peer);
        for (const std::string& allowed : options.allowed_addresses)
            if (allowed == text) return true;
        return net::is_public_address(text);
    };
    auto answer = net::http_request(req);
    if (!answer) {
        // The body failed only once an answer started and the request itself was sound (a
        // refused redirect also comes after a status line).
        using Kind = net::HttpError::Kind;
        const Kind k = answer.error().kind;
        const bool body = k == Kind::BodyTooLarge || (answer.error().response_started &&
                                                      (k == Kind::Timeout || k == Kind::Transfer));
        return Err{(body ? "read body failed: " : "fetch failed: ") + answer.error().message};
    }
    if (!answer->is_success()) return Err{"fetch failed: HTTP " + answer->status_text()};
    const auto type = answer->header("Content-Type");
    if (!type || !printable(*type) || !is_image_type(*type))
        return Err{"fetch failed: not an image (" +
                   (type && printable(*type) ? *type : std::string("no content type")) + ")"};
    std::string data_uri = "data:" + *type + ";base64," + base64_encode(answer->body);
    write_cache(file, data_uri);
    return RemoteImage{std::move(data_uri), url};
}

}  // namespace wf::core::mail
