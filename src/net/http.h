// One HTTP(S) request at a time, blocking, over libcurl. Every request has a time limit on the
// whole exchange and a cap on the body it accepts; only http:// and https:// URLs are fetched,
// also when redirects are followed. Run it on a worker thread, never on an event loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace wf::net {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, DELETE, ...
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;                           // sent for any method when not empty
    std::chrono::milliseconds timeout{30'000};  // the whole request, connection included
    std::chrono::milliseconds connect_timeout{30'000};
    std::size_t max_response_bytes = 8u << 20;
    // Redirects are not followed unless asked; then at most 5, to http/https only. Headers set
    // here (an Authorization) are dropped when a redirect leaves the first host.
    bool follow_redirects = false;
    // Polled while the transfer runs; returning true ends it with kCancelledText.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<HttpHeader> headers;  // of the last response, names as sent
    // The first header of that name, compared without regard to case; empty when absent.
    std::string header(std::string_view name) const;
};

inline constexpr const char* kCancelledText = "request cancelled";

// The error text is the client's own description ("Timeout was reached", "Couldn't connect to
// server: ...", "response body exceeds 8388608 bytes", "unsupported URL scheme: ftp").
Result<HttpResponse, std::string> http_send(const HttpRequest& request);

// True for a URL that starts with http:// or https:// (either case) and names a host.
bool is_http_url(std::string_view url);
// The host of an http(s) URL, lower-cased, without port or brackets; empty when there is none.
std::string url_host(std::string_view url);
// True when the host is 127.0.0.1, ::1 or localhost.
bool is_loopback_host(std::string_view host);

}  // namespace wf::net
