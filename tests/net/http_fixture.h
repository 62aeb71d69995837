// A small HTTP/1.1 server for tests, bound to 127.0.0.1 on a free port, that answers from a
// table of paths and records every request. Each connection gets one answer and is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace wf::testing {

// A certificate and its key (PEM files), e.g. from make_test_ca(): the fixture then speaks HTTPS.
struct FixtureTls {
    std::filesystem::path cert;
    std::filesystem::path key;
};

struct FixtureRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;  // any case
};

struct FixtureReply {
    int status = 200;
    std::string reason;  // empty: a standard phrase for the code
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waits this long before answering at all.
    std::chrono::milliseconds delay{0};
    // Sends the status line and headers (Content-Length of the full body), then this much of
    // the body, then stalls until the client gives up or the fixture stops.
    std::optional<std::size_t> stall_after_bytes;
    // Closes the connection without answering.
    bool drop = false;
    // Leaves out Content-Length and ends the body by closing the connection.
    bool close_delimited = false;
    // When not empty, the body instead: sent in chunked coding one piece at a time, piece_gap
    // apart, so the client reads the pieces apart. After them the last chunk ends the body, or
    // the connection is cut without it, or the server stalls until the client gives up.
    std::vector<std::string> pieces;
    std::chrono::milliseconds piece_gap{30};
    bool cut_after_pieces = false;
    bool stall_after_pieces = false;
};

class HttpFixture {
  public:
    using Handler = std::function<FixtureReply(const FixtureRequest&)>;

    explicit HttpFixture(std::optional<FixtureTls> tls = std::nullopt);
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path ("https://…" in TLS mode).
    std::string url(std::string_view path) const;

    // Paths are matched without the query. An unknown path answers 404.
    void route(const std::string& path, FixtureReply reply);
    void route(const std::string& path, Handler handler);

    std::vector<FixtureRequest> requests() const;
    std::size_t count(std::string_view path) const;

  private:
    void serve();
    void handle(int fd);
    void exchange(class FixtureConnection& conn);

    SSL_CTX* tls_ = nullptr;  // set in TLS mode
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // guards routes_, requests_ and workers_
    std::map<std::string, Handler> routes_;
    std::vector<FixtureRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace wf::testing
