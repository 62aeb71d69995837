#include "net/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "util/strings.h"

namespace wf::net {

using tcp = asio::ip::tcp;
using Kind = TransportError::Kind;

namespace {

class SharedInterruptor final : public Interruptor {
  public:
    void interrupt() override {
        flag_.store(true);
        std::lock_guard lock(mutex_);
        if (io_ && socket_) {
            tcp::socket* socket = socket_;
            asio::post(*io_, [socket] {
                std::error_code ignored;
                socket->cancel(ignored);
            });
        }
    }
    bool interrupted() const override { return flag_.load(); }
    // Only the connection's own thread calls this, between its steps.
    void clear() { flag_.store(false); }

    void attach(asio::io_context* io, tcp::socket* socket) {
        std::lock_guard lock(mutex_);
        io_ = io;
        socket_ = socket;
    }

  private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;  // guards io_ and socket_
    asio::io_context* io_ = nullptr;
    tcp::socket* socket_ = nullptr;
};

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

bool is_end_of_stream(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::connection_aborted;
}

TransportError timed_out_error() {
    return {Kind::TimedOut, "timed out"};
}
TransportError cancelled_error() {
    return {Kind::Cancelled, "operation cancelled"};
}

// A failed read or write: the end of the stream, a peer gone for a write, or another failure.
TransportError stream_error(const std::error_code& ec) {
    Kind kind = is_end_of_stream(ec)             ? Kind::Closed
                : ec == asio::error::broken_pipe ? Kind::BrokenPipe
                                                 : Kind::Io;
    return {kind, ec.message(), ec.value()};
}

// The type byte of the first TLS record the server sent, as the record layer saw its header.
struct FirstRecord {
    bool seen = false;
    unsigned char type = 0;
};

void note_first_record(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*,
                       void* arg) {
    auto* first = static_cast<FirstRecord*>(arg);
    if (write_p || content_type != SSL3_RT_HEADER || len < 1 || first->seen) return;
    first->seen = true;
    first->type = *static_cast<const unsigned char*>(buf);
}

// Record types 20 to 24 (change cipher spec, alert, handshake, application data, heartbeat)
// begin every TLS record; anything else is a server that speaks something else, such as a
// plain-text greeting ("* OK", "220 ").
bool not_a_tls_record(const FirstRecord& first, const std::error_code& result) {
    if (first.seen) return first.type < 20 || first.type > 24;
    return result.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(result.value())) == SSL_R_WRONG_VERSION_NUMBER;
}

TransportError::TlsFault certificate_fault(long verify) {
    if (verify == X509_V_OK) return TransportError::TlsFault::None;
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return TransportError::TlsFault::CertificateName;
    return TransportError::TlsFault::CertificateUntrusted;
}

}  // namespace

bool TransportError::refused() const {
    return kind == Kind::Io && code == ECONNREFUSED;
}

struct TlsTransport::Impl {
    asio::io_context io{1};
    tcp::socket socket{io};
    tcp::resolver resolver{io};
    // Ends a wait at its deadline (run_one_within): asio's own run_one_until looks at the clock
    // every second, which woke an IMAP IDLE held for many minutes once a second for nothing.
    asio::steady_timer wake{io};
    Deadline wake_at = kNoDeadline;  // where `wake` is set while a wait of it is pending
    std::uint64_t wake_armed = 0;    // the waits of `wake` started
    std::uint64_t wake_ran = 0;      // the handlers of `wake` run (fired or moved)
    std::optional<asio::ssl::context> tls_context;
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    bool secure = false;
    // No step runs past this once the connection is being ended (allow_farewell).
    Deadline farewell_cap = kNoDeadline;
    std::shared_ptr<SharedInterruptor> interruptor = std::make_shared<SharedInterruptor>();

    Impl() { interruptor->attach(&io, &socket); }
    ~Impl() { interruptor->attach(nullptr, nullptr); }

    void cancel_all() {
        std::error_code ignored;
        socket.cancel(ignored);
        resolver.cancel();
    }

    void drop_tls() {
        tls.reset();
        tls_context.reset();
        secure = false;
    }

