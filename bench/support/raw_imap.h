// Shared pieces of the benchmarks: a minimal blocking TLS IMAP client that only reads bytes up
// to a marker (the floor the benchmarks compare with), the median, and where the corpus
// generator lives.
#pragma once

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/must.h"

namespace wf::bench {

// The floor: blocking OpenSSL, no parsing beyond finding the completion line.
class RawClient {
  public:
    RawClient(std::uint16_t port, const std::string& ca_file) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &res) != 0)
            die("getaddrinfo");
        fd_ = ::socket(res->ai_family, res->ai_socktype, 0);
        if (::connect(fd_, res->ai_addr, res->ai_addrlen) != 0) die("connect");
        freeaddrinfo(res);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        SSL_set1_host(ssl_, "localhost");
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) die("TLS handshake of the floor client");
        read_until("\r\n");  // greeting
    }
    ~RawClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
    }

    void send(const std::string& line) {
        std::string l = line + "\r\n";
        if (SSL_write(ssl_, l.data(), static_cast<int>(l.size())) <= 0) die("write");
    }
    // Reads until `marker` has been seen; returns the bytes read.
    std::size_t read_until(const std::string& marker) {
        std::size_t total = 0;
        std::string tail;
        char buf[65536];
        while (true) {
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) die("read");
            total += static_cast<std::size_t>(n);
            tail.append(buf, static_cast<std::size_t>(n));
            if (tail.find(marker) != std::string::npos) return total;
            if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
        }
    }

  private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// $WF_GEN_CORPUS, else the generator of the shared tools beside this checkout.
inline std::string corpus_generator() {
    if (const char* c = std::getenv("WF_GEN_CORPUS")) return c;
    return std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py";
}

}  // namespace wf::bench
