#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace wf::testing {

using Clock = std::chrono::steady_clock;

FaultProxy::FaultProxy(std::uint16_t target) : target_(target) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            std::optional<ProxyFault> fault;
            if (!armed_.empty()) {
                fault = armed_.front();
                armed_.erase(armed_.begin());
            }
            threads_.emplace_back([this, client, fault] { serve(client, fault); });
        }
    });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

void FaultProxy::arm(std::vector<ProxyFault> faults) {
    std::lock_guard lock(mutex_);
    armed_ = std::move(faults);
}

void FaultProxy::cut_all() {
    ++cut_generation_;
}

void FaultProxy::strike(const ProxyFault& fault) {
    switch (fault.kind) {
        case ProxyFault::Kind::Cut:
            ++cuts_;
            break;
        case ProxyFault::Kind::Stall:
            ++stalls_;
            break;
        case ProxyFault::Kind::Delay:
            ++delays_;
            break;
    }
}

void FaultProxy::serve(int client, std::optional<ProxyFault> fault) {
    const std::uint64_t generation = cut_generation_;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buffer[4096];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        std::uint64_t sent[2] = {0, 0};  // client → server, server → client
        auto last = Clock::now();
        bool open = true, stalled = false;
        while (open && !stopping_ && generation == cut_generation_) {
            if (fault && fault->idle.count() > 0 && Clock::now() - last >= fault->idle &&
                sent[1] > 0) {
                strike(*fault);
                if (fault->kind == ProxyFault::Kind::Stall) {
                    // Quiet for the pause, then on as before.
                    const auto until = Clock::now() + fault->pause;
                    while (Clock::now() < until && !stopping_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    fault.reset();
                    continue;
                }
                break;  // a cut while the connection sat idle
            }
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                std::size_t room = sizeof buffer;
                const bool counted =
                    fault && fault->idle.count() == 0 && (fault->upstream ? i == 0 : i == 1);
                if (counted && sent[i] < fault->at_byte)
                    room = std::min<std::uint64_t>(room, fault->at_byte - sent[i]);
                if (fault && fault->kind == ProxyFault::Kind::Delay && fault->chunk > 0)
                    room = std::min(room, fault->chunk);
                const ssize_t n = ::read(fds[i].fd, buffer, room);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (fault && fault->kind == ProxyFault::Kind::Delay)
                    std::this_thread::sleep_for(fault->pause);
                if (::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) open = false;
                sent[i] += static_cast<std::uint64_t>(n);
                last = Clock::now();
                if (counted && sent[i] >= fault->at_byte && !stalled) {
                    if (fault->kind == ProxyFault::Kind::Cut) {
                        strike(*fault);
                        open = false;
                    } else if (fault->kind == ProxyFault::Kind::Stall) {
                        strike(*fault);
                        stalled = true;
                        const auto until = Clock::now() + fault->pause;
                        while (Clock::now() < until && !stopping_)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        fault.reset();
                    }
                }
            }
        }
        if (fault && fault->kind == ProxyFault::Kind::Delay && sent[1] > 0) strike(*fault);
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
    ::close(client);
}

}  // namespace wf::testing