    // One handler of the operation at most, waiting until `until`: the number of the operation's
    // handlers that ran (0 once the deadline has come, or when only the timer's wait was moved).
    std::size_t run_one_within(Deadline until) {
        if (until == kNoDeadline) return io.run_one();
        // A later deadline leaves a pending wait alone (it then ends early and is set again):
        // each step of a long transfer moves the deadline, and moving the timer costs a handler.
        if (wake_ran == wake_armed || until < wake_at) {
            wake_at = until;
            wake.expires_at(until);  // a wait still pending ends as cancelled: counted below
            ++wake_armed;
            wake.async_wait([this](const std::error_code&) {
                if (++wake_ran == wake_armed) wake_at = kNoDeadline;
            });
        }
        const std::uint64_t before = wake_ran;
        const std::size_t ran = io.run_one();
        return ran - static_cast<std::size_t>(wake_ran - before);
    }

    // Starts an operation through `initiate(done)` and runs the loop until `done` was called.
    // Returns true when the deadline passed first (the operation was then cancelled). Given
    // `quiet`, the wait also ends after that long without any step of the operation (each one a
    // read or write of the socket), counted again from each.
    template <class Initiate>
    bool run(Initiate&& initiate, bool& done, Deadline deadline,
             Clock::duration quiet = Clock::duration::zero()) {
        deadline = std::min(deadline, farewell_cap);
        // A passed deadline ends the step even when bytes are waiting: a server that never
        // stops sending must not keep an operation alive.
        if (deadline != kNoDeadline && Clock::now() >= deadline) return true;
        const auto wait_from_now = [&] {
            return quiet > Clock::duration::zero() ? std::min(deadline, deadline_after(quiet))
                                                   : deadline;
        };
        Deadline until = wait_from_now();
        io.restart();
        initiate();
        bool timed_out = false;
        while (!done) {
            if (interruptor->interrupted()) cancel_all();
            std::size_t ran = run_one_within(until);
            if (done) break;
            if (ran > 0) until = wait_from_now();  // the peer's bytes moved: the wait starts anew
            if (ran == 0) {
                if (io.stopped()) io.restart();
                if (Clock::now() >= until) {
                    timed_out = true;
                    // Cancelling keeps the connection usable (an IMAP IDLE wait goes on with
                    // DONE). A composed operation, such as a TLS record, that was between two
                    // steps is not reached by the cancel; closing ends it, so this never hangs.
                    cancel_all();
                    wake.cancel();  // nothing but the operation keeps the loops below waiting
                    auto grace = Clock::now() + std::chrono::seconds(2);
                    while (!done && io.run_one_until(grace) > 0) {
                    }
                    if (!done) {
                        std::error_code ignored;
                        socket.close(ignored);
                        io.restart();
                        while (!done && io.run_one() > 0) {
                        }
                    }
                    break;
                }
            }
        }
        return timed_out;
    }
};

TlsTransport::TlsTransport() : impl_(std::make_unique<Impl>()) {}
TlsTransport::~TlsTransport() = default;

bool TlsTransport::secure() const {
    return impl_->secure;
}

std::shared_ptr<Interruptor> TlsTransport::interruptor() const {
    return impl_->interruptor;
}

TransportResult<void> TlsTransport::connect(const std::string& host, std::uint16_t port,
                                            Deadline deadline) {
    auto& im = *impl_;
    bool done = false;
    std::error_code result;
    bool resolve_failed = false;
    // An address literal needs no lookup (which would cost a resolver thread per connection).
    std::error_code not_literal;
    const asio::ip::address literal = asio::ip::make_address(host, not_literal);
    bool timed_out = im.run(
        [&] {
            if (!not_literal) {
                im.socket.async_connect(tcp::endpoint(literal, port),
                                        [&](const std::error_code& ec) {
                                            result = ec;
                                            done = true;
                                        });
                return;
            }
            im.resolver.async_resolve(
                host, std::to_string(port),
                [&](const std::error_code& ec, tcp::resolver::results_type endpoints) {
                    if (ec) {
                        result = ec;
                        resolve_failed = true;
                        done = true;
                        return;
                    }
                    if (endpoints.empty()) {
                        result = asio::error::host_not_found;
                        resolve_failed = true;
                        done = true;
                        return;
                    }
                    asio::async_connect(im.socket, endpoints,
                                        [&](const std::error_code& ec2, const tcp::endpoint&) {
                                            result = ec2;
                                            done = true;
                                        });
                });
        },
        done, deadline);
    if (timed_out) return Err{timed_out_error()};
    if (im.interruptor->interrupted()) return Err{cancelled_error()};
    if (result)
        return Err{TransportError{resolve_failed ? Kind::Resolve : Kind::Io, result.message(),
                                  result.value()}};
    std::error_code ignored;
    im.socket.set_option(tcp::no_delay(true), ignored);
    return {};
}

