// One TCP connection, optionally secured with TLS (from the first byte, or later for STARTTLS),
// with a deadline on every step. Blocking: each call runs the connection's own event loop on the
// calling thread until the step ends, so one thread uses a transport at a time; only its
// interruptor may be used from others. The IMAP and SMTP clients share it.
//
// Certificates and host names are always checked (SNI carries a host name; an IP literal is
// checked as an address) unless the caller passes the account's accept_invalid_certs opt-in.
// Asio and OpenSSL stay inside tls_transport.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// now + span, saturating: a span too large to represent means no deadline.
inline Deadline deadline_after(std::chrono::nanoseconds span) {
    Deadline now = Clock::now();
    if (span >= kNoDeadline - now) return kNoDeadline;
    return now + span;
}

// How a step failed. The clients make their own texts from the kind; `text` says what happened,
// in the system's or the TLS library's words where there are any.
struct TransportError {
    enum class Kind {
        TimedOut,      // the step's deadline passed
        Cancelled,     // the interruptor fired
        Closed,        // the peer ended the stream: end of file, TLS truncation, reset, abort
        BrokenPipe,    // a write found the peer gone
        Resolve,       // the host name did not resolve (code: the resolver's error number)
        Io,            // any other failure of the socket (code: the error number)
        Tls,           // the handshake failed (certificate, host name, protocol)
        Unverifiable,  // the host name cannot be checked against a certificate; nothing was sent
    };
    // What a failed handshake (Kind::Tls) learnt of the server.
    enum class TlsFault {
        None,                  // nothing more than the text says
        CertificateName,       // a certificate that verifies, made out to another name
        CertificateUntrusted,  // a certificate that does not verify (unknown issuer, expired)
        NotTls,                // the server's first bytes were no TLS record (plain text)
    };
    Kind kind;
    std::string text;
    int code = 0;
    TlsFault tls_fault = TlsFault::None;

    // A connect that nothing listened for (the system's "connection refused").
    bool refused() const;
};

template <class T>
using TransportResult = Result<T, TransportError>;

struct TlsOptions {
    std::string host;                   // the server name for SNI and the certificate check
    bool accept_invalid_certs = false;  // the account's opt-in: no certificate or name check
};

// Ends the current and every later wait of one transport with Kind::Cancelled. Safe to call
// from any thread, also after the transport is gone.
class Interruptor {
  public:
    virtual ~Interruptor() = default;
    virtual void interrupt() = 0;
    virtual bool interrupted() const = 0;
};

class TlsTransport {
  public:
    TlsTransport();
    ~TlsTransport();  // closes the connection at once
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // Resolves host and tries its addresses in turn: TimedOut, Cancelled, Resolve or Io.
    TransportResult<void> connect(const std::string& host, std::uint16_t port, Deadline deadline);
    // The TLS handshake over the connected socket (at once, or after a STARTTLS exchange): the
    // failure is TimedOut, Cancelled, Unverifiable, Closed ("connection closed during the TLS
    // handshake"), BrokenPipe or Tls; a failed handshake leaves the transport without TLS.
    TransportResult<void> start_tls(const TlsOptions& options, Deadline deadline);
    // True once a handshake succeeded.
    bool secure() const;

    // At least one byte; a stream that ends is Closed. Bytes that came with a time-out or an
    // interruption are still returned. A passed deadline ends the step even when bytes wait.
    // Given `quiet`, the wait also ends once nothing has come from the peer for that long, and
    // starts again whenever something comes: a TLS record that arrives slowly is not cut off
    // while its bytes flow, though none of them can be handed out before its end.
    TransportResult<std::size_t> read_some(char* buffer, std::size_t size, Deadline deadline,
                                           Clock::duration quiet = Clock::duration::zero());
    TransportResult<void> write_all(std::string_view bytes, Deadline deadline);
    // The pieces in order as one stream under one deadline. Without TLS nothing is copied: each
    // system call gathers as many pieces as it takes (a megabyte goes in one send when the
    // socket has room). Over TLS short pieces are joined into writes of 64 KB, so none becomes
    // a record of its own.
    TransportResult<void> write_all(std::span<const std::string_view> pieces, Deadline deadline);
    // Closes the connection at once (no TLS closing exchange).
    void close();
    // Ends the connection as a peer expects to see it end: over TLS the closing exchange
    // (close_notify sent, the peer's awaited) within `deadline`, then the TCP connection. Bounded:
    // a peer that does not answer, or a stream that broke, is closed at the deadline or at once.
    void close_gracefully(Deadline deadline);
    // Ends an interruption for the last steps of a connection that is being ended (a logout
    // after a stop request): the steps that follow run again, none past `deadline`. A later
    // interrupt() ends them as before.
    void allow_farewell(Deadline deadline);

    std::shared_ptr<Interruptor> interruptor() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the server at host:port answers a TLS handshake at once: one that completes, or one
// that got as far as the server's certificate. A port that expects TLS from the first byte is
// silent to a client that waits for a plain-text greeting; this tells it apart from a server
// that is merely slow. Opens and closes a connection of its own within `deadline`.
bool answers_tls_at_once(const std::string& host, std::uint16_t port, const TlsOptions& options,
                         Deadline deadline);

}  // namespace wf::net
