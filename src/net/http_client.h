// A small blocking HTTP(S) client over libcurl for calls to outside services: http and https
// only (also on redirects), certificate and host-name checks always on, a time-out on every
// request and a cap on every body. Call it from a worker thread, never from the GTK main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace wf::net {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;                                          // sent when not empty
    std::string user_agent;                                    // none when empty
    std::chrono::milliseconds connect_timeout{30'000};
    // The whole exchange, redirects and body included.
    std::chrono::milliseconds total_timeout{60'000};
    // Ends a transfer slower than 1 KiB/s for this long (0: no such check).
    std::chrono::milliseconds stall_timeout{0};
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    int max_redirects = 5;  // 0: redirects are not followed
    // Only https, also on redirects (an http URL fails as InvalidRequest).
    bool https_only = false;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
    std::string body;
    std::string final_url;

    bool is_success() const { return status >= 200 && status < 300; }
    // The first header of that name (compared without regard to ASCII case).
    std::optional<std::string> header(std::string_view name) const;
    // "404 Not Found": the code and its canonical reason phrase (the code alone when unknown).
    std::string status_text() const;
};

struct HttpError {
    enum class Kind {
        InvalidRequest,  // bad URL, scheme other than http/https
        Connect,         // name resolution, connection
        Tls,             // handshake, certificate or host-name check
        Timeout,
        BodyTooLarge,
        Transfer,  // anything else while sending or receiving
    };
    Kind kind = Kind::Transfer;
    std::string message;
    // Whether the server's status line arrived before the failure (so the request was sent and
    // answered, and only the body failed).
    bool response_started = false;
};

// Sends the request and collects the final answer (any status). Safe from several threads.
Result<HttpResponse, HttpError> http_request(const HttpRequest& request);

// The canonical reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view canonical_reason(int status);

}  // namespace wf::net
