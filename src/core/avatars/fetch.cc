#include "core/avatars/fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "util/strings.h"

namespace wf::core::avatars::detail {

namespace {

constexpr int kMaxHops = 4;

bool allowed_host(const AvatarOptions& options, const std::string& host) {
    return std::find(options.allowed_private_hosts.begin(), options.allowed_private_hosts.end(),
                     host) != options.allowed_private_hosts.end();
}

// Every address the host resolves to must be public; an unresolvable host is refused too.
bool host_is_public(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool all_public = true;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
                0 ||
            !is_public_address(text)) {
            all_public = false;
            break;
        }
    }
    freeaddrinfo(found);
    return all_public;
}

std::string resolve_location(const UrlParts& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    if (starts_with(location, "//")) return base.scheme + ":" + location;
    if (starts_with(location, "/")) return base.scheme + "://" + base.authority + location;
    return base.scheme + "://" + base.authority + "/" + location;
}

}  // namespace

bool is_public_address(const std::string& numeric) {
    in_addr v4{};
    in6_addr v6{};
    auto v4_public = [](std::uint32_t a) {
        std::uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
        if (b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224) return false;   // this, private,
        if (b0 == 169 && b1 == 254) return false;                          // loopback, multicast
        if (b0 == 172 && (b1 & 0xF0) == 16) return false;                  // link-local, private
        if (b0 == 192 && b1 == 168) return false;                          // private
        if (b0 == 100 && (b1 & 0xC0) == 64) return false;                  // shared (CGNAT)
        if (b0 == 192 && b1 == 0 && ((a >> 8) & 0xFF) == 0) return false;  // protocol assignments
        if (b0 == 198 && (b1 & 0xFE) == 18) return false;                  // benchmarking
        return true;
    };
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return v4_public(ntohl(v4.s_addr));
    std::string addr = numeric.substr(0, numeric.find('%'));
    if (inet_pton(AF_INET6, addr.c_str(), &v6) != 1) return false;
    const std::uint8_t* b = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
        std::uint32_t a = (std::uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15];
        return v4_public(a);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
        IN6_IS_ADDR_SITELOCAL(&v6) || IN6_IS_ADDR_MULTICAST(&v6))
        return false;
    if ((b[0] & 0xFE) == 0xFC) return false;  // unique local
    return true;
}

std::optional<UrlParts> split_url(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    UrlParts p;
    p.scheme = lower_ascii(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    p.authority = std::string(authority);
    p.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (starts_with(authority, "[")) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        p.host = std::string(authority.substr(1, close - 1));
    } else {
        p.host = std::string(authority.substr(0, authority.find(':')));
    }
    p.host = lower_ascii(p.host);
    if (p.host.empty()) return std::nullopt;
    return p;
}

Result<net::HttpResponse, std::string> fetch_public(const AvatarOptions& options,
                                                    const FetchRequest& request) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + request.timeout;
    std::string url = request.url;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        auto parts = split_url(url);
        if (!parts) return Err{std::string("bad URL")};
        if (parts->scheme != "https" && parts->scheme != "http")
            return Err{std::string("unsupported scheme")};
        bool allowed = allowed_host(options, parts->host);
        if (request.https_only && !allowed && parts->scheme != "https")
            return Err{std::string("refused: not https")};
        if (!allowed && !host_is_public(parts->host))
            return Err{std::string("refused: not a public address")};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Err{std::string("timed out")};
        net::HttpRequest req;
        req.url = url;
        req.headers = request.headers;
        req.user_agent = options.user_agent;
        req.connect_timeout = left;
        req.total_timeout = left;
        req.max_body_bytes = request.max_bytes;
        req.max_redirects = 0;
        auto answer = net::http_request(req);
        if (!answer) return Err{std::move(answer).error().message};
        if (answer->status >= 300 && answer->status < 400) {
            auto location = answer->header("Location");
            if (!location) return std::move(answer).value();
            // A credential goes to the host it was meant for only.
            std::string next = resolve_location(*parts, *location);
            auto next_parts = split_url(next);
            if (!request.headers.empty() && (!next_parts || next_parts->host != parts->host))
                return Err{std::string("refused: redirect to another host")};
            url = std::move(next);
            continue;
        }
        return std::move(answer).value();
    }
    return Err{std::string("too many redirects")};
}

}  // namespace wf::core::avatars::detail
