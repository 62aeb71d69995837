// Checking an account against its servers with credentials handed in: the IMAP half (connect,
// log in, log out) and the SMTP half (connect, authenticate, NOOP, QUIT), side by side in one
// ConnectionCheck, or one of them alone. Never fails as a whole; reads and writes nothing but the
// network and the log (target wrenfold_core::accounts). Blocking; run it on a worker thread.
//
// A failed half whose cause is known also carries the cause as a code and a plain sentence that
// says what to change, decided on the error's cause, never on its text.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "imap/error.h"
#include "imap/timeouts.h"
#include "imap/types.h"
#include "model/account.h"
#include "model/account_results.h"
#include "smtp/smtp.h"

namespace wf::core {

inline constexpr const char* kJmapNotSupportedText = "JMAP verification not yet supported";

// Which halves a check runs. A half not asked for is reported neither passed nor failed (its
// flag false, no error), so a caller can ask for each on its own and show each as it comes.
enum class CheckedServers { Both, Incoming, Outgoing };

// "imap" → Incoming, "smtp" → Outgoing, none → Both; none for any other text.
std::optional<CheckedServers> checked_servers_from(const std::optional<std::string>& text);

struct ConnectionTestOptions {
    imap::ImapTimeouts imap_timeouts;
    std::chrono::milliseconds smtp_timeout = smtp::kSmtpTimeout;
    CheckedServers servers = CheckedServers::Both;
    // Asked once the IMAP half is over: false skips the SMTP half (its caller gave up waiting);
    // the record then says nothing for it.
    std::function<bool()> start_smtp;
    // Requested when the caller gave up or the program closes: the IMAP half ends at once.
    std::stop_token stop;
};

ConnectionCheck test_account_connection(const Account& account,
                                        const imap::Credentials& imap_credential,
                                        const smtp::SmtpCredential& smtp_credential,
                                        const ConnectionTestOptions& options = {});

// What went wrong with a connection, as far as the user can change it.
enum class ConnectionProblem {
    WrongPassword,         // the server refused the credentials
    PasswordExpired,       // the server no longer takes them: the user needs new ones
    EncryptionRequired,    // the server signs in only over an encrypted connection
    NotPermitted,          // the server does not let the account sign in (its admin can)
    ServerUnavailable,     // the server cannot sign anyone in just now
    UnknownHost,           // the server name did not resolve
    PortClosed,            // nothing listens on the port
    CertificateName,       // the certificate is made out to another name
    CertificateUntrusted,  // the certificate does not verify
    ExpectsTls,            // the port expects TLS from the first byte
    ExpectsPlainText,      // the port starts in plain text, TLS was chosen
    TimedOut,              // the server did not answer in time
};

std::optional<ConnectionProblem> problem_of(const imap::ImapError& error);
std::optional<ConnectionProblem> problem_of(const smtp::SmtpError& error);

// "wrong_password", "unknown_host", ... as ConnectionCheck carries it.
std::string_view problem_code(ConnectionProblem problem);

// The server a sentence is about: its kind for the usual ports, and what was chosen.
struct CheckedServer {
    bool incoming = true;  // IMAP; false: SMTP
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::Tls;
};

// A plain sentence that says what to change, e.g. "This port expects TLS from the start: choose
// TLS, not STARTTLS".
std::string advice_for(ConnectionProblem problem, const CheckedServer& server);

}  // namespace wf::core
