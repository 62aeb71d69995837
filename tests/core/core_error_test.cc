// Errors keep their kind: each lower layer's error maps to what a caller does about it, and the
// text shown stays the one the answer always had.
#include "core/core_error.h"

#include <gtest/gtest.h>

#include "core/credentials.h"

namespace wf::core {
namespace {

using C = ErrorCategory;

TEST(ErrorCategory, OfEachLowerLayersError) {
    struct Case {
        CoreError error;
        ErrorCategory category;
        std::string display;
    };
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.category(), c.category) << c.display;
        EXPECT_EQ(c.error.display(), c.display);
    }
}

TEST(CoreError, KeepsTheCauseAndShowsItBareWhenAsked) {
    CoreError e = CoreError::from(imap::ImapError::authentication("no"));
    ASSERT_NE(e.imap_cause(), nullptr);
    EXPECT_EQ(e.imap_cause()->kind(), imap::ImapError::Kind::Authentication);
    EXPECT_TRUE(e.is_authentication());
    EXPECT_EQ(CoreError::from(storage::StorageError::not_found()).imap_cause(), nullptr);

    CoreError bare = CoreError::from(storage::StorageError::not_found()).without_prefix();
    EXPECT_EQ(bare.display(), "not found");
    EXPECT_EQ(bare.kind(), CoreError::Kind::Storage);
    EXPECT_EQ(bare.category(), C::NotFound);

    CoreError told = CoreError::other("Unknown provider: x").with_category(C::BadInput);
    EXPECT_EQ(told.category(), C::BadInput);
    EXPECT_EQ(told.display(), "Unknown provider: x");
}

TEST(CredentialError, TextsAndCategoriesOfEachStage) {
    using S = CredentialError::Stage;
    struct Case {
        CredentialError error;
        std::string message;
        ErrorCategory category;
        std::string cause_display;
    };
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
