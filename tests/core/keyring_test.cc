// The key store against a real Secret Service: gnome-keyring in a private D-Bus session
// (tests/servers/keyring_session.sh wraps this binary).
#include <gtest/gtest.h>

#include "core/accounts/key_store.h"
#include "platform/secrets/libsecret_store.h"

namespace wf::core {
namespace {

// Repeats the main key store calls against a running Secret Service reached through libsecret. The
// fixture installs that backend before each test and removes it afterwards, so the calls in
// between go to the real keyring, which must be unlocked. Entries outlive the process there, so
// tests use random ids or a name of their own and delete what they stored.
class Keyring : public ::testing::Test {
  protected:
    void SetUp() override { platform::install_libsecret_store(); }
    void TearDown() override { install_secret_backend(nullptr); }
};

TEST_F(Keyring, PasswordRoundTripAndSecondDelete) {
    Uuid id = Uuid::random_v4();
    ASSERT_TRUE(store_account_password(id, "pä$$wörd \"quoted\"")) << "is the keyring unlocked?";
    EXPECT_EQ(load_account_secret(id).value(), "pä$$wörd \"quoted\"");
    ASSERT_TRUE(store_account_password(id, "replaced"));
    EXPECT_EQ(load_account_secret(id).value(), "replaced");
    ASSERT_TRUE(delete_account_password(id));
    auto read = load_account_secret(id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "password not found for account " + id.to_string());
    // The second delete must give the same text as the in-memory store does, so callers see one
    // behaviour with either backend.
    auto again = delete_account_password(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "keyring error: No matching entry found in secure storage");
}

TEST_F(Keyring, TokenSetRoundTripAndDelete) {
    Uuid id = Uuid::random_v4();
    ASSERT_TRUE(store_oauth_tokens_current_scope(id, "ya29.access", "1//refresh", 1893456000));
    EXPECT_EQ(load_oauth_tokens(id).value(),
              (OAuthTokens{"ya29.access", "1//refresh", 1893456000, 3}));
    // The password entry of the same account is another entry.
    EXPECT_TRUE(load_account_secret(id).error().is_not_found());
    ASSERT_TRUE(delete_oauth_tokens(id));
    EXPECT_EQ(load_oauth_tokens(id).error().display(),
              "password not found for account " + id.to_string() + ":oauth");
    EXPECT_EQ(delete_oauth_tokens(id).error().display(),
              "keyring error: No matching entry found in secure storage");
}

TEST_F(Keyring, TokenSetWithoutScopeVersionReadsAsZero) {
    Uuid id = Uuid::random_v4();
    // Writes the JSON through the general function, since the token writer always adds a scope
    // version.
    ASSERT_TRUE(store_secret(oauth_tokens_user(id),
                             R"({"access_token":"a","refresh_token":"r","expires_at":42})"));
    EXPECT_EQ(load_oauth_tokens(id).value(), (OAuthTokens{"a", "r", 42, 0}));
    ASSERT_TRUE(delete_secret(oauth_tokens_user(id)));
}

TEST_F(Keyring, NonTextSecretReadsAsMissing) {
    // A separate backend object gives access to the raw failure, which load_secret turns into a
    // plain not-found error. The explicit length of 4 keeps the zero byte inside the value.
    auto backend = platform::make_libsecret_backend();
    ASSERT_TRUE(
        backend->write(kKeyStoreService, "wf-binary-test", std::string("\xff\xfe\x00x", 4)));
    auto raw = backend->read(kKeyStoreService, "wf-binary-test");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message, "Data is not UTF-8 encoded");
    EXPECT_EQ(load_secret("wf-binary-test").error().display(),
              "password not found for account wf-binary-test");
    // The delete succeeds, so the entry did exist even though loading it reported it as missing.
    ASSERT_TRUE(delete_secret("wf-binary-test"));
}

TEST_F(Keyring, AnEmptyUserNameIsRefusedBeforeTheStore) {
    // Reading and writing are both refused with the same text, so there is no entry to clean up.
    EXPECT_EQ(load_secret("").error().display(), "keyring error: Attribute user is invalid: empty");
    EXPECT_EQ(store_secret("", "x").error().display(),
              "keyring error: Attribute user is invalid: empty");
}

}  // namespace
}  // namespace wf::core
