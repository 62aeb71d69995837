#include "support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace wf::testing {

using namespace std::chrono;

Peer::Peer(ScriptServer& server, int fd) : server_(server), fd_(fd) {}

Peer::~Peer() {
    close();
}

void Peer::close() {
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    closed_ = true;
}

bool Peer::start_tls() {
    if (!server_.ctx_ || fd_ < 0) return false;
    ssl_ = SSL_new(server_.ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
        ++server_.tls_failures_;  // the client refused us: some tests want exactly that
        close();
        return false;
    }
    return true;
}

bool Peer::wait_readable(milliseconds timeout) {
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

long Peer::read_some(char* buf, std::size_t n, milliseconds timeout) {
    if (fd_ < 0 || !wait_readable(timeout)) return -1;
    if (ssl_) {
        int got = SSL_read(ssl_, buf, static_cast<int>(n));
        if (got <= 0) close_notify_ = SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN;
        return got > 0 ? got : 0;
    }
    ssize_t got = ::recv(fd_, buf, n, 0);
    return got > 0 ? got : 0;
}

void Peer::send(std::string_view bytes) {
    if (fd_ < 0) return;
    std::size_t off = 0;
    while (off < bytes.size()) {
        long w = ssl_ ? SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                      : ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) {
            closed_ = true;
            return;
        }
        off += static_cast<std::size_t>(w);
    }
}

std::string Peer::read_line(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (true) {
        std::size_t eol = pending_.find("\r\n");
        if (eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 2);
            server_.record(line);
            return line;
        }
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            closed_ = true;
            return {};
        }
        char buf[16384];
        long got = read_some(buf, sizeof buf, left);
        if (got <= 0) {
            closed_ = true;
            return {};
        }
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

std::string Peer::read_bytes(std::size_t n, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (pending_.size() < n) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        char buf[65536];
        long got = left.count() > 0 ? read_some(buf, sizeof buf, left) : -1;
        if (got <= 0) {
            closed_ = true;
            break;
        }
        pending_.append(buf, static_cast<std::size_t>(got));
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

void Peer::expect(std::string_view line) {
    std::string got = read_line();
    if (got != line) server_.fail("expected \"" + std::string(line) + "\", got \"" + got + "\"");
}

std::string Peer::expect_command(std::string_view command) {
    std::string got = read_line();
    std::size_t sp = got.find(' ');
    std::string tag = sp == std::string::npos ? got : got.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : got.substr(sp + 1);
    if (rest != command)
        server_.fail("expected command \"" + std::string(command) + "\", got \"" + got + "\"");
    return tag;
}

bool Peer::wait_closed(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (fd_ >= 0) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return false;
        char buf[4096];
        long got = read_some(buf, sizeof buf, left);
        if (got == 0) {
            closed_ = true;
            return true;
        }
        if (got > 0) pending_.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

ScriptServer::ScriptServer(Mode mode, Script script, std::string cert_file, std::string key_file)
    : mode_(mode), script_(std::move(script)) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
    if (!cert_file.empty()) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("script server: cannot load " + cert_file);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("script server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(ctx_);
}

void ScriptServer::run() {
    std::vector<std::thread> peers;
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
        ++active_;
        peers.emplace_back([this, fd] {
            Peer peer(*this, fd);
            if (mode_ == Mode::Plain || peer.start_tls()) script_(peer);
            --active_;
        });
    }
    for (auto& t : peers) t.join();
}

void ScriptServer::record(std::string line) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(line));
}

void ScriptServer::fail(std::string what) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(what));
}

std::vector<std::string> ScriptServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> ScriptServer::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

SilentPort::SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("SilentPort: no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd_);
        throw std::runtime_error("SilentPort: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() {
    ::close(fd_);
}

}  // namespace wf::testing
