// CoreError: the error of the account service and the synchronisation core. It keeps what failed
// (the cause's own error, when there is one) and what a caller should do about it (its
// category: sign in again, try later, give up, or fix the input), so health, retries and
// back-off decide on kinds, never on text. The display text is made only where an answer is
// written: the context a caller put before it (the step that failed), the variant's prefix, then
// the wrapped error's display text.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/accounts/key_store.h"
#include "imap/error.h"
#include "oauth/grants.h"
#include "smtp/smtp.h"
#include "storage/storage_error.h"

namespace wf::core {

// What a caller does about a failure.
enum class ErrorCategory {
    Authentication,  // the credential was refused or is missing: the user must sign in again
    Transient,       // the network, a busy database, a locked keyring: trying later may work
    Permanent,       // trying again the same way fails the same way
    NotFound,        // the thing asked for does not exist
    BadInput,        // the request itself is wrong
};

// The category of each lower layer's error, decided on its kind.
ErrorCategory category_of(const storage::StorageError& e);
ErrorCategory category_of(const imap::ImapError& e);
ErrorCategory category_of(const smtp::SmtpError& e);
ErrorCategory category_of(const KeyStoreError& e);
ErrorCategory category_of(const oauth::OAuthError& e);

class CoreError {
  public:
    enum class Kind {
        Storage,
        Imap,
        Smtp,
        Keyring,
        NotFound,
        InvalidOperation,
        Other,  // an OAuth error (from), or a text that fits no kind below
        // Shown as their text alone, without a prefix:
        BadRequest,    // the request cannot be done as asked: an id that is no UUID, a time passed
        Missing,       // what the request needs is not there: a role folder, a UID, a message
        Unsupported,   // the account or provider cannot do it: JMAP, Microsoft calendars
        NotRunning,    // the engine is not running (yet), or stopped before the work was done
        Busy,          // in use just now: a folder being synced, every permit of a host taken
        Disconnected,  // the session to the server was lost before the step began
        LocalFile,     // a file on this machine could not be written or opened
        Credentials,   // the account's password or token could not be had
        NotQueued,     // changed here, but the server side could not be queued
        StoredRecord,  // a stored record does not read: a scheduled message's payload
        Protection,    // the message cannot be signed, encrypted or decrypted as asked
        SignIn,        // an OAuth sign-in could not begin or finish
        Calendar,      // the calendars of an account could not be reached or synced
        Web,           // a web address could not be fetched, or its answer was no use: a
                       // remote image, an unsubscribe address, an avatar
        Internal,      // the program's own fault: no thread, an exception, a task that ended
    };

    // The wrapped error, when the failure came from a lower layer.
    using Cause = std::variant<std::monostate, storage::StorageError, imap::ImapError,
                               smtp::SmtpError, KeyStoreError, oauth::OAuthError>;

    // From a display text alone; the category is the kind's usual one (Imap, Keyring, Busy and
    // Disconnected: Transient; NotFound and Missing: NotFound; InvalidOperation and BadRequest:
    // BadInput; every other kind: Permanent).
    static CoreError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static CoreError imap(std::string t) { return {Kind::Imap, std::move(t)}; }
    static CoreError smtp(std::string t) { return {Kind::Smtp, std::move(t)}; }
    static CoreError keyring(std::string t) { return {Kind::Keyring, std::move(t)}; }
    static CoreError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static CoreError invalid_operation(std::string t) {
        return {Kind::InvalidOperation, std::move(t)};
    }
    static CoreError other(std::string t) { return {Kind::Other, std::move(t)}; }
    static CoreError bad_request(std::string t) { return {Kind::BadRequest, std::move(t)}; }
    static CoreError missing(std::string t) { return {Kind::Missing, std::move(t)}; }
    static CoreError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
    static CoreError not_running(std::string t) { return {Kind::NotRunning, std::move(t)}; }
    static CoreError busy(std::string t) { return {Kind::Busy, std::move(t)}; }
    static CoreError disconnected(std::string t) { return {Kind::Disconnected, std::move(t)}; }
    static CoreError local_file(std::string t) { return {Kind::LocalFile, std::move(t)}; }
    static CoreError credentials(std::string t) { return {Kind::Credentials, std::move(t)}; }
    static CoreError not_queued(std::string t) { return {Kind::NotQueued, std::move(t)}; }
    static CoreError stored_record(std::string t) { return {Kind::StoredRecord, std::move(t)}; }
    static CoreError protection(std::string t) { return {Kind::Protection, std::move(t)}; }
    static CoreError sign_in(std::string t) { return {Kind::SignIn, std::move(t)}; }
    static CoreError calendar(std::string t) { return {Kind::Calendar, std::move(t)}; }
    static CoreError web(std::string t) { return {Kind::Web, std::move(t)}; }
    static CoreError internal(std::string t) { return {Kind::Internal, std::move(t)}; }

    // From the cause itself: its display text, its category, and the cause kept.
    static CoreError from(storage::StorageError e);
    static CoreError from(imap::ImapError e);
    static CoreError from(smtp::SmtpError e);
    // Kind Keyring.
    static CoreError from(KeyStoreError e);
    // Kind Other: the OAuth error's display text.
    static CoreError from(oauth::OAuthError e);

    // The same error shown as the wrapped error's display text alone, without the kind's
    // prefix (a few answers carry a store's or keyring's text bare).
    CoreError without_prefix() && {
        bare_ = true;
        return std::move(*this);
    }

    // The same error with the category a caller knows better.
    CoreError with_category(ErrorCategory category) && {
        category_ = category;
        return std::move(*this);
    }

    // The same error shown after a text that says where it happened ("UID MOVE failed: "); the
    // kind, category and cause stay. A later context goes before an earlier one.
    CoreError with_context(std::string_view context) && {
        context_.insert(0, context);
        return std::move(*this);
    }

    Kind kind() const { return kind_; }
    ErrorCategory category() const { return category_; }
    bool is_authentication() const { return category_ == ErrorCategory::Authentication; }
    bool is_transient() const { return category_ == ErrorCategory::Transient; }
    const Cause& cause() const { return cause_; }
    // The IMAP error this one wraps; nullptr when the cause was something else.
    const imap::ImapError* imap_cause() const { return std::get_if<imap::ImapError>(&cause_); }

    // The wrapped error's display text.
    const std::string& text() const { return text_; }
    // The context, then "storage: ", "IMAP: ", "SMTP: ", "keyring: ", "not found: ",
    // "invalid operation: " or nothing (Other, or an error without_prefix()), then the text.
    std::string display() const;

  private:
    CoreError(Kind k, std::string t);
    CoreError(Kind k, std::string t, ErrorCategory c, Cause cause)
        : kind_(k), category_(c), text_(std::move(t)), cause_(std::move(cause)) {}
    Kind kind_;
    ErrorCategory category_;
    std::string text_;
    Cause cause_;
    std::string context_;
    bool bare_ = false;
};

// Writes display(), for logs and test messages.
std::ostream& operator<<(std::ostream& out, const CoreError& error);

}  // namespace wf::core
