// The error of every IMAP operation, with its display texts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace wf::imap {

class ImapError {
  public:
    enum class Kind {
        Connection,      // "connection error: "
        Authentication,  // "authentication error: "
        Protocol,        // "protocol error: "
        No,              // "IMAP NO: "
        Bad,             // "IMAP BAD: "
        Tls,             // "TLS error: "
        Parse,           // "parse error: "
        Idle,            // "idle error: "
        Timeout,         // "operation timed out" (carries no text)
    };

    // Where a failure came from, for callers that decide on it (connection health, retries).
    // The display text never shows it; two errors with the same kind and text are equal.
    enum class Cause {
        Unknown,          // not recorded
        Resolve,          // the host name did not resolve
        Network,          // the connection failed or was lost: refused, reset, unreachable, closed
        TimedOut,         // a step's deadline passed
        Cancelled,        // interrupted: the caller gave up or the program is closing
        Tls,              // the TLS handshake failed (certificate, host name, protocol)
        Refused,          // the server answered the command with NO or BAD
        PortClosed,       // nothing listens on the port (the connection was refused)
        CertificateName,  // the server's certificate is made out to another name
        CertificateUntrusted,  // the server's certificate does not verify
        ExpectsTls,            // the port expects TLS from the first byte; none was begun
        ExpectsPlainText,      // the port greets in plain text; TLS was begun at once
        // A login answered NO or BAD with a response code (RFC 5530) that names another cause
        // than wrong credentials:
        CredentialsExpired,  // [EXPIRED]: they were good once; the user needs new ones
        EncryptionRequired,  // [PRIVACYREQUIRED]: the server takes them only over TLS
        NotPermitted,        // [CONTACTADMIN], [NOPERM]: the account may not sign in there
        Unavailable,         // [UNAVAILABLE], [INUSE], [LIMIT], [SERVERBUG]: not now, later may
    };

    ImapError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static ImapError connection(std::string t) { return {Kind::Connection, std::move(t)}; }
    static ImapError authentication(std::string t) { return {Kind::Authentication, std::move(t)}; }
    static ImapError protocol(std::string t) { return {Kind::Protocol, std::move(t)}; }
    static ImapError no(std::string t) { return {Kind::No, std::move(t)}; }
    static ImapError bad(std::string t) { return {Kind::Bad, std::move(t)}; }
    static ImapError tls(std::string t) { return {Kind::Tls, std::move(t)}; }
    static ImapError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
    static ImapError idle(std::string t) { return {Kind::Idle, std::move(t)}; }
    static ImapError timeout() { return {Kind::Timeout, {}}; }

    Kind kind() const { return kind_; }
    Cause cause() const { return cause_; }
    ImapError with_cause(Cause cause) && {
        cause_ = cause;
        return std::move(*this);
    }
    // For a step whose limit ran out (cause TimedOut), that limit, when the step knew it.
    const std::optional<std::chrono::milliseconds>& limit() const { return limit_; }
    ImapError with_limit(std::chrono::milliseconds limit) && {
        limit_ = limit;
        return std::move(*this);
    }
    // The response code of the server's tagged NO or BAD (RFC 5530: "ALREADYEXISTS",
    // "NONEXISTENT"...), upper-cased; empty when the server gave none or did not answer. Callers
    // decide on it; the text says the same for people.
    const std::string& response_code() const { return response_code_; }
    ImapError with_response_code(std::string code) && {
        response_code_ = std::move(code);
        return std::move(*this);
    }
    // The carried text; empty for Timeout.
    const std::string& text() const { return text_; }
    // The one textual form callers log and show: the variant's prefix followed by the text.
    std::string display() const;

    friend bool operator==(const ImapError& a, const ImapError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

  private:
    Kind kind_;
    std::string text_;
    Cause cause_ = Cause::Unknown;
    std::string response_code_;
    std::optional<std::chrono::milliseconds> limit_;
};

// What a server's refusal of CREATE or DELETE says of the mailbox it names: by its response
// code (RFC 5530: ALREADYEXISTS, NONEXISTENT). A refusal with another code says something else
// (a refused permission, a server fault) whatever its words; only a server that gives no code
// at all, as older ones do, is taken at its words ("already exists" or "mailbox exists";
// "doesn't exist" or "not found", in any case).
bool says_mailbox_exists(const ImapError& e);
bool says_mailbox_missing(const ImapError& e);

// Text used for an operation on a client without a session.
inline constexpr const char* kSessionUnavailable = "session unavailable (idle in progress?)";

}  // namespace wf::imap
