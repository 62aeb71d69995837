// Errors keep their kind: each lower layer's error maps to what a caller does about it, and the
// text shown stays the one the answer always had.
#include "core/core_error.h"

#include <gtest/gtest.h>

#include "core/accounts/credentials.h"

namespace wf::core {
namespace {

using C = ErrorCategory;

// Both the category and the whole text are pinned, because callers act on the first and users see
// the second. Neighbouring rows differ in one detail that must change the category: a token
// exchange answered 400 needs a new sign-in (Authentication), the same failure with 503 may pass
// (Transient).
TEST(ErrorCategory, OfEachLowerLayersError) {
    struct Case {
        CoreError error;
        ErrorCategory category;
        // Doubles as the label when a category check fails. It does not single out a row:
        // not_found("a1") and unreadable("a1") show the same text, and only their expected
        // categories tell them apart.
        std::string display;
    };
    // The layer an error comes from does not settle its category: the IMAP rows alone spread over
    // Authentication, Transient and Permanent, and the storage rows over NotFound, Transient and
    // Permanent. A new kind of error therefore needs a row of its own.
    const Case cases[] = {
        {CoreError::from(imap::ImapError::authentication("LOGIN failed")), C::Authentication,
         "IMAP: authentication error: LOGIN failed"},
        {CoreError::from(imap::ImapError::timeout()), C::Transient, "IMAP: operation timed out"},
        {CoreError::from(imap::ImapError::connection("refused")), C::Transient,
         "IMAP: connection error: refused"},
        {CoreError::from(imap::ImapError::protocol("lost")), C::Transient,
         "IMAP: protocol error: lost"},
        {CoreError::from(imap::ImapError::tls("bad certificate")), C::Permanent,
         "IMAP: TLS error: bad certificate"},
        {CoreError::from(imap::ImapError::no("quota")), C::Permanent, "IMAP: IMAP NO: quota"},
        {CoreError::from(smtp::SmtpError::connection("refused")), C::Transient,
         "SMTP: connection failed: refused"},
        {CoreError::from(smtp::SmtpError::build("no recipient")), C::BadInput,
         "SMTP: failed to build message: no recipient"},
        {CoreError::from(storage::StorageError::not_found()), C::NotFound, "storage: not found"},
        {CoreError::from(storage::StorageError(storage::SqlError::engine(5, "database is locked"))),
         C::Transient, "storage: database error: database is locked"},
        {CoreError::from(storage::StorageError::migration("step 3")), C::Permanent,
         "storage: migration error: step 3"},
        {CoreError::from(KeyStoreError::not_found("a1")), C::Authentication,
         "keyring: password not found for account a1"},
        {CoreError::from(KeyStoreError::keyring("locked")), C::Transient,
         "keyring: keyring error: locked"},
        // A store that did not answer reads as "not found" but may answer later.
        {CoreError::from(KeyStoreError::unreadable("a1")), C::Transient,
         "keyring: password not found for account a1"},
        {CoreError::from(oauth::OAuthError::token_exchange(400, "invalid_grant")),
         C::Authentication, "token exchange failed: 400 — invalid_grant"},
        {CoreError::from(oauth::OAuthError::token_exchange(503, "down")), C::Transient,
         "token exchange failed: 503 — down"},
        {CoreError::from(oauth::OAuthError::http("timeout")), C::Transient, "HTTP error: timeout"},
        {CoreError::not_found("f"), C::NotFound, "not found: f"},
        {CoreError::invalid_operation("i"), C::BadInput, "invalid operation: i"},
        // The core's own failures: each kind shown as its text alone, with its usual category.
        {CoreError::bad_request("Invalid email ID: x"), C::BadInput, "Invalid email ID: x"},
        {CoreError::missing("No Trash folder found"), C::NotFound, "No Trash folder found"},
        {CoreError::busy("Folder INBOX is still being synced"), C::Transient,
         "Folder INBOX is still being synced"},
        {CoreError::disconnected("SELECT failed: connection lost"), C::Transient,
         "SELECT failed: connection lost"},
        {CoreError::unsupported("JMAP not supported for body fetch"), C::Permanent,
         "JMAP not supported for body fetch"},
        {CoreError::not_running("Sync not yet initialized"), C::Permanent,
         "Sync not yet initialized"},
        {CoreError::local_file("Failed to write attachment: full"), C::Permanent,
         "Failed to write attachment: full"},
        {CoreError::internal("no thread"), C::Permanent, "no thread"},
        {CredentialError{CredentialError::Stage::Password, KeyStoreError::not_found("a1"), {}}
             .as_error(),
         C::Authentication, "Failed to get password: password not found for account a1"},
    };
    // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.category(), c.category) << c.display;
        EXPECT_EQ(c.error.display(), c.display);
    }
    // Kind and category are separate: missing() and not_found() both fall under NotFound, yet
    // missing() must still report its own kind.
    EXPECT_EQ(CoreError::missing("m").kind(), CoreError::Kind::Missing);
    // The members are the stage, the key store's error and the OAuth error; a password lookup can
    // fill only the second. Converted with as_error() it must be of kind Credentials, so the
    // failed lookup is not taken for a bare key store error.
    const CredentialError no_password{CredentialError::Stage::Password,
                                      KeyStoreError::not_found("a1"), std::nullopt};
    EXPECT_EQ(no_password.as_error().kind(), CoreError::Kind::Credentials);
}

// The errors as the protocol clients make them: a command's NO or BAD comes as a protocol
// error caused by the refusal, a broken connection or a deadline as a protocol error with that
// cause, an SMTP failure with the client's kind and reply code behind it.
TEST(ErrorCategory, OfTheProtocolClientsFailures) {
    using IC = imap::ImapError::Cause;
    using SK = smtp::SmtpClientError::Kind;
    // Builds the failure in two layers: the client's text goes into the send error, then caused_by
    // attaches the client's error itself. The text alone would leave the category to be guessed
    // from words; the attached error carries the kind, the reply code and the cause.
    auto smtp_failure = [](smtp::SmtpClientError e) {
        return CoreError::from(smtp::SmtpError::send(e.display()).caused_by(e));
    };
    struct Case {
        const char* what;
        CoreError error;
        ErrorCategory category;
    };
    // The cause decides, not the wording. "no response: backend timeout" with Refused must be
    // Permanent, while "uid_fetch_headers timed out after 120s" with TimedOut must be Transient,
    // though both are protocol errors. The cause also outweighs the error's own kind: an
    // authentication error caused by Unavailable is Transient, so a server that is down does not
    // make the user sign in again.
    const Case cases[] = {
        {"connection reset during a command",
         CoreError::from(
             imap::ImapError::protocol("io: Connection reset by peer").with_cause(IC::Network)),
         C::Transient},
        {"connect refused",
         CoreError::from(imap::ImapError::connection("TCP connect to h:993 failed: refused")
                             .with_cause(IC::PortClosed)),
         C::Transient},
        {"a command's deadline",
         CoreError::from(imap::ImapError::protocol("uid_fetch_headers timed out after 120s")
                             .with_cause(IC::TimedOut)),
         C::Transient},
        {"NO to a command",
         CoreError::from(
             imap::ImapError::protocol("no response: Quota exceeded").with_cause(IC::Refused)),
         C::Permanent},
        {"NO whose words name a time-out",
         CoreError::from(
             imap::ImapError::protocol("no response: backend timeout").with_cause(IC::Refused)),
         C::Permanent},
        {"BAD to a command",
         CoreError::from(
             imap::ImapError::protocol("bad response: Invalid arguments").with_cause(IC::Refused)),
         C::Permanent},
        {"NO [UNAVAILABLE] to a command",
         CoreError::from(imap::ImapError::protocol("no response: [UNAVAILABLE] down")
                             .with_cause(IC::Unavailable)),
         C::Transient},
        {"login refused",
         CoreError::from(
             imap::ImapError::authentication("[AUTHENTICATIONFAILED] no").with_cause(IC::Refused)),
         C::Authentication},
        {"login refused, server unavailable",
         CoreError::from(
             imap::ImapError::authentication("[UNAVAILABLE] no").with_cause(IC::Unavailable)),
         C::Transient},
        {"SMTP 451", smtp_failure({SK::Transient, "try later", 451}), C::Transient},
        {"SMTP 550", smtp_failure({SK::Permanent, "no such user", 550}), C::Permanent},
        {"SMTP 535 to AUTH",
         smtp_failure(smtp::SmtpClientError{SK::Permanent, "bad credentials", 535}.with_cause(
             smtp::SmtpClientError::Cause::CredentialsRefused)),
         C::Authentication},
        {"SMTP connection lost", smtp_failure({SK::Network, "broken pipe"}), C::Transient},
        {"SMTP certificate",
         smtp_failure(smtp::SmtpClientError{SK::Tls, "certificate verify failed"}.with_cause(
             smtp::SmtpClientError::Cause::CertificateUntrusted)),
         C::Permanent},
        {"SMTP unreadable reply", smtp_failure({SK::Response, "reply line too long"}),
         C::Permanent},
    };
    // Labelled by the situation, since the loop compares categories only; the text is checked
    // once, below.
    for (const Case& c : cases) EXPECT_EQ(c.error.category(), c.category) << c.what;
    // The client's kind is kept, the text is the one it always was.
    const CoreError refused = smtp_failure({SK::Permanent, "no such user", 550});
    // The client's own text, with the reply code in parentheses, follows the two outer prefixes
    // unchanged.
    EXPECT_EQ(refused.display(), "SMTP: failed to send: permanent error (550): no such user");
}

// Covers the calls that reshape an error: each may change one aspect, such as the text or the
// category, and must leave the others alone.
TEST(CoreError, KeepsTheCauseAndShowsItBareWhenAsked) {
    CoreError e = CoreError::from(imap::ImapError::authentication("no"));
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(e.imap_cause(), nullptr);
    EXPECT_EQ(e.imap_cause()->kind(), imap::ImapError::Kind::Authentication);
    EXPECT_TRUE(e.is_authentication());
    // An error from another layer has no IMAP cause, so callers must test the pointer before using
    // it.
    EXPECT_EQ(CoreError::from(storage::StorageError::not_found()).imap_cause(), nullptr);

    // Drops only the "storage: " shown in front; the error still knows which layer it came from.
    CoreError bare = CoreError::from(storage::StorageError::not_found()).without_prefix();
    EXPECT_EQ(bare.display(), "not found");
    EXPECT_EQ(bare.kind(), CoreError::Kind::Storage);
    EXPECT_EQ(bare.category(), C::NotFound);

    // An explicit category replaces the one the error came with and adds nothing to the text.
    CoreError told = CoreError::other("Unknown provider: x").with_category(C::BadInput);
    EXPECT_EQ(told.category(), C::BadInput);
    EXPECT_EQ(told.display(), "Unknown provider: x");

    // A step's context goes before everything else; the kind, category and cause stay.
    CoreError in_step = CoreError::from(imap::ImapError::timeout())
                            .with_context("UID MOVE failed: ")
                            .with_context("Reconnect: ");
    // Each with_context goes in front of what is there, so the last call is the outermost: "UID
    // MOVE failed: " was added first and ends up second. The layer's "IMAP: " stays next to the
    // error's own text.
    EXPECT_EQ(in_step.display(), "Reconnect: UID MOVE failed: IMAP: operation timed out");
    EXPECT_EQ(in_step.kind(), CoreError::Kind::Imap);
    EXPECT_TRUE(in_step.is_transient());
    ASSERT_NE(in_step.imap_cause(), nullptr);
    // text() leaves out both the contexts and the layer's prefix, unlike display().
    EXPECT_EQ(in_step.text(), "operation timed out");
    // The two calls combine: removing the layer's prefix must not suppress a context added
    // afterwards.
    EXPECT_EQ(CoreError::from(storage::StorageError::not_found())
                  .without_prefix()
                  .with_context("Failed to open DB: ")
                  .display(),
              "Failed to open DB: not found");
}

// Checks three views of one failure. message() opens with the stage's own words and shows the
// cause without its layer; cause_error() gives the cause as a CoreError with the layer in front.
// For Load with keyring("locked") these end in "keyring error: locked" and read "keyring: keyring
// error: locked".
TEST(CredentialError, TextsAndCategoriesOfEachStage) {
    using S = CredentialError::Stage;
    struct Case {
        // Which cause is set depends on the stage: Refresh carries the OAuth error, Password, Load
        // and Store carry the key store's, and NotOAuth carries neither.
        CredentialError error;
        std::string message;
        ErrorCategory category;
        std::string cause_display;
    };
    // The category follows the cause, not the stage, where there is one: a missing password is
    // Authentication, while a locked key store is Transient. NotOAuth has no cause, so it must
    // supply both its BadInput category and the "invalid operation" error that cause_error()
    // returns.
    const Case cases[] = {
        {{S::Password, KeyStoreError::not_found("a1"), {}},
         "Failed to get password: password not found for account a1",
         C::Authentication,
         "keyring: password not found for account a1"},
        {{S::Load, KeyStoreError::keyring("locked"), {}},
         "Failed to get OAuth tokens: keyring error: locked",
         C::Transient,
         "keyring: keyring error: locked"},
        {{S::Refresh, {}, oauth::OAuthError::token_exchange(400, "x")},
         "Token refresh failed: token exchange failed: 400 — x",
         C::Authentication,
         "token exchange failed: 400 — x"},
        {{S::Store, KeyStoreError::keyring("full"), {}},
         "Failed to store refreshed tokens: keyring error: full",
         C::Transient,
         "keyring: keyring error: full"},
        {{S::NotOAuth, {}, {}},
         "Account is not OAuth2",
         C::BadInput,
         "invalid operation: Account is not OAuth2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.category(), c.category) << c.message;
        EXPECT_EQ(c.error.cause_error().display(), c.cause_display);
    }
}

}  // namespace
}  // namespace wf::core
