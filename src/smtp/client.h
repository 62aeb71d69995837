// Our SMTP client (RFC 5321) over the shared TLS transport (net/tls_transport.h): one connection
// per SmtpTransport, blocking, with a time limit on the connection and on every command. TLS
// follows the mode alone (never the port): none, TLS from the first byte, or STARTTLS required.
// Certificates and host names are always checked unless the account opted out with
// accept_invalid_certs.
//
// Authentication right after EHLO (and after STARTTLS): the first of the offered mechanisms
// that the server announces. PLAIN and LOGIN carry a password, XOAUTH2 an access token; a token
// is never sent without TLS. A connection on which a time-out or protocol error happened is
// closed and refuses every later command.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace wf::smtp {

enum class TlsMode { None, Implicit, StartTlsRequired };
enum class Mechanism { Plain, Login, XOAuth2 };

struct Authentication {
    std::string username;
    std::string secret;  // the password, or the bare OAuth access token for XOAUTH2
    std::vector<Mechanism> mechanisms = {Mechanism::Plain, Mechanism::Login};
};

struct TransportSettings {
    std::string host;
    std::uint16_t port = 25;
    TlsMode tls = TlsMode::Implicit;
    bool accept_invalid_certs = false;  // switches off certificate and host-name checks together
    std::optional<Authentication> auth;
    std::chrono::milliseconds timeout{30'000};  // the connection, and each command with its reply
    // A plain-text start that hears no greeting this long asks whether the port expects TLS
    // at once (ExpectsTls), on a connection of its own; a slow greeting is still waited for.
    std::chrono::milliseconds silent_greeting{1'000};
    std::string ehlo_name;  // empty: this computer's host name
};

// What went wrong, with the classes of the client's own texts:
//   "transient error (421): ..."   a 4yz reply      "permanent error (535): ..." a 5yz reply
//   "response error: ..."          an unreadable reply
//   "internal client error: ..."   refused here before anything was sent
//   "Connection error: ..."        the TCP connection      "network error: ..." reading or writing
//   "tls error: ..."               the TLS handshake        "transport has been shut down"
//   "message too large: ..."       over the server's SIZE limit, refused before MAIL FROM
class SmtpClientError {
  public:
    enum class Kind {
        Transient,
        Permanent,
        Response,
        Client,
        Connection,
        Network,
        Tls,
        Shutdown,
        TooLarge,  // over the size the server announced (SIZE); nothing of it was sent
    };

    // Where a failure to open the connection came from, for callers that decide on it (what
    // the connection test advises). The display text never shows it.
    enum class Cause {
        Unknown,               // not recorded
        Resolve,               // the host name did not resolve
        PortClosed,            // nothing listens on the port
        TimedOut,              // a step's deadline passed
        CertificateName,       // the server's certificate is made out to another name
        CertificateUntrusted,  // the server's certificate does not verify
        ExpectsTls,            // the port expects TLS from the first byte; none was begun
        ExpectsPlainText,      // the port greets in plain text; TLS was begun at once
        CredentialsRefused,    // AUTH was answered with a permanent failure (5yz)
    };

    SmtpClientError(Kind kind, std::string detail, int code = 0)
        : kind_(kind), detail_(std::move(detail)), code_(code) {}

    Kind kind() const { return kind_; }
    int code() const { return code_; }  // the reply code of Transient and Permanent
    const std::string& detail() const { return detail_; }
    Cause cause() const { return cause_; }
    SmtpClientError with_cause(Cause cause) && {
        cause_ = cause;
        return std::move(*this);
    }
    std::string display() const;

  private:
    Kind kind_;
    std::string detail_;
    int code_;
    Cause cause_ = Cause::Unknown;
};

template <class T>
using SmtpResult = Result<T, SmtpClientError>;

struct Envelope {
    std::string from;  // the reverse path; empty for a bounce
    std::vector<std::string> to;
};

class SmtpTransport {
  public:
    // TCP, TLS by mode, greeting, EHLO, STARTTLS and EHLO again when required, authentication.
    static SmtpResult<SmtpTransport> open(const TransportSettings& settings);

    SmtpTransport(SmtpTransport&&) noexcept;
    SmtpTransport& operator=(SmtpTransport&&) noexcept;
    ~SmtpTransport();  // closes the connection (without QUIT)

    // The EHLO keywords the server announced, upper-cased ("STARTTLS", "AUTH", "8BITMIME", ...).
    const std::set<std::string>& extensions() const;
    bool is_encrypted() const;
    bool usable() const;

    // NOOP: the server's answer to a liveness check after login. A negative answer is an error.
    SmtpResult<void> noop();
    // MAIL FROM, RCPT TO for each recipient, DATA with the message dot-stuffed and its line ends
    // made CRLF. An address holding a line break or angle brackets is refused before sending.
    // A server that offers SIZE is told the message's size on MAIL FROM (SIZE=); a message over
    // the limit it announced is refused (TooLarge, naming both sizes) before anything is sent.
    // `before_end` runs once the whole message is written and before the line that ends it, the
    // last moment at which the server surely does not have it; false abandons the send (the
    // connection is closed without that line, so the server drops what it received).
    SmtpResult<void> send(const Envelope& envelope, std::string_view message,
                          const std::function<bool()>& before_end = {});
    // QUIT, then the TLS closing exchange (bounded) and the close; the outcome is dropped.
    void quit();

  private:
    struct Impl;
    explicit SmtpTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The message as DATA carries it: CRLF line ends, a leading "." doubled, ended by "\r\n.\r\n".
std::string dot_stuff(std::string_view message);

// The bytes of dot_stuff(message) as pieces to write in order. A message whose lines all end in
// CRLF (every one this program builds) is not copied: the pieces point into it, with a "." of
// their own before each leading dot. Others are rewritten into a buffer the stream holds. The
// message must outlive the stream; one pass over it, sixteen bytes at a time.
class DataStream {
  public:
    explicit DataStream(std::string_view message);
    DataStream(const DataStream&) = delete;  // the pieces may point into the stream itself
    DataStream& operator=(const DataStream&) = delete;

    const std::vector<std::string_view>& pieces() const { return pieces_; }
    bool eight_bit() const { return eight_bit_; }  // some byte is 0x80 or above
    // The message's size as SIZE counts it (RFC 1870): its bytes with CRLF line ends, without the
    // doubled dots and the end marker.
    std::size_t message_size() const { return message_size_; }
    bool copied() const { return !rewritten_.empty(); }

  private:
    std::string rewritten_;
    std::vector<std::string_view> pieces_;
    bool eight_bit_ = false;
    std::size_t message_size_ = 0;
};

}  // namespace wf::smtp
