#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/header_line.h"
#include "util/strings.h"

namespace wf::net {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HttpResponse response;
    std::size_t max_body = 0;
    bool too_large = false;
    bool started = false;
    const std::function<bool(const sockaddr*)>* allow_peer = nullptr;
    std::string refused_peer;  // the address allow_peer refused, when it did
};

std::string address_text(const sockaddr* a) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
    return buf[0] ? std::string(buf) : std::string("unknown");
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    const auto* peer = reinterpret_cast<const sockaddr*>(&address->addr);
    if (t->allow_peer && *t->allow_peer && !(*t->allow_peer)(peer)) {
        if (t->refused_peer.empty()) t->refused_peer = address_text(peer);
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->response.body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t->response.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    HeaderLine line = read_header_line(std::string_view(data, n));
    if (line.kind == HeaderLine::Kind::Status) {
        // A new answer begins: keep only its headers.
        t->started = true;
        t->response.headers.clear();
        return n;
    }
    if (line.kind != HeaderLine::Kind::Field) return n;
    if (equals_ignoring_ascii_case(line.name, "content-length")) {
        const auto announced = content_length_value(line.value);
        if (announced && *announced > t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    t->response.headers.emplace_back(std::move(line.name), std::move(line.value));
    return n;
}

HttpError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpError::Kind::InvalidRequest;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpError::Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpError::Kind::Tls;
        default:
            return HttpError::Kind::Transfer;
    }
}

struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* connect_to = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        curl_slist_free_all(connect_to);
        if (h) curl_easy_cleanup(h);
    }
};

// ---- the streamed form ----

struct StreamTransfer {
    CURL* easy = nullptr;
    const BodyPieceFn* on_piece = nullptr;
    HttpHead head;
    std::size_t max_body = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool stopped = false;  // the receiver had enough
    bool started = false;
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
};

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const std::size_t n = size * count;
    t->last_byte = std::chrono::steady_clock::now();
    HeaderLine line = read_header_line(std::string_view(data, n));
    if (line.kind == HeaderLine::Kind::Status) {
        t->started = true;
        t->head.headers.clear();
        return n;
    }
    if (line.kind == HeaderLine::Kind::Field)
        t->head.headers.emplace_back(std::move(line.name), std::move(line.value));
    return n;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<StreamTransfer*>(user);
    const std::size_t n = size * count;
    t->last_byte = std::chrono::steady_clock::now();
    t->received += n;
    if (t->received > t->max_body) {
        t->too_large = true;
        return 0;
    }
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->head.status = static_cast<int>(status);
    if ((*t->on_piece)(t->head, std::string_view(data, n)) == StreamStep::Stop) {
        t->stopped = true;
        return 0;  // ends the transfer; the call still succeeds
    }
    return n;
}

// "60 s", or "400 ms" for a limit that is not whole seconds.
std::string idle_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? fmt("{} s", limit.count() / 1000)
                                     : fmt("{} ms", limit.count());
}

struct Multi {
    CURLM* m = curl_multi_init();
    CURL* added = nullptr;
    ~Multi() {
        if (added) curl_multi_remove_handle(m, added);
        if (m) curl_multi_cleanup(m);
    }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equals_ignoring_ascii_case(k, name)) return v;
    return std::nullopt;
}

std::string HttpResponse::status_text() const {
    std::string_view reason = canonical_reason(status);
    return reason.empty() ? std::to_string(status) : fmt("{} {}", status, reason);
}

// What every request sets the same way: the URL, http/https only (also on redirects), the
// redirect budget, the time-outs, certificate and host-name checks with the program's trust
// store, the user agent, the headers, connection overrides, and the method with its body.
namespace {

void apply_request(Easy& easy, const HttpRequest& req, char* errbuf) {
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    const char* protocols = req.https_only ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trust store the rest of the program uses (OpenSSL's variables), so a test CA given
    // through SSL_CERT_FILE is trusted here too.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f)
        curl_easy_setopt(h, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d)
        curl_easy_setopt(h, CURLOPT_CAPATH, d);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
    for (const auto& [name, value] : req.headers)
        easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
    if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    for (const auto& c : req.connect_to)
        easy.connect_to = curl_slist_append(easy.connect_to, c.c_str());
    if (easy.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);
    if (req.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else if (req.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (!req.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body.size()));
        }
    }
}

}  // namespace

Result<HttpResponse, HttpError> http_request(const HttpRequest& req) {
    global_init_once();
    Easy easy;
    if (!easy.h)
        return Err{HttpError{HttpError::Kind::Transfer, "could not create an HTTP client"}};
    CURL* h = easy.h;
    Transfer t;
    t.max_body = req.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    apply_request(easy, req, errbuf);
    if (req.stall_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>((req.stall_timeout.count() + 999) / 1000));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (req.allow_peer) {
        t.allow_peer = &req.allow_peer;
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        HttpError e;
        e.response_started = t.started;
        if (!t.refused_peer.empty()) {
            e.kind = HttpError::Kind::Connect;
            e.message = "address not allowed: " + t.refused_peer;
        } else if (t.too_large) {
            e.kind = HttpError::Kind::BodyTooLarge;
            e.message = fmt("the response body is larger than {} bytes", req.max_body_bytes);
        } else {
            e.kind = kind_of(code);
            e.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        }
        return Err{std::move(e)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    char* final_url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        t.response.final_url = final_url;
    return std::move(t.response);
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equals_ignoring_ascii_case(k, name)) return v;
    return std::nullopt;
}

Result<HttpHead, HttpError> http_stream(const HttpRequest& req, const HttpStreamLimits& limits,
                                        const BodyPieceFn& on_piece) {
    global_init_once();
    Easy easy;
    Multi multi;
    if (!easy.h || !multi.m)
        return Err{HttpError{HttpError::Kind::Transfer, "could not create an HTTP client"}};
    CURL* h = easy.h;
    StreamTransfer t;
    t.easy = h;
    t.on_piece = &on_piece;
    t.max_body = req.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    apply_request(easy, req, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

    // The multi interface, so that the stop request and the idle limit are looked at every
    // 100 ms whatever the connection does.
    if (curl_multi_add_handle(multi.m, h) != CURLM_OK)
        return Err{HttpError{HttpError::Kind::Transfer, "could not start the HTTP transfer"}};
    multi.added = h;
    t.last_byte = std::chrono::steady_clock::now();
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.m, &running) != CURLM_OK)
            return Err{HttpError{HttpError::Kind::Transfer, "the HTTP transfer failed", t.started}};
        if (running == 0) break;
        if (limits.stop.stop_requested())
            return Err{
                HttpError{HttpError::Kind::Transfer, "the request was cancelled", t.started}};
        if (limits.idle_timeout.count() > 0 &&
            std::chrono::steady_clock::now() - t.last_byte >= limits.idle_timeout)
            return Err{HttpError{HttpError::Kind::Timeout,
                                 fmt("no data received for {}", idle_text(limits.idle_timeout)),
                                 t.started}};
        int ready = 0;
        curl_multi_poll(multi.m, nullptr, 0, 100, &ready);
    }
    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.m, &queued))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    if (code != CURLE_OK && !t.stopped) {
        HttpError e;
        e.response_started = t.started;
        if (t.too_large) {
            e.kind = HttpError::Kind::BodyTooLarge;
            e.message = fmt("the response body is larger than {} bytes", req.max_body_bytes);
        } else {
            e.kind = kind_of(code);
            e.message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        }
        return Err{std::move(e)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.head.status = static_cast<int>(status);
    return std::move(t.head);
}

std::string_view canonical_reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace wf::net