TransportResult<void> TlsTransport::start_tls(const TlsOptions& options, Deadline deadline) {
    auto& im = *impl_;
    im.tls_context.emplace(asio::ssl::context::tls_client);
    SSL_CTX* ctx = im.tls_context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    std::error_code ec;
    im.tls_context->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    im.tls_context->set_verify_mode(options.accept_invalid_certs ? asio::ssl::verify_none
                                                                 : asio::ssl::verify_peer);
    im.tls.emplace(im.socket, *im.tls_context);
    SSL* ssl = im.tls->native_handle();
    bool ip = is_ip_literal(options.host);
    if (!ip) SSL_set_tlsext_host_name(ssl, options.host.c_str());  // SNI carries names only
    if (!options.accept_invalid_certs) {
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.host.c_str())
                    : SSL_set1_host(ssl, options.host.c_str());
        if (ok != 1) {
            im.drop_tls();
            return Err{TransportError{Kind::Unverifiable,
                                      "cannot check the certificate for this host name"}};
        }
    }
    FirstRecord first;
    SSL_set_msg_callback(ssl, note_first_record);
    SSL_set_msg_callback_arg(ssl, &first);
    bool done = false;
    std::error_code result;
    bool timed_out = im.run(
        [&] {
            im.tls->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& e) {
                result = e;
                done = true;
            });
        },
        done, deadline);
    SSL_set_msg_callback(ssl, nullptr);  // only the handshake's first record is of interest
    if (timed_out) {
        im.drop_tls();
        return Err{timed_out_error()};
    }
    if (im.interruptor->interrupted()) {
        im.drop_tls();
        return Err{cancelled_error()};
    }
    if (result) {
        std::string text = result.message();
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) text += wf::fmt(": {}", X509_verify_cert_error_string(verify));
        TransportError error{Kind::Tls, std::move(text), result.value()};
        error.tls_fault = not_a_tls_record(first, result) ? TransportError::TlsFault::NotTls
                                                          : certificate_fault(verify);
        if (is_end_of_stream(result)) {
            error.kind = Kind::Closed;
            error.text = "connection closed during the TLS handshake";
        } else if (result == asio::error::broken_pipe) {
            error.kind = Kind::BrokenPipe;
        }
        im.drop_tls();
        return Err{std::move(error)};
    }
    im.secure = true;
    return {};
}

TransportResult<std::size_t> TlsTransport::read_some(char* buffer, std::size_t size,
                                                     Deadline deadline, Clock::duration quiet) {
    auto& im = *impl_;
    if (im.interruptor->interrupted()) return Err{cancelled_error()};
    bool done = false;
    std::error_code result;
    std::size_t got = 0;
    auto handler = [&](const std::error_code& ec, std::size_t n) {
        result = ec;
        got = n;
        done = true;
    };
    bool timed_out = im.run(
        [&] {
            if (im.secure)
                im.tls->async_read_some(asio::buffer(buffer, size), handler);
            else
                im.socket.async_read_some(asio::buffer(buffer, size), handler);
        },
        done, deadline, quiet);
    if (got > 0) return got;  // bytes that arrived together with a cancellation still count
    if (timed_out) return Err{timed_out_error()};
    if (im.interruptor->interrupted()) return Err{cancelled_error()};
    if (result) return Err{stream_error(result)};
    return Err{TransportError{Kind::Closed, "end of stream"}};
}

TransportResult<void> TlsTransport::write_all(std::string_view bytes, Deadline deadline) {
    return write_all(std::span<const std::string_view>(&bytes, 1), deadline);
}

namespace {
// Pieces gathered into one send; Linux takes up to 1024.
constexpr std::size_t kGatherPieces = 64;
// Short pieces joined into one TLS write: a few full records.
constexpr std::size_t kTlsBatch = 64 * 1024;
}  // namespace

