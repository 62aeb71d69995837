#include "core/core_error.h"

#include <ostream>

namespace wf::core {
namespace {

// How a kind is shown and what a caller usually does about it.
struct KindForm {
    std::string_view prefix;
    ErrorCategory category;
};

KindForm form_of(CoreError::Kind kind) {
    using K = CoreError::Kind;
    using C = ErrorCategory;
    switch (kind) {
        case K::Storage:
            return {"storage: ", C::Permanent};
        case K::Imap:
            return {"IMAP: ", C::Transient};
        case K::Smtp:
            return {"SMTP: ", C::Permanent};
        case K::Keyring:
            return {"keyring: ", C::Transient};
        case K::NotFound:
            return {"not found: ", C::NotFound};
        case K::InvalidOperation:
            return {"invalid operation: ", C::BadInput};
        case K::Busy:
        case K::Disconnected:
            return {"", C::Transient};
        case K::Missing:
            return {"", C::NotFound};
        case K::BadRequest:
            return {"", C::BadInput};
        case K::Other:
        case K::Unsupported:
        case K::NotRunning:
        case K::LocalFile:
        case K::Credentials:
        case K::NotQueued:
        case K::StoredRecord:
        case K::Protection:
        case K::SignIn:
        case K::Calendar:
        case K::Web:
        case K::Internal:
            return {"", C::Permanent};
    }
    return {"", C::Permanent};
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
        // The server answered the command NO or BAD: a refused login asks for a sign-in, any
        // other command is refused as it stands (the client reports those as protocol errors).
        case imap::ImapError::Cause::Refused:
            return e.kind() == imap::ImapError::Kind::Authentication ? ErrorCategory::Authentication
                                                                     : ErrorCategory::Permanent;
        case imap::ImapError::Cause::CredentialsExpired:
        case imap::ImapError::Cause::Unknown:
        case imap::ImapError::Cause::Tls:
        case imap::ImapError::Cause::CertificateName:
        case imap::ImapError::Cause::CertificateUntrusted:
        case imap::ImapError::Cause::ExpectsTls:
        case imap::ImapError::Cause::ExpectsPlainText:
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
    if (e.kind() == smtp::SmtpError::Kind::Build) return ErrorCategory::BadInput;
    using Cause = smtp::SmtpClientError::Cause;
    switch (e.cause()) {
        case Cause::CredentialsRefused:
            return ErrorCategory::Authentication;
        case Cause::Resolve:
        case Cause::PortClosed:
        case Cause::TimedOut:
            return ErrorCategory::Transient;
        case Cause::CertificateName:
        case Cause::CertificateUntrusted:
        case Cause::ExpectsTls:
        case Cause::ExpectsPlainText:
            return ErrorCategory::Permanent;
        case Cause::Unknown:
            break;
    }
    // The client's own failure, when it was kept: a 4yz reply asks to try later (RFC 5321
    // 4.2.1), a 5yz one refuses; a connection that failed or broke may work another time.
    if (const auto client = e.client_kind()) {
        using K = smtp::SmtpClientError::Kind;
        switch (*client) {
            case K::Transient:
            case K::Connection:
            case K::Network:
            case K::Shutdown:
                return ErrorCategory::Transient;
            case K::Permanent:
            case K::Response:
            case K::Client:
            case K::Tls:
                return ErrorCategory::Permanent;
            case K::TooLarge:  // the same message never fits; a smaller one is the user's to make
                return ErrorCategory::BadInput;
        }
    }
    return e.kind() == smtp::SmtpError::Kind::Connection ? ErrorCategory::Transient
                                                         : ErrorCategory::Permanent;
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
    : kind_(k), category_(form_of(k).category), text_(std::move(t)) {}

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
    std::string out = context_;
    if (!bare_) out += form_of(kind_).prefix;
    out += text_;
    return out;
}

std::ostream& operator<<(std::ostream& out, const CoreError& error) {
    return out << error.display();
}

}  // namespace wf::core
