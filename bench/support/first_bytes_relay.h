// A TCP relay on 127.0.0.1 in front of a server that notes when each connection's client sent its
// first bytes: for a mail client on IMAP over TLS, its ClientHello, the first thing its first
// command puts on the wire. Without a server, each connection is closed once those bytes have
// come (nothing is answered). Times are steady_clock's (CLOCK_MONOTONIC), which every process on
// the machine shares, so a child's start can be set beside them. One thread serves every
// connection in one poll loop, waking at least every 100 ms to look at its end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wf::bench {

class FirstBytesRelay {
  public:
    // `target`: the server's port on 127.0.0.1; none: there is no server.
    explicit FirstBytesRelay(std::optional<std::uint16_t> target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the relay could not listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        loop_ = std::thread([this] { serve(); });
    }
    ~FirstBytesRelay() {
        stopping_ = true;
        loop_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            if (p.server >= 0) ::close(p.server);
        }
        ::close(listener_);
    }
    FirstBytesRelay(const FirstBytesRelay&) = delete;
    FirstBytesRelay& operator=(const FirstBytesRelay&) = delete;

    std::uint16_t port() const { return port_; }

    // When the first client bytes came of the first connection accepted at or after `since`
    // (steady ns); none while none has come.
    std::optional<long long> first_bytes_after(long long since) const {
        std::lock_guard lock(mutex_);
        for (const Seen& s : seen_)
            if (s.accepted >= since && s.first_bytes >= 0) return s.first_bytes;
        return std::nullopt;
    }

  private:
    static long long now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    struct Pair {
        int client;
        int server;  // -1 without a server
        std::size_t seen;  // its entry in seen_
    };
    struct Seen {
        long long accepted;
        long long first_bytes = -1;
    };

    int connect_target() const {
        if (!target_) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(*target_);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    // Copies what one side has to the other; false once the pair is done.
    bool pass(Pair& p, bool from_client) {
        char buffer[16384];
        const ssize_t n = ::read(from_client ? p.client : p.server, buffer, sizeof buffer);
        if (n <= 0) return false;
        if (from_client) {
            std::lock_guard lock(mutex_);
            if (seen_[p.seen].first_bytes < 0) seen_[p.seen].first_bytes = now_ns();
        }
        if (p.server < 0) return false;  // noted: nobody to hand them to
        const int to = from_client ? p.server : p.client;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(to, buffer + off, static_cast<std::size_t>(n - off));
            if (w <= 0) return false;
            off += w;
        }
        return true;
    }

    void serve() {
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});  // -1 is left out by poll
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    std::lock_guard lock(mutex_);
                    seen_.push_back({now_ns()});
                    pairs_.push_back({client, connect_target(), seen_.size() - 1});
                }
            }
            std::vector<Pair> open;
            for (std::size_t i = 0; i + 1 < fds.size(); i += 2) {
                Pair& p = pairs_[i / 2];
                bool alive = true;
                if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) alive = pass(p, true);
                if (alive && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                    alive = pass(p, false);
                if (alive) {
                    open.push_back(p);
                } else {
                    ::close(p.client);
                    if (p.server >= 0) ::close(p.server);
                }
            }
            // Those accepted in this turn were not polled yet.
            for (std::size_t i = (fds.size() - 1) / 2; i < pairs_.size(); ++i)
                open.push_back(pairs_[i]);
            pairs_.swap(open);
        }
    }

    std::optional<std::uint16_t> target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<Pair> pairs_;  // the relay thread's alone (and the destructor's after it)
    mutable std::mutex mutex_;  // guards seen_
    std::vector<Seen> seen_;
    std::thread loop_;
};

}  // namespace wf::bench
