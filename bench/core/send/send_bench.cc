// send_bench [--count N] [--attachment-bytes N] [--smoke]   (--smoke: 5 messages, 64 KiB each)
//
// A local SMTP sink (plain TCP on 127.0.0.1, accepts everything, keeps nothing) receives N
// messages twice: built and delivered by the program's own path (the outgoing builder and the
// SMTP client, one connection per message as a send makes), and as the raw SMTP dialogue of the
// same bytes over a bare socket (the floor). Prints both times, their ratio and the process's
// peak memory after the builds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/send/send.h"
#include "mime/outgoing.h"
#include "smtp/client.h"
#include "support/smoke.h"

namespace {

using Clock = std::chrono::steady_clock;

void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The sink's side of one connection: replies to each command line; in DATA, reads to the end
// marker without keeping the bytes.
void serve(int fd) {
    send_all(fd, "220 sink ESMTP\r\n");
    std::string buf;
    bool in_data = false;
    char chunk[65536];
    while (true) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        while (true) {
            if (in_data) {
                const auto end = buf.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    if (buf.size() > 8) buf.erase(0, buf.size() - 8);
                    break;
                }
                buf.erase(0, end + 5);
                in_data = false;
                send_all(fd, "250 2.0.0 accepted\r\n");
                continue;
            }
            const auto eol = buf.find("\r\n");
            if (eol == std::string::npos) break;
            const std::string line = buf.substr(0, eol);
            buf.erase(0, eol + 2);
            if (line.rfind("EHLO", 0) == 0)
                send_all(fd, "250-sink\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
            else if (line.rfind("AUTH", 0) == 0)
                send_all(fd, "235 2.7.0 ok\r\n");
            else if (line == "DATA") {
                send_all(fd, "354 go on\r\n");
                in_data = true;
            } else if (line == "QUIT") {
                send_all(fd, "221 bye\r\n");
                ::close(fd);
                return;
            } else
                send_all(fd, "250 ok\r\n");
        }
    }
    ::close(fd);
}

struct Sink {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    Sink() {
        listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        acceptor = std::thread([this] {
            while (!stopping) {
                int fd = ::accept(listen_fd, nullptr, nullptr);
                if (fd < 0) break;
                std::thread(serve, fd).detach();
            }
        });
    }
    ~Sink() {
        stopping = true;
        ::shutdown(listen_fd, SHUT_RDWR);
        ::close(listen_fd);
        acceptor.join();
    }
};

std::string read_reply(int fd) {
    std::string r;
    char c;
    // A reply ends with a line whose fourth character is a space.
    std::string line;
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') {
            r += line;
            if (line.size() >= 4 && line[3] == ' ') break;
            line.clear();
        }
    }
    return r;
}

