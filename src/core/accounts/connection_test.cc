#include "core/accounts/connection_test.h"

#include "imap/client.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {
constexpr std::string_view kConnectionTestTarget = "wrenfold_core::accounts";

const char* outcome_text(bool asked, bool ok) {
    if (!asked) return "not checked";
    return ok ? "OK" : "FAIL";
}

// The cause of a failed half, when one is known: its code and what to change.
void explain(std::optional<ConnectionProblem> problem, const CheckedServer& server,
             std::optional<std::string>& code, std::optional<std::string>& advice) {
    if (!problem) return;
    code = std::string(problem_code(*problem));
    advice = advice_for(*problem, server);
}

}  // namespace

std::optional<CheckedServers> checked_servers_from(const std::optional<std::string>& text) {
    if (!text) return CheckedServers::Both;
    if (*text == "imap") return CheckedServers::Incoming;
    if (*text == "smtp") return CheckedServers::Outgoing;
    return std::nullopt;
}

namespace {

// The causes both clients name alike (the enumerators share their names).
template <class Cause>
std::optional<ConnectionProblem> transport_problem(Cause cause) {
    if (cause == Cause::Resolve) return ConnectionProblem::UnknownHost;
    if (cause == Cause::PortClosed) return ConnectionProblem::PortClosed;
    if (cause == Cause::TimedOut) return ConnectionProblem::TimedOut;
    if (cause == Cause::CertificateName) return ConnectionProblem::CertificateName;
    if (cause == Cause::CertificateUntrusted) return ConnectionProblem::CertificateUntrusted;
    if (cause == Cause::ExpectsTls) return ConnectionProblem::ExpectsTls;
    if (cause == Cause::ExpectsPlainText) return ConnectionProblem::ExpectsPlainText;
    return std::nullopt;
}

}  // namespace

std::optional<ConnectionProblem> problem_of(const imap::ImapError& error) {
    // A NO or BAD to LOGIN or AUTHENTICATE refuses the credentials unless its response code
    // names another cause.
    if (error.kind() == imap::ImapError::Kind::Authentication) {
        switch (error.cause()) {
            case imap::ImapError::Cause::Refused:
                return ConnectionProblem::WrongPassword;
            case imap::ImapError::Cause::CredentialsExpired:
                return ConnectionProblem::PasswordExpired;
            case imap::ImapError::Cause::EncryptionRequired:
                return ConnectionProblem::EncryptionRequired;
            case imap::ImapError::Cause::NotPermitted:
                return ConnectionProblem::NotPermitted;
            case imap::ImapError::Cause::Unavailable:
                return ConnectionProblem::ServerUnavailable;
            default:
                break;
        }
    }
    if (error.cause() == imap::ImapError::Cause::Refused) return std::nullopt;
    if (auto p = transport_problem(error.cause())) return p;
    if (error.kind() == imap::ImapError::Kind::Timeout) return ConnectionProblem::TimedOut;
    return std::nullopt;
}

std::optional<ConnectionProblem> problem_of(const smtp::SmtpError& error) {
    if (error.cause() == smtp::SmtpClientError::Cause::CredentialsRefused)
        return ConnectionProblem::WrongPassword;
    return transport_problem(error.cause());
}

std::string_view problem_code(ConnectionProblem problem) {
    switch (problem) {
        case ConnectionProblem::WrongPassword:
            return "wrong_password";
        case ConnectionProblem::PasswordExpired:
            return "password_expired";
        case ConnectionProblem::EncryptionRequired:
            return "encryption_required";
        case ConnectionProblem::NotPermitted:
            return "not_permitted";
        case ConnectionProblem::ServerUnavailable:
            return "server_unavailable";
        case ConnectionProblem::UnknownHost:
            return "unknown_host";
        case ConnectionProblem::PortClosed:
            return "port_closed";
        case ConnectionProblem::CertificateName:
            return "certificate_name";
        case ConnectionProblem::CertificateUntrusted:
            return "certificate_untrusted";
        case ConnectionProblem::ExpectsTls:
            return "expects_tls";
        case ConnectionProblem::ExpectsPlainText:
            return "expects_plain_text";
        case ConnectionProblem::TimedOut:
            return "timed_out";
    }
    return "unknown";
}

