// A TCP relay on 127.0.0.1 between the client and a server that spoils connections as it is
// told: cuts one at a byte offset of either direction, stalls it for a while, or delays every
// chunk (of at most a given size: a slow link that keeps moving). The bytes are TLS; what a
// connection carries (a FETCH, an IDLE, an APPEND, a MOVE, SMTP DATA) is known from what the client
// is made to do while the fault is armed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wf::testing {

struct ProxyFault {
    enum class Kind { Cut, Stall, Delay } kind = Kind::Cut;
    bool upstream = false;               // counts the client's bytes (else the server's)
    std::uint64_t at_byte = 0;           // in that direction, from the connection's start
    std::chrono::milliseconds idle{0};   // or: once the connection was quiet this long (IDLE)
    std::chrono::milliseconds pause{0};  // Stall: how long; Delay: per chunk
    std::size_t chunk = 0;  // Delay: at most this many bytes a chunk, a trickle (0: as they come)
};

class FaultProxy {
  public:
    explicit FaultProxy(std::uint16_t target);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // The next connections accepted get these faults, one each, in order; later ones pass.
    void arm(std::vector<ProxyFault> faults);
    // Faults that were armed and have struck, all and by kind.
    int struck() const { return cuts_ + stalls_ + delays_; }
    int cuts() const { return cuts_; }
    int stalls() const { return stalls_; }
    int delays() const { return delays_; }
    int accepted() const { return accepted_; }
    // Cuts every open connection now (the server "went away").
    void cut_all();

  private:
    void serve(int client, std::optional<ProxyFault> fault);
    std::uint16_t target_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    void strike(const ProxyFault& fault);
    std::atomic<int> cuts_{0}, stalls_{0}, delays_{0};
    std::atomic<int> accepted_{0};
    std::atomic<std::uint64_t> cut_generation_{0};
    std::mutex mutex_;  // guards armed_ and threads_
    std::vector<ProxyFault> armed_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace wf::testing