// The floor: the same dialogue and the same DATA bytes over a bare socket.
void raw_send(std::uint16_t port, const wf::mime::BuiltMessage& m, const std::string& stuffed) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    read_reply(fd);
    const auto say = [&](const std::string& line) {
        send_all(fd, line);
        read_reply(fd);
    };
    say("EHLO bench\r\n");
    say("AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n");
    say("MAIL FROM:<" + m.envelope_from + ">\r\n");
    for (const auto& r : m.envelope_to) say("RCPT TO:<" + r + ">\r\n");
    say("DATA\r\n");
    send_all(fd, stuffed);
    read_reply(fd);
    say("QUIT\r\n");
    ::close(fd);
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1000;
    std::size_t attachment_bytes = 1 << 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--attachment-bytes"))
            attachment_bytes = std::strtoul(argv[i + 1], nullptr, 10);
    }
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    if (smoke) count = 5, attachment_bytes = 64 << 10;
    Sink sink;
    wf::mime::OutgoingMessage m;
    m.from = {"Alice", "alice@example.org"};
    m.to = {{"Bob", "bob@example.com"}};
    m.bcc = {{std::nullopt, "carol@example.com"}};
    m.subject = "Quarterly figures — Q4";
    m.body_text = "Hello Bob,\n\nthe figures are attached.\n";
    m.body_html = "<p>Hello Bob,</p><p>the figures are attached.</p>";
    std::string data(attachment_bytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    m.attachments.push_back({"figures.pdf", "application/pdf", std::move(data), ""});
    const long before_kib = peak_kib();

    wf::SmtpConfig config{"127.0.0.1", sink.port, wf::Security::None, "bob", false};
    const auto credential = wf::smtp::SmtpCredential::password("secret");
    std::size_t bytes = 0, scratch = 0;
    // The builder's memory: a run of builds and sends on their own.
    for (int i = 0; i < 20; ++i) {
        auto built = wf::mime::build_message(m);
        if (!built)
            return std::fprintf(stderr, "build failed: %s\n", built.error().display().c_str()), 1;
        auto sent =
            wf::core::send::deliver_smtp(config, credential, *built, 1, std::chrono::seconds(30));
        if (!sent)
            return std::fprintf(stderr, "send failed: %s\n", sent.error().display().c_str()), 1;
    }
    const long after_kib = peak_kib();

    const auto tb = Clock::now();
    for (int i = 0; i < count; ++i) scratch += wf::mime::build_message(m)->bytes.size();
    const double build_only = std::chrono::duration<double>(Clock::now() - tb).count();
    const auto ts = Clock::now();
    auto once = wf::mime::build_message(m);
    // What the client does to the message before DATA: one scan, no copy.
    for (int i = 0; i < count; ++i) scratch += wf::smtp::DataStream(once->bytes).pieces().size();
    const double stuff_total = std::chrono::duration<double>(Clock::now() - ts).count();

    // The three timed paths take turns message by message (in a rotating order), so a change in
    // the machine's load falls on each of them alike: build + send (ours), our SMTP client on
    // the prebuilt bytes, and the raw dialogue of the same bytes over a bare socket (the floor).
    const std::string stuffed = wf::smtp::dot_stuff(once->bytes);
    double ours = 0, client_only = 0, floor = 0;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int path = (i + k) % 3;
            const auto start = Clock::now();
            if (path == 0) {
                auto built = wf::mime::build_message(m);
                if (!built)
                    return std::fprintf(stderr, "build failed: %s\n",
                                        built.error().display().c_str()),
                           1;
                bytes += built->bytes.size();
                if (!wf::core::send::deliver_smtp(config, credential, *built, 1,
                                                  std::chrono::seconds(30)))
                    return std::fprintf(stderr, "send failed\n"), 1;
            } else if (path == 1) {
                if (!wf::core::send::deliver_smtp(config, credential, *once, 1,
                                                  std::chrono::seconds(30)))
                    return std::fprintf(stderr, "send of the prebuilt message failed\n"), 1;
            } else {
                raw_send(sink.port, *once, stuffed);
            }
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            (path == 0 ? ours : path == 1 ? client_only : floor) += took;
        }
    }

    std::printf("send_bench: %d messages of %.1f MB (attachment %zu bytes)\n", count,
                static_cast<double>(bytes) / count / 1e6, attachment_bytes);
    std::printf("  build + SMTP (ours)      %8.3f s\n", ours);
    std::printf("    of which building      %8.3f s, DATA scan %.3f s\n", build_only, stuff_total);
    std::printf("  SMTP client, prebuilt    %8.3f s\n", client_only);
    std::printf("  raw SMTP of same bytes   %8.3f s   (floor)\n", floor);
    std::printf("  ratio                    %8.2f x   (goal <= 1.30)\n", ours / floor);
    std::printf("  peak RSS before/after    %ld / %ld KiB (one message %.1f MB)\n", before_kib,
                after_kib, static_cast<double>(once->bytes.size()) / 1e6);
    if (scratch == 0) return std::fprintf(stderr, "nothing was built\n"), 1;
    if (smoke) wf::bench::smoke_reached_end("send_bench");
    return 0;
}
