// A local HTTP/1.1 server that plays an outside web service (an OAuth provider's token, user-info
// and authorization endpoints) for tests: 127.0.0.1, a free port, one thread per connection,
// answers from a handler, every request recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wf::testing {

struct FixtureRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct FixtureResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the answer is written
};

class HttpFixture {
  public:
    using Handler = std::function<FixtureResponse(const FixtureRequest&)>;

    explicit HttpFixture(Handler handler);
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;

    std::vector<FixtureRequest> requests() const;
    std::size_t request_count(const std::string& path) const;

  private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;  // guards requests_ and workers_
    std::vector<FixtureRequest> requests_;
    std::vector<std::thread> workers_;
};

// Splits "a=b&c=d" (form encoding) into pairs in order, decoded.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body);

}  // namespace wf::testing
