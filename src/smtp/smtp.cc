#include "smtp/smtp.h"

#include "util/log.h"
#include "util/strings.h"

namespace wf::smtp {
namespace {
constexpr std::string_view kSmtpTarget = "wrenfold_smtp";
}

std::string SmtpError::display() const {
    switch (kind_) {
        case Kind::Build:
            return "failed to build message: " + text_;
        case Kind::Send:
            return "failed to send: " + text_;
        case Kind::Connection:
            return "connection failed: " + text_;
    }
    return text_;
}

Result<TlsMode, SmtpError> smtp_tls_mode(const SmtpConfig& config) {
    if (!config.accept_invalid_certs && config.security == Security::None) return TlsMode::None;
    // The TLS layer needs a server name it can check the certificate against.
    if (config.host.empty() || config.host.find('\0') != std::string::npos)
        return Err{SmtpError::connection(fmt("invalid DNS name: {}", config.host))};
    switch (config.security) {
        case Security::Tls:
            return TlsMode::Implicit;
        case Security::StartTls:
            return TlsMode::StartTlsRequired;
        case Security::None:
            return TlsMode::None;
    }
    return TlsMode::None;
}

Result<TransportSettings, SmtpError> transport_settings(const SmtpConfig& config,
                                                        const SmtpCredential& credential,
                                                        std::chrono::milliseconds timeout) {
    WF_TRY(TlsMode mode, smtp_tls_mode(config));
    TransportSettings s;
    s.host = config.host;
    s.port = config.port;
    s.tls = mode;
    s.accept_invalid_certs = config.accept_invalid_certs;
    s.timeout = timeout;
    Authentication auth;
    auth.username = config.username;
    auth.secret = credential.secret;
    if (credential.kind == SmtpCredential::Kind::OAuth2) auth.mechanisms = {Mechanism::XOAuth2};
    s.auth = std::move(auth);
    return s;
}

Result<void, SmtpError> test_smtp_connection(const SmtpConfig& config,
                                             const SmtpCredential& credential,
                                             std::chrono::milliseconds timeout) {
    log::info(kSmtpTarget, fmt("SMTP testing connection to {}:{} (user: {})", config.host,
                               config.port, config.username));
    WF_TRY(TransportSettings settings, transport_settings(config, credential, timeout));
    if (settings.tls == TlsMode::None)
        log::warn(kSmtpTarget, fmt("SMTP connection to {}:{} is not encrypted (security None)",
                                   config.host, config.port));
    auto fail = [&](const SmtpClientError& e) {
        log::error(kSmtpTarget, fmt("SMTP connection test failed for {}:{}: {}", config.host,
                                    config.port, e.display()));
        return Err{SmtpError::connection(e.display()).caused_by(e)};
    };
    auto transport = SmtpTransport::open(settings);
    if (!transport) return fail(transport.error());
    // A server that refuses even NOOP after login is not one we can send through.
    if (auto alive = transport->noop(); !alive) return fail(alive.error());
    transport->quit();
    log::info(kSmtpTarget, fmt("SMTP connection test OK for {}:{}", config.host, config.port));
    return {};
}

}  // namespace wf::smtp
