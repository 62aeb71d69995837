// A streamed chat reply as the three services send it: server-sent events (OpenAI, Anthropic)
// or one JSON object a line (Ollama), served over a real local HTTP connection in chunks of a
// chosen size so that lines and characters fall across network pieces. Input: byte 0 picks the
// service, byte 1 the chunk size, the rest is the body. Every piece of text handed on is
// non-empty valid UTF-8, and a reply counts as complete only when the body marked it so.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ai/provider.h"
#include "util/utf8.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// One connection at a time: reads the request, answers 200 with the current body in chunked
// coding, closes.
class StreamServer {
  public:
    StreamServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        require(fd_ >= 0, "socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        require(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        require(::listen(fd_, 16) == 0, "listen");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
    }

    int port() const { return port_; }

    void set(std::string body, std::size_t piece) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        piece_ = piece;
    }

  private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            answer(c);
            ::close(c);
        }
    }

    static bool send_all(int c, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void answer(int c) {
        // The request: headers, then Content-Length bytes of body.
        std::string in;
        char buf[4096];
        std::size_t need = std::string::npos;
        for (int reads = 0; reads < 1000; ++reads) {
            std::size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t length = 0;
                std::size_t at = in.find("ontent-Length:");
                if (at == std::string::npos) at = in.find("ontent-length:");
                if (at != std::string::npos && at < end)
                    length = std::strtoul(in.c_str() + at + 14, nullptr, 10);
                need = end + 4 + length;
            }
            if (need != std::string::npos && in.size() >= need) break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        std::string body;
        std::size_t piece;
        {
            std::lock_guard lock(mutex_);
            body = body_;
            piece = piece_;
        }
        if (!send_all(c,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
            return;
        // Each chunk in one send: three sends a chunk tripled the system calls and packets of
        // a body cut into single bytes, which was most of what an execution cost.
        std::string chunk;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            std::string_view part = std::string_view(body).substr(at, piece);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            chunk.assign(size);
            chunk.append(part);
            chunk.append("\r\n");
            if (!send_all(c, chunk)) return;
        }
        send_all(c, "0\r\n\r\n");
        ::shutdown(c, SHUT_WR);
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;  // guards body_ and piece_
    std::string body_;
    std::size_t piece_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::ai;
    static StreamServer server;
    if (size < 2) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    server.set(body, 1 + data[1] % 64);

    AiConnection connection;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    connection.openai_base_url = base;
    connection.anthropic_base_url = base;
    connection.connect_timeout = std::chrono::milliseconds(2000);
    connection.idle_timeout = std::chrono::milliseconds(2000);
    std::unique_ptr<ChatProvider> provider;
    std::string_view complete_mark;
    switch (data[0] % 3) {
        case 0:
            provider = openai_provider_new("k", std::nullopt, connection);
            complete_mark = "[DONE]";
            break;
        case 1:
            provider = anthropic_provider_new("k", std::nullopt, connection);
            complete_mark = "message_stop";
            break;
        default:
            provider = ollama_provider_new(base, std::nullopt, connection);
            complete_mark = "done";
            break;
    }
    auto result = provider->stream_chat({ChatMessage{ChatRole::User, "hi"}}, [](std::string p) {
        require(!p.empty(), "a piece of reply text is not empty");
        require(wf::is_valid_utf8(p), "a piece of reply text is valid UTF-8");
    });
    if (result) require(body.find(complete_mark) != std::string::npos, "complete only when marked");
    return 0;
}
