// The SMTP side of an account: its transport settings from the outgoing configuration and the
// credential, the connection test, and the error that sending and the checks report.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model/account.h"
#include "smtp/client.h"
#include "util/result.h"

namespace wf::smtp {

// What an SMTP connection is given: the password, or the bare OAuth access token (XOAUTH2 with
// the outgoing server's user name). The secret is never logged.
struct SmtpCredential {
    enum class Kind { Password, OAuth2 };
    Kind kind = Kind::Password;
    std::string secret;
    static SmtpCredential password(std::string p) { return {Kind::Password, std::move(p)}; }
    static SmtpCredential oauth2(std::string token) { return {Kind::OAuth2, std::move(token)}; }
};

class SmtpError {
  public:
    enum class Kind { Build, Send, Connection };
    static SmtpError build(std::string t) { return {Kind::Build, std::move(t)}; }
    static SmtpError send(std::string t) { return {Kind::Send, std::move(t)}; }
    static SmtpError connection(std::string t) { return {Kind::Connection, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // Where the client's failure came from, when it was recorded.
    SmtpClientError::Cause cause() const { return cause_; }
    SmtpError with_cause(SmtpClientError::Cause cause) && {
        cause_ = cause;
        return std::move(*this);
    }
    // The same error keeping what the client's failure was: its kind, reply code and cause.
    SmtpError caused_by(const SmtpClientError& client) && {
        client_kind_ = client.kind();
        reply_code_ = client.code();
        cause_ = client.cause();
        return std::move(*this);
    }
    // The kind of the client's failure behind this error; none when it came from elsewhere.
    std::optional<SmtpClientError::Kind> client_kind() const { return client_kind_; }
    // The server's reply code of a refusal (4yz or 5yz); 0 otherwise.
    int reply_code() const { return reply_code_; }
    // "failed to build message: ", "failed to send: " or "connection failed: ", then the cause.
    std::string display() const;

  private:
    SmtpError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
    SmtpClientError::Cause cause_ = SmtpClientError::Cause::Unknown;
    std::optional<SmtpClientError::Kind> client_kind_;
    int reply_code_ = 0;
};

inline constexpr std::chrono::milliseconds kSmtpTimeout{30'000};

// None: no TLS; Tls: TLS from the first byte; StartTls: STARTTLS required. The port plays no
// part. Fails (Connection) when TLS parameters cannot be made for the host.
Result<TlsMode, SmtpError> smtp_tls_mode(const SmtpConfig& config);

// Host, port, TLS mode, the user name with the secret (PLAIN then LOGIN for a password, XOAUTH2
// alone for a token) and the time limit.
Result<TransportSettings, SmtpError> transport_settings(
    const SmtpConfig& config, const SmtpCredential& credential,
    std::chrono::milliseconds timeout = kSmtpTimeout);

// Opens a connection as for sending (TCP, TLS by mode, greeting, EHLO, authentication), checks
// that the server answers NOOP positively and closes it. Blocking; logs under wrenfold_smtp.
Result<void, SmtpError> test_smtp_connection(const SmtpConfig& config,
                                             const SmtpCredential& credential,
                                             std::chrono::milliseconds timeout = kSmtpTimeout);

}  // namespace wf::smtp
