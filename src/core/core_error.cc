#include "core/core_error.h"

namespace wf::core {
namespace {

ErrorCategory usual_category(CoreError::Kind kind) {
    switch (kind) {
        case CoreError::Kind::Imap:
        case CoreError::Kind::Keyring:
            return ErrorCategory::Transient;
        case CoreError::Kind::NotFound:
            return ErrorCategory::NotFound;
        case CoreError::Kind::InvalidOperation:
            return ErrorCategory::BadInput;
        case CoreError::Kind::Storage:
        case CoreError::Kind::Smtp:
        case CoreError::Kind::Other:
            return ErrorCategory::Permanent;
    }
    return ErrorCategory::Permanent;
}

}  // namespace

ErrorCategory category_of(const storage::StorageError& e) {
    if (e.is_not_found()) return ErrorCategory::NotFound;
    if (const storage::SqlError* sql = e.sql_error(); sql && sql->is_busy())
        return ErrorCategory::Transient;
    return ErrorCategory::Permanent;
}

ErrorCategory category_of(const imap::ImapError& e) {
    // A connection that failed or went silent is worth another try whatever step it broke
    // (a login cut off by the network is no refused password).
    switch (e.cause()) {
        case imap::ImapError::Cause::Resolve:
        case imap::ImapError::Cause::Network:
        case imap::ImapError::Cause::PortClosed:
        case imap::ImapError::Cause::TimedOut:
        case imap::ImapError::Cause::Cancelled:
        case imap::ImapError::Cause::Unavailable:  // the server said so itself
            return ErrorCategory::Transient;
        // Refused for a reason another password does not mend, nor waiting.
        case imap::ImapError::Cause::EncryptionRequired:
        case imap::ImapError::Cause::NotPermitted:
            return ErrorCategory::Permanent;
        case imap::ImapError::Cause::CredentialsExpired:
        case imap::ImapError::Cause::Unknown:
        case imap::ImapError::Cause::Tls:
        case imap::ImapError::Cause::CertificateName:
        case imap::ImapError::Cause::CertificateUntrusted:
        case imap::ImapError::Cause::ExpectsTls:
        case imap::ImapError::Cause::ExpectsPlainText:
        case imap::ImapError::Cause::Refused:
            break;
    }
    using K = imap::ImapError::Kind;
    switch (e.kind()) {
        case K::Authentication:
            return ErrorCategory::Authentication;
        case K::Connection:
        case K::Timeout:
        case K::Protocol:
        case K::Idle:
            return ErrorCategory::Transient;
        case K::Tls:  // a certificate that does not verify does not heal by itself
        case K::No:
        case K::Bad:
        case K::Parse:
            return ErrorCategory::Permanent;
    }
    return ErrorCategory::Permanent;
}

ErrorCategory category_of(const smtp::SmtpError& e) {
    switch (e.kind()) {
        case smtp::SmtpError::Kind::Connection:
            return ErrorCategory::Transient;
        case smtp::SmtpError::Kind::Build:
            return ErrorCategory::BadInput;
        case smtp::SmtpError::Kind::Send:
            return ErrorCategory::Permanent;
    }
    return ErrorCategory::Permanent;
}

ErrorCategory category_of(const KeyStoreError& e) {
    // No stored secret: only the user can give one. A locked or absent keyring may come back.
    return e.is_not_found() && !e.store_unavailable() ? ErrorCategory::Authentication
                                                      : ErrorCategory::Transient;
}

ErrorCategory category_of(const oauth::OAuthError& e) {
    using K = oauth::OAuthError::Kind;
    switch (e.kind()) {
        case K::Http:
            return ErrorCategory::Transient;
        case K::TokenExchange:
            // 400 and 401 are how token endpoints refuse a grant (invalid_grant, revoked
            // consent); 5xx and 429 pass.
            if (e.status() == 400 || e.status() == 401) return ErrorCategory::Authentication;
            if (e.status() >= 500 || e.status() == 429) return ErrorCategory::Transient;
            return ErrorCategory::Permanent;
        case K::MissingRefreshToken:
            return ErrorCategory::Authentication;
        case K::InvalidState:
            return ErrorCategory::BadInput;
    }
    return ErrorCategory::Permanent;
}

CoreError::CoreError(Kind k, std::string t)
    : kind_(k), category_(usual_category(k)), text_(std::move(t)) {}

CoreError CoreError::from(storage::StorageError e) {
    const ErrorCategory c = category_of(e);
    std::string text = storage::format_storage_error(e);
    return {Kind::Storage, std::move(text), c, Cause(std::move(e))};
}

CoreError CoreError::from(imap::ImapError e) {
    const ErrorCategory c = category_of(e);
    std::string text = e.display();
    return {Kind::Imap, std::move(text), c, Cause(std::move(e))};
}

CoreError CoreError::from(smtp::SmtpError e) {
    const ErrorCategory c = category_of(e);
    std::string text = e.display();
    return {Kind::Smtp, std::move(text), c, Cause(std::move(e))};
}

CoreError CoreError::from(KeyStoreError e) {
    const ErrorCategory c = category_of(e);
    std::string text = e.display();
    return {Kind::Keyring, std::move(text), c, Cause(std::move(e))};
}

CoreError CoreError::from(oauth::OAuthError e) {
    const ErrorCategory c = category_of(e);
    std::string text = e.display();
    return {Kind::Other, std::move(text), c, Cause(std::move(e))};
}

std::string CoreError::display() const {
    if (bare_) return text_;
    switch (kind_) {
        case Kind::Storage:
            return "storage: " + text_;
        case Kind::Imap:
            return "IMAP: " + text_;
        case Kind::Smtp:
            return "SMTP: " + text_;
        case Kind::Keyring:
            return "keyring: " + text_;
        case Kind::NotFound:
            return "not found: " + text_;
        case Kind::InvalidOperation:
            return "invalid operation: " + text_;
        case Kind::Other:
            return text_;
    }
    return text_;
}

}  // namespace wf::core
