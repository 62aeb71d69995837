// A mail account and the server configurations it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/uuid.h"

namespace wf {

enum class Security { None, Tls, StartTls };

struct ImapConfig {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::None;
    std::string username;
    // Opt-in per account; stored accounts carry it, so it stays readable and writable.
    bool accept_invalid_certs = false;
    friend bool operator==(const ImapConfig&, const ImapConfig&) = default;
};

// The outgoing server: the same five fields as ImapConfig, kept a type of its own.
struct SmtpConfig {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::None;
    std::string username;
    bool accept_invalid_certs = false;
    friend bool operator==(const SmtpConfig&, const SmtpConfig&) = default;
};

struct JmapConfig {
    std::string session_url;
    std::string username;
    friend bool operator==(const JmapConfig&, const JmapConfig&) = default;
};

// Imap or Jmap.
using IncomingConfig = std::variant<ImapConfig, JmapConfig>;

enum class OAuthProvider { Google, Microsoft };

struct AuthMethod {
    struct Password {
        friend bool operator==(const Password&, const Password&) = default;
    };
    struct OAuth2 {
        OAuthProvider provider = OAuthProvider::Google;
        friend bool operator==(const OAuth2&, const OAuth2&) = default;
    };
    std::variant<Password, OAuth2> value;

    static AuthMethod password() { return {Password{}}; }
    static AuthMethod oauth2(OAuthProvider p) { return {OAuth2{p}}; }
    bool is_password() const { return std::holds_alternative<Password>(value); }
    friend bool operator==(const AuthMethod&, const AuthMethod&) = default;
};

struct CalendarConfig {
    struct CalDav {
        std::string url;
        friend bool operator==(const CalDav&, const CalDav&) = default;
    };
    struct Google {
        friend bool operator==(const Google&, const Google&) = default;
    };
    struct Microsoft {
        friend bool operator==(const Microsoft&, const Microsoft&) = default;
    };
    std::variant<CalDav, Google, Microsoft> value;
    friend bool operator==(const CalendarConfig&, const CalendarConfig&) = default;
};

struct Account {
    Uuid id;
    std::string name;
    std::string email;
    IncomingConfig incoming;
    SmtpConfig outgoing;
    std::optional<std::string> signature;
    bool is_default = false;
    AuthMethod auth_method;
    std::optional<CalendarConfig> calendar_config;
    bool calendar_enabled = false;
    friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace wf
