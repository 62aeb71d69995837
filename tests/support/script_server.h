// A scripted line-protocol server on 127.0.0.1 for client tests: each accepted connection runs
// the test's script (send, expect, stall, close), over plain TCP or TLS. Every wait is bounded.
// What the client sent is recorded; mismatches become failures the test reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace wf::testing {

class ScriptServer;

// One accepted connection, as the script sees it.
class Peer {
  public:
    // Sends bytes as they are.
    void send(std::string_view bytes);
    // The next line without its CRLF; empty and closed() when the client closed or nothing came
    // within the timeout.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Exactly n bytes (a literal); fewer when the client closed.
    std::string read_bytes(std::size_t n,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads a line and records a failure unless it equals `line`.
    void expect(std::string_view line);
    // Reads a line and records a failure unless it ends with `suffix` (e.g. a command after
    // its tag). Returns the tag (the text before the first space).
    std::string expect_command(std::string_view command);
    // TLS handshake as the server now (after STARTTLS).
    bool start_tls();
    // Waits until the client closes the connection; true when it did within the timeout.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close();
    bool closed() const { return closed_; }
    // Over TLS: the client ended its side with close_notify (not a bare TCP close).
    bool closed_with_close_notify() const { return close_notify_; }

  private:
    friend class ScriptServer;
    Peer(ScriptServer& server, int fd);
    ~Peer();
    bool wait_readable(std::chrono::milliseconds timeout);
    long read_some(char* buf, std::size_t n, std::chrono::milliseconds timeout);

    ScriptServer& server_;
    int fd_;
    SSL* ssl_ = nullptr;
    std::string pending_;
    bool closed_ = false;
    bool close_notify_ = false;
};

class ScriptServer {
  public:
    enum class Mode { Plain, Tls };
    using Script = std::function<void(Peer&)>;

    // For Tls, cert_file and key_file name the server certificate.
    ScriptServer(Mode mode, Script script, std::string cert_file = {}, std::string key_file = {});
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Every line the clients sent, in order, over all connections.
    std::vector<std::string> received() const;
    std::vector<std::string> failures() const;
    int connections() const { return connections_.load(); }
    // TLS handshakes that failed (the client refused the certificate, or spoke plain text).
    int tls_failures() const { return tls_failures_.load(); }
    // True once the script of every accepted connection has returned.
    bool idle() const { return active_.load() == 0; }

  private:
    friend class Peer;
    void run();
    void record(std::string line);
    void fail(std::string what);

    Mode mode_;
    Script script_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> active_{0};
    std::atomic<int> tls_failures_{0};
    mutable std::mutex mutex_;  // guards received_ and failures_
    std::vector<std::string> received_;
    std::vector<std::string> failures_;
    std::thread thread_;
};

// A port on 127.0.0.1 that accepts connections and never says a word (nor reads one): a server
// that hangs before its greeting or its TLS handshake.
class SilentPort {
  public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace wf::testing
