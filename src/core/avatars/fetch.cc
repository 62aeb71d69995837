#include "core/avatars/fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/public_address.h"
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
            !net::is_public_address(text)) {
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

Result<net::HttpResponse, CoreError> fetch_public(const AvatarOptions& options,
                                                  const FetchRequest& request) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + request.timeout;
    std::string url = request.url;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        auto parts = split_url(url);
        if (!parts) return Err{CoreError::web("bad URL")};
        if (parts->scheme != "https" && parts->scheme != "http")
            return Err{CoreError::web("unsupported scheme")};
        bool allowed = allowed_host(options, parts->host);
        if (request.https_only && !allowed && parts->scheme != "https")
            return Err{CoreError::web("refused: not https")};
        if (!allowed && !host_is_public(parts->host))
            return Err{CoreError::web("refused: not a public address")};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Err{CoreError::web("timed out")};
        net::HttpRequest req;
        req.url = url;
        req.headers = request.headers;
        req.user_agent = options.user_agent;
        req.connect_timeout = left;
        req.total_timeout = left;
        req.max_body_bytes = request.max_bytes;
        req.max_redirects = 0;
        // The name is resolved again for the connection and may give another address then: the
        // address actually connected to is judged as well.
        if (!allowed) req.allow_peer = net::allow_public_peers();
        req.connect_to = options.connect_to;
        auto answer = net::http_request(req);
        if (!answer) return Err{CoreError::web(std::move(answer).error().message)};
        if (answer->status >= 300 && answer->status < 400) {
            auto location = answer->header("Location");
            if (!location) return std::move(answer).value();
            // A credential goes to the host it was meant for only.
            std::string next = resolve_location(*parts, *location);
            auto next_parts = split_url(next);
            if (!request.headers.empty() && (!next_parts || next_parts->host != parts->host))
                return Err{CoreError::web("refused: redirect to another host")};
            url = std::move(next);
            continue;
        }
        return std::move(answer).value();
    }
    return Err{CoreError::web("too many redirects")};
}

}  // namespace wf::core::avatars::detail
