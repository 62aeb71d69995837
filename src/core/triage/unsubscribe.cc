#include "core/triage/unsubscribe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "net/http_client.h"
#include "net/public_address.h"
#include "util/strings.h"

namespace wf::triage {

using core::CoreError;

namespace {

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct UrlParts {
    std::string scheme;
    std::string host;    // without brackets for IPv6
    std::string origin;  // scheme://authority
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts p;
    p.scheme = lower_ascii(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    p.origin = std::string(url.substr(0, sep + 3)) + std::string(authority);
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        p.host = std::string(authority.substr(1, close - 1));
    } else {
        p.host = std::string(authority.substr(0, authority.find(':')));
    }
    if (p.host.empty()) return std::nullopt;
    p.host = lower_ascii(p.host);
    return p;
}

// Every address the host resolves to must be public (or allowed).
Result<void, CoreError> check_public_host(const std::string& host,
                                          const std::vector<std::string>& allowed) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
        return Err{CoreError::web("Could not resolve " + host + ": " + gai_strerror(rc))};
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(found, freeaddrinfo);
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (!net::is_allowed_peer(ai->ai_addr, allowed))
            return Err{CoreError::bad_request(
                "Refusing to unsubscribe through a local or private address (" + host + ")")};
    }
    return {};
}

Result<UrlParts, CoreError> check_target(std::string_view url, const UnsubscribeOptions& o) {
    auto parts = split_url(url);
    if (!parts) return Err{CoreError::bad_request("Unsubscribe address is not a valid URL")};
    if (parts->scheme != "https")
        return Err{CoreError::bad_request(
            "Unsubscribe address is not https; refusing to send it in the clear")};
    WF_TRY_VOID(check_public_host(parts->host, o.allowed_addresses));
    return std::move(parts).value();
}

std::string resolve_location(const UrlParts& base, std::string_view current,
                             std::string_view location) {
    if (location.find("://") != std::string_view::npos) return std::string(location);
    if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
    if (location.starts_with("/")) return base.origin + std::string(location);
    // Relative to the current path's directory.
    std::string_view path = current.substr(base.origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.rfind('/');
    std::string dir =
        slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
    return base.origin + dir + std::string(location);
}

std::string status_reason(int status) {
    std::string_view phrase = net::canonical_reason(status);
    return "HTTP " + std::to_string(status) + " " +
           (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

std::optional<ListUnsubscribeTargets> parse_list_unsubscribe(std::string_view header) {
    ListUnsubscribeTargets t;
    std::string_view rest = header;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view piece = trim_ws(rest.substr(0, comma));
        const auto open = piece.find('<');
        const auto close = piece.rfind('>');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            const std::string_view entry = piece.substr(open + 1, close - open - 1);
            if (entry.size() >= 7) {
                if (entry.starts_with("https://") || entry.starts_with("http://")) {
                    t.http = std::string(entry);
                } else if (entry.starts_with("mailto:")) {
                    std::string_view addr = entry.substr(7);
                    addr = trim_ws(addr.substr(0, addr.find('?')));
                    if (!addr.empty()) t.mailto = std::string(addr);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!t.http && !t.mailto) return std::nullopt;
    return t;
}

Result<void, CoreError> one_click_unsubscribe(std::string_view url,
                                              const UnsubscribeOptions& options) {
    WF_TRY(UrlParts first, check_target(url, options));
    std::string current(url);
    const int hops = options.max_redirects < 0 ? 0 : options.max_redirects;
    for (int hop = 0;; ++hop) {
        net::HttpRequest req;
        req.method = "POST";
        req.url = current;
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        req.body = "List-Unsubscribe=One-Click";
        req.connect_timeout = options.timeout;
        req.total_timeout = options.timeout;
        req.max_body_bytes = options.max_body_bytes;
        req.max_redirects = 0;  // followed here, each one checked
        // The name is resolved again for the connection, and may give another address then.
        req.allow_peer = net::allow_public_peers(options.allowed_addresses);
        req.connect_to = options.connect_to;
        auto answer = net::http_request(req);
        if (!answer) {
            if (answer.error().kind == net::HttpError::Kind::BodyTooLarge &&
                answer.error().response_started)
                return Err{CoreError::web("Unsubscribe answer larger than " +
                                          std::to_string(options.max_body_bytes) + " bytes")};
            return Err{CoreError::web(answer.error().message)};
        }
        const int status = answer->status;
        if (status >= 200 && status < 300) return {};
        if (status < 300 || status >= 400) return Err{CoreError::web(status_reason(status))};
        const auto location = answer->header("Location");
        const std::string_view target = location ? trim_ws(*location) : std::string_view();
        if (target.empty() || hop >= hops) return Err{CoreError::web(status_reason(status))};
        const std::string next = resolve_location(first, current, target);
        auto parts = split_url(next);
        if (!parts || parts->host != first.host)
            return Err{
                CoreError::web(status_reason(status) + ": redirect to another host refused")};
        WF_TRY_VOID(check_target(next, options));
        current = next;
    }
}

UnsubscribeResult unsubscribe_with_header(const std::optional<std::string>& header,
                                          const UnsubscribeOptions& options) {
    using Failed = UnsubscribeResult::Failed;
    if (!header) return {Failed{"No List-Unsubscribe header found"}};
    auto targets = parse_list_unsubscribe(*header);
    if (!targets) return {Failed{"Could not parse List-Unsubscribe header"}};
    if (targets->http) {
        auto done = one_click_unsubscribe(*targets->http, options);
        if (!done) return {Failed{done.error().display()}};
        return {UnsubscribeResult::Success{}};
    }
    return {Failed{"Mailto unsubscribe requires account SMTP configuration"}};
}

}  // namespace wf::triage