std::string advice_for(ConnectionProblem problem, const CheckedServer& server) {
    // The ports providers use: TLS from the start, and plain text upgraded with STARTTLS.
    const int tls_port = server.incoming ? 993 : 465;
    const int starttls_port = server.incoming ? 143 : 587;
    switch (problem) {
        case ConnectionProblem::WrongPassword:
            return "The server refused the user name or password: check both (some providers "
                   "want an app password here) and type the password again";
        case ConnectionProblem::PasswordExpired:
            return "The server says the password has expired: set a new one with your provider, "
                   "then type it here";
        case ConnectionProblem::EncryptionRequired:
            return "The server signs in only over an encrypted connection: choose TLS or STARTTLS";
        case ConnectionProblem::NotPermitted:
            return "The server does not let this account sign in: ask your provider or "
                   "administrator to allow it";
        case ConnectionProblem::ServerUnavailable:
            return "The server cannot sign you in just now; nothing is wrong with the settings: "
                   "try again in a few minutes";
        case ConnectionProblem::UnknownHost:
            return fmt(
                "No server named {} was found: check the server name for typing errors, "
                "and that this computer is online",
                server.host);
        case ConnectionProblem::PortClosed:
            return fmt(
                "Nothing answers on port {} of {}: check the port number (usually {} "
                "with TLS, {} with STARTTLS)",
                server.port, server.host, tls_port, starttls_port);
        case ConnectionProblem::CertificateName:
            return fmt(
                "The server's certificate is not made out to {}: enter the server name "
                "your provider gives, the one its certificate names",
                server.host);
        case ConnectionProblem::CertificateUntrusted:
            return "The server's certificate is not trusted on this computer: check the server "
                   "name, and ask your provider whether its certificate has expired";
        case ConnectionProblem::ExpectsTls:
            return server.security == Security::None
                       ? "This port expects TLS from the start: choose TLS, not None"
                       : "This port expects TLS from the start: choose TLS, not STARTTLS";
        case ConnectionProblem::ExpectsPlainText:
            return fmt(
                "This port does not start with TLS: choose STARTTLS, not TLS (or the TLS "
                "port, usually {})",
                tls_port);
        case ConnectionProblem::TimedOut:
            return "The server did not answer in time: check the server name and port, and "
                   "that no firewall blocks the connection";
    }
    return {};
}

ConnectionCheck test_account_connection(const Account& account,
                                        const imap::Credentials& imap_credential,
                                        const smtp::SmtpCredential& smtp_credential,
                                        const ConnectionTestOptions& options) {
    log::info(kConnectionTestTarget,
              fmt("Verifying connection for account: {} ({})", account.name, account.email));
    ConnectionCheck check;
    const bool incoming = options.servers != CheckedServers::Outgoing;
    const bool outgoing = options.servers != CheckedServers::Incoming;

    if (!incoming) {
        // Asked for the outgoing server alone.
    } else if (const auto* imap_config = std::get_if<ImapConfig>(&account.incoming)) {
        log::debug(kConnectionTestTarget,
                   fmt("Testing IMAP: {}:{}", imap_config->host, imap_config->port));
        auto session = imap::imap_connect_login(*imap_config, imap_credential,
                                                options.imap_timeouts, options.stop);
        if (!session) {
            const std::string text = session.error().display();
            log::error(kConnectionTestTarget, fmt("IMAP failed for {}: {}", account.email, text));
            check.imap_error = text;
            explain(problem_of(session.error()),
                    {true, imap_config->host, imap_config->port, imap_config->security},
                    check.imap_problem, check.imap_advice);
        } else {
            (void)imap::imap_logout(*session);  // a refused LOGOUT changes nothing
            check.imap_ok = true;
            log::info(kConnectionTestTarget, fmt("IMAP OK for {}", account.email));
        }
    } else {
        check.imap_error = kJmapNotSupportedText;
    }

    if (outgoing) {
        if (options.start_smtp && !options.start_smtp()) return check;
        log::debug(kConnectionTestTarget,
                   fmt("Testing SMTP: {}:{}", account.outgoing.host, account.outgoing.port));
        auto smtp_ok =
            smtp::test_smtp_connection(account.outgoing, smtp_credential, options.smtp_timeout);
        if (smtp_ok) {
            check.smtp_ok = true;
            log::info(kConnectionTestTarget, fmt("SMTP OK for {}", account.email));
        } else {
            check.smtp_error = smtp_ok.error().display();
            log::error(kConnectionTestTarget,
                       fmt("SMTP failed for {}: {}", account.email, *check.smtp_error));
            const SmtpConfig& out = account.outgoing;
            explain(problem_of(smtp_ok.error()), {false, out.host, out.port, out.security},
                    check.smtp_problem, check.smtp_advice);
        }
    }
    log::info(kConnectionTestTarget,
              fmt("Verify result for {}: IMAP={}, SMTP={}", account.email,
                  outcome_text(incoming, check.imap_ok), outcome_text(outgoing, check.smtp_ok)));
    return check;
}

}  // namespace wf::core
