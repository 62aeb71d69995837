/*
 * Accepts connections on one thread and serves each on a worker thread of its own, so a slow or
 * stalled answer doesn't hold up the others. A worker does the TLS handshake if there is one,
 * reads a single request, records it, looks up the handler for its path and writes the reply, with
 * whatever delay, cut or stall the reply asks for. The routes, the request log and the worker list
 * are shared under one mutex. A pipe written once at destruction wakes the waiting poll() calls,
 * so the destructor can join the threads without sitting out long stalls.
 */
#include "net/http_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace wf::testing {
namespace {

// Comparing the sizes first keeps the index valid in both strings. The casts matter because
// tolower() is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Codes not listed still need some phrase: 201 goes out as "201 Status" unless the reply sets its
// own reason.
std::string standard_reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// One accepted connection, plain or TLS: the exchange reads and writes through it.
class FixtureConnection {
  public:
    // Takes ownership of ssl, which is null for a plain connection, but not of fd: the worker
    // closes that after handle() has returned.
    FixtureConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~FixtureConnection() {
        if (ssl_) SSL_free(ssl_);
    }
    int fd() const { return fd_; }
    // Bytes already decrypted and waiting, which poll() on the socket cannot see.
    bool has_buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }
    // Folds each TLS failure or close into -1. The caller treats zero and negative alike, as the
    // end of the connection.
    long recv(char* buf, std::size_t n) {
        if (!ssl_) return ::recv(fd_, buf, n, 0);
        int got = SSL_read(ssl_, buf, static_cast<int>(n));
        return got > 0 ? got : -1;
    }
    void send_all(std::string_view data) {
        while (!data.empty()) {
            // Either call may take only part of the data, hence the loop. On a plain socket
            // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of
            // a SIGPIPE that would end the test process.
            long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void finish_sending() {
        // The TLS closing message has to go out while the socket can still write. The shutdown
        // after it is what marks the end of a body sent without a length.
        if (ssl_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }

  private:
    int fd_;
    SSL* ssl_;
};

namespace {

template <class Sleep>
void send_pieces(FixtureConnection& conn, const FixtureReply& reply, Sleep&& sleep) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? standard_reason(reply.status) : reply.reason) +
                      "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    conn.send_all(out);
    char size[32];
    for (const std::string& piece : reply.pieces) {
        // The gap comes before each piece, the first included, so the head travels alone and three
        // pieces at 30 ms take at least 90 ms.
        sleep(reply.piece_gap);
        // Chunk sizes are hexadecimal: "data: a" goes out as "7", a line break, the text and a
        // line break. A piece must not be empty, since a size of 0 marks the end of the body.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        conn.send_all(std::string(size) + piece + "\r\n");
    }
    // Checked first, so a stall wins over a cut if both are set. Returning without
    // finish_sending() leaves out the end of the body.
    if (reply.stall_after_pieces) {
        sleep(std::chrono::milliseconds(30'000));
        return;
    }
    // Leaving out this zero-size chunk is what makes a cut: the connection then ends while the
    // client still expects more.
    if (!reply.cut_after_pieces) conn.send_all("0\r\n\r\n");
    conn.finish_sending();
}

}  // namespace

std::optional<std::string> FixtureRequest::header(std::string_view name) const {
    // The first match wins when a header is repeated; a missing header gives nullopt, which
    // differs from one sent empty.
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

HttpFixture::HttpFixture(std::optional<FixtureTls> tls) {
    if (tls) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("HttpFixture: cannot load the certificate and key");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // a free port
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("HttpFixture: cannot listen on 127.0.0.1");
    // The kernel has chosen the port by now; this overwrites addr with the real one.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("HttpFixture: pipe");
    // Started last, because serve() uses the listening socket and the pipe at once and its workers
    // use tls_.
    acceptor_ = std::thread([this] { serve(); });
}

HttpFixture::~HttpFixture() {
    // Set before the pipe is written, so a thread woken by the pipe finds the flag up. The byte is
    // not read by anyone, which keeps the pipe readable for each waiting thread.
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    // Once the acceptor has ended, no more workers can be added, so the list taken below is
    // complete.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock but joined without it: a worker may still need
        // mutex_ in exchange(), and joining while holding it would deadlock. The descriptors and
        // tls_ are released only after the joins, as workers use them.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (tls_) SSL_CTX_free(tls_);
}

std::string HttpFixture::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

void HttpFixture::route(const std::string& path, FixtureReply reply) {
    route(path, [reply](const FixtureRequest&) { return reply; });
}

void HttpFixture::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // A second route for the same path replaces the first; an exchange already under way keeps the
    // copy it took.
    routes_[path] = std::move(handler);
}

std::vector<FixtureRequest> HttpFixture::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpFixture::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Without a '?' find() gives npos and the whole target is compared, so "/loop" and "/loop?x=1"
    // both count for "/loop".
    for (const auto& r : requests_)
        if (std::string_view(r.target).substr(0, r.target.find('?')) == path) ++n;
    return n;
}

void HttpFixture::serve() {
    while (!stopping_) {
        // There is no time limit, so the pipe is what ends an idle wait at destruction.
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void HttpFixture::handle(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        // The handshake may not take longer than the request itself may.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        // A failed handshake returns before exchange(), so such a connection leaves no entry in
        // requests_.
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            return;  // a client that refused our certificate, or no TLS at all
        }
    }
    // From here conn owns ssl and frees it on return, before the worker closes fd.
    FixtureConnection conn(fd, ssl);
    exchange(conn);
}

void HttpFixture::exchange(FixtureConnection& conn) {
    const int fd = conn.fd();
    // Reads until the end of the headers and then the announced body, at most 10 s.
    std::string in;
    // One deadline covers the whole request and the remaining time is worked out anew each round,
    // so a client sending byte by byte can't extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t header_end = std::string::npos;
    std::size_t body_len = 0;
    while (true) {
        if (header_end == std::string::npos) {
            header_end = in.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                std::string head = in.substr(0, header_end);
                for (std::size_t p = 0; (p = head.find("\r\n", p)) != std::string::npos;) {
                    p += 2;
                    // The search began at the first line break, so the request line is skipped.
                    // The colon must lie before the line's end, or a line without one would borrow
                    // the next line's. stoul() skips the space and stops at the first non-digit.
                    std::size_t colon = head.find(':', p);
                    std::size_t eol = head.find("\r\n", p);
                    if (colon != std::string::npos && (eol == std::string::npos || colon < eol) &&
                        iequals(head.substr(p, colon - p), "content-length"))
                        body_len = std::stoul(head.substr(colon + 1));
                }
            }
        }
        // The 4 is the blank line's "\r\n\r\n": with header_end at 40 and a body of 7, 51 bytes
        // are needed.
        if (header_end != std::string::npos && in.size() >= header_end + 4 + body_len) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stopping_) return;
        // A TLS record can hold more than the 8192 bytes read at a time. The rest then sits
        // decrypted inside OpenSSL, and polling the socket could wait for data that has already
        // come.
        if (!conn.has_buffered()) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(left.count())) <= 0 || p[1].revents) return;
        }
        char buf[8192];
        long n = conn.recv(buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
    }

    FixtureRequest req;
    std::string_view head(in.data(), header_end);
    std::size_t eol = head.find("\r\n");
    std::string_view first = head.substr(0, eol);
    // In "GET /x?a=1 HTTP/1.1" the spaces are at 3 and 10, so the target starts at 4 and is 10 - 3
    // - 1 = 6 long.
    std::size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
    req.method = std::string(first.substr(0, s1));
    req.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
    for (std::size_t p = eol; p != std::string_view::npos && p < head.size();) {
        p += 2;
        std::size_t next = head.find("\r\n", p);
        std::string_view line = head.substr(p, next == std::string_view::npos ? next : next - p);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        p = next;
    }
    req.body = in.substr(header_end + 4, body_len);

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup and the answer: unknown paths are logged too, and a client
        // that has its response can rely on the entry. The handler is copied out and called after
        // the lock is released, so it may take its time or call the fixture itself.
        requests_.push_back(req);
        std::string path = req.target.substr(0, req.target.find('?'));
        if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
    }
    FixtureReply reply;
    if (handler) {
        reply = handler(req);
    } else {
        reply.status = 404;
        reply.body = "not found";
    }

    // A sleep that ends early when the destructor writes to the pipe.
    auto sleep_unless_stopping = [&](std::chrono::milliseconds total) {
        pollfd p{wake_[0], POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(total.count()));
    };
    if (reply.delay.count() > 0) sleep_unless_stopping(reply.delay);
    if (stopping_ || reply.drop) return;

    // Pieces take precedence: body, close_delimited and stall_after_bytes are ignored when there
    // are any.
    if (!reply.pieces.empty()) {
        send_pieces(conn, reply, sleep_unless_stopping);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? standard_reason(reply.status) : reply.reason) +
                      "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (!reply.close_delimited && reply.status != 204)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    conn.send_all(out);
    // The head above has already announced the full length unless close_delimited is set. substr()
    // limits a count beyond the body's size to the body.
    if (reply.stall_after_bytes) {
        conn.send_all(std::string_view(reply.body).substr(0, *reply.stall_after_bytes));
        sleep_unless_stopping(std::chrono::seconds(30));
        return;
    }
    if (reply.status != 204) conn.send_all(reply.body);
    conn.finish_sending();
}

}  // namespace wf::testing