TransportResult<void> TlsTransport::write_all(std::span<const std::string_view> pieces,
                                              Deadline deadline) {
    auto& im = *impl_;
    if (im.interruptor->interrupted()) return Err{cancelled_error()};
    if (im.secure) {
        // The TLS stream makes a record of each write, so short pieces (a stuffing dot) are
        // joined into writes of up to kTlsBatch; a long piece is written from where it is.
        const auto write_tls = [&](std::string_view bytes) -> TransportResult<void> {
            bool done = false;
            std::error_code result;
            bool timed_out = im.run(
                [&] {
                    asio::async_write(*im.tls, asio::buffer(bytes.data(), bytes.size()),
                                      [&](const std::error_code& ec, std::size_t) {
                                          result = ec;
                                          done = true;
                                      });
                },
                done, deadline);
            if (timed_out) return Err{timed_out_error()};
            if (im.interruptor->interrupted()) return Err{cancelled_error()};
            if (result) return Err{stream_error(result)};
            return {};
        };
        std::string batch;
        for (std::string_view piece : pieces) {
            if (batch.size() + piece.size() > kTlsBatch && !batch.empty()) {
                if (auto r = write_tls(batch); !r) return r;
                batch.clear();
            }
            if (piece.size() >= kTlsBatch) {
                if (auto r = write_tls(piece); !r) return r;
            } else {
                batch += piece;
            }
        }
        if (!batch.empty()) return write_tls(batch);
        return {};
    }

    // Plain TCP: sends straight from the pieces while the socket takes them, and waits for room
    // through the event loop (so the deadline and the interruptor end the wait).
    std::size_t index = 0, offset = 0;  // the first piece not yet sent in full, and its sent part
    while (true) {
        while (index < pieces.size() && offset == pieces[index].size()) {
            ++index;
            offset = 0;
        }
        if (index == pieces.size()) return {};
        if (std::min(deadline, im.farewell_cap) != kNoDeadline &&
            Clock::now() >= std::min(deadline, im.farewell_cap))
            return Err{timed_out_error()};
        iovec iov[kGatherPieces];
        std::size_t count = 0;
        for (std::size_t i = index; i < pieces.size() && count < kGatherPieces; ++i) {
            const std::size_t skip = i == index ? offset : 0;
            if (pieces[i].size() == skip) continue;
            iov[count].iov_base = const_cast<char*>(pieces[i].data() + skip);
            iov[count].iov_len = pieces[i].size() - skip;
            ++count;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = count;
        const ssize_t sent =
            ::sendmsg(im.socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            std::size_t left = static_cast<std::size_t>(sent);
            while (left > 0) {
                const std::size_t here = std::min(left, pieces[index].size() - offset);
                offset += here;
                left -= here;
                if (offset == pieces[index].size()) {
                    ++index;
                    offset = 0;
                }
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Err{stream_error(std::error_code(errno, std::system_category()))};
        bool done = false;
        std::error_code result;
        bool timed_out = im.run(
            [&] {
                im.socket.async_wait(tcp::socket::wait_write, [&](const std::error_code& ec) {
                    result = ec;
                    done = true;
                });
            },
            done, deadline);
        if (timed_out) return Err{timed_out_error()};
        if (im.interruptor->interrupted()) return Err{cancelled_error()};
        if (result) return Err{stream_error(result)};
    }
}

bool answers_tls_at_once(const std::string& host, std::uint16_t port, const TlsOptions& options,
                         Deadline deadline) {
    TlsTransport probe;
    if (!probe.connect(host, port, deadline)) return false;
    auto handshake = probe.start_tls(options, deadline);
    if (handshake) return true;
    using Fault = TransportError::TlsFault;
    const Fault fault = handshake.error().tls_fault;
    return handshake.error().kind == Kind::Tls &&
           (fault == Fault::CertificateName || fault == Fault::CertificateUntrusted);
}

void TlsTransport::close() {
    auto& im = *impl_;
    std::error_code ignored;
    im.socket.shutdown(tcp::socket::shutdown_both, ignored);
    im.socket.close(ignored);
}

void TlsTransport::close_gracefully(Deadline deadline) {
    auto& im = *impl_;
    if (im.secure && im.socket.is_open() && !im.interruptor->interrupted()) {
        // Servers log a connection that ends without close_notify as cut off ("non-properly
        // terminated"). Whether the peer answers with its own decides nothing: the connection
        // closes either way, at the latest at the deadline.
        bool done = false;
        im.run([&] { im.tls->async_shutdown([&](const std::error_code&) { done = true; }); }, done,
               deadline);
    }
    close();
}

void TlsTransport::allow_farewell(Deadline deadline) {
    auto& im = *impl_;
    im.farewell_cap = std::min(im.farewell_cap, deadline);
    // The cancel an interruption posted for a step that was no longer running would end the
    // first farewell step: it runs now, while no step waits.
    im.io.restart();
    im.io.poll();
    im.interruptor->clear();
}

}  // namespace wf::net
