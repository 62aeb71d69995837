#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "util/strings.h"

namespace wf::net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    const std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(u.get(), CURLUPART_URL, 0);
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    const std::string s(url);
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
    auto host = part(u.get(), CURLUPART_HOST, 0);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    UrlOrigin o{lower(*scheme), lower(*host), 0};
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    try {
        o.port = std::stoi(*port);
    } catch (...) {
        return std::nullopt;
    }
    return o;
}

bool is_loopback_host(std::string_view text) {
    std::string host(text);
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> refuse_credential_url(std::string_view url) {
    const auto origin = url_origin(url);
    if (!origin || origin->host.empty()) return fmt("not an http(s) URL: {}", url);
    if (origin->scheme == "http" && !is_loopback_host(origin->host))
        return fmt("refusing to send credentials to {} without TLS", origin->host);
    return std::nullopt;
}

}  // namespace wf::net
