// What account verification returns.
#pragma once

#include <optional>
#include <string>

namespace wf {

// The outcome of checking an account against its servers; no capability information.
struct ConnectionCheck {
    bool imap_ok = false;
    bool smtp_ok = false;
    std::optional<std::string> imap_error;
    std::optional<std::string> smtp_error;
    // For a failed half whose cause is known: what went wrong as a code ("wrong_password",
    // "password_expired", "encryption_required", "not_permitted", "server_unavailable",
    // "unknown_host", "port_closed", "certificate_name", "certificate_untrusted",
    // "expects_tls", "expects_plain_text", "timed_out") and a sentence that says what to change.
    std::optional<std::string> imap_problem;
    std::optional<std::string> imap_advice;
    std::optional<std::string> smtp_problem;
    std::optional<std::string> smtp_advice;
    friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

}  // namespace wf
