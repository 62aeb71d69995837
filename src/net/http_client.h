// A small blocking HTTP(S) client over libcurl for calls to outside services: http and https
// only (also on redirects), certificate and host-name checks always on, a time-out on every
// request and a cap on every body. Call it from a worker thread, never from the GTK main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

struct sockaddr;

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
    // Connection overrides, "HOST:PORT:CONNECT-HOST:CONNECT-PORT" each (curl's CONNECT_TO): the
    // URL's host still names the server for TLS and the Host header. Tests point a named host
    // at a local server with it; empty in production.
    std::vector<std::string> connect_to;
    // When set, every address the client is about to connect to (the first request and each
    // redirect, after name resolution) is asked first; a refused one fails the request with
    // Connect "address not allowed: ADDR". Proxies are not used then, so the check sees the
    // real peer.
    std::function<bool(const sockaddr* address)> allow_peer;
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

// The head of an answer whose body is streamed: its status and headers, known before the first
// piece of the body arrives.
struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer

    bool is_success() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view name) const;  // any ASCII case
};

// What the receiver of a streamed body says after each piece.
enum class StreamStep { Continue, Stop };

struct HttpStreamLimits {
    // The transfer fails with a Timeout when no byte arrives for this long (0: no such check).
    // Unlike HttpRequest::stall_timeout this allows any slow rate as long as bytes keep coming.
    std::chrono::milliseconds idle_timeout{60'000};
    // A stop request ends the transfer at once: a Transfer error "the request was cancelled".
    std::stop_token stop;
};

// Called with each piece of the final answer's body as libcurl hands it over (arbitrary sizes,
// a character or a line may be split between two calls), with the head of that answer.
using BodyPieceFn = std::function<StreamStep(const HttpHead& head, std::string_view piece)>;

// Sends the request and hands the answer's body over piece by piece while it arrives, on the
// calling thread. The request's connect_timeout holds; total_timeout 0 means none (a stream may
// last long while bytes keep coming); its stall_timeout is not used (see the limits);
// max_body_bytes caps the whole streamed body. A receiver that answers Stop ends the transfer
// and the call succeeds. Gives the head of the answer (any status) once the body has ended.
Result<HttpHead, HttpError> http_stream(const HttpRequest& request, const HttpStreamLimits& limits,
                                        const BodyPieceFn& on_piece);

// The canonical reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view canonical_reason(int status);

}  // namespace wf::net
