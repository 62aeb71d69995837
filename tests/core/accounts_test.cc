// The account service over a real SQLite file and an in-memory credential store.
#include "core/accounts/accounts.h"

#include <gtest/gtest.h>

#include "core/accounts/key_store.h"
#include "memory_secrets.h"
#include "storage/repo_account.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wf::core {
namespace {

using testing::ScopedMemorySecrets;
using Failure = SecretBackend::Failure;

Account make_account(std::string name, AuthMethod auth = AuthMethod::password()) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = name;
    a.email = name + "@example.org";
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, name, false};
    a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, name, false};
    a.auth_method = auth;
    return a;
}

class Accounts : public ::testing::Test {
  protected:
    testing::TempDir dir;
    ScopedMemorySecrets secrets;
    storage::Connection db = storage::open_database(dir.path() / "wrenfold.db").value();
};

TEST_F(Accounts, CreateStoresRowAndPasswordAndListsByName) {
    testing::LogCapture logs;
    Account lower = make_account("alice");
    Account upper = make_account("Zed");
    ASSERT_TRUE(create_account(db, lower, "pw-a"));
    ASSERT_TRUE(create_account(db, upper, "pw-z"));
    EXPECT_EQ(secrets->get(lower.id.to_string()), "pw-a");
    auto all = load_accounts(db);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].name, "Zed");  // byte order: upper case first
    EXPECT_EQ((*all)[1], lower);
    EXPECT_EQ(logs.count("Added account: alice (alice@example.org)"), 1u);
    EXPECT_EQ(logs.count("pw-a"), 0u);
}

TEST_F(Accounts, ARefusedPasswordLeavesNoRowBehind) {
    secrets->fail_writes(Failure{Failure::Kind::NoAccess, no_access_text("locked")});
    Account a = make_account("bob");
    auto r = create_account(db, a, "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "keyring: keyring error: Couldn't access platform secure storage: locked");
    EXPECT_TRUE(load_accounts(db)->empty());
    EXPECT_TRUE(storage::get_account(db, a.id).error().is_not_found());
}

TEST_F(Accounts, ARepeatedIdIsAStorageErrorAndChangesNothing) {
    Account a = make_account("carol");
    ASSERT_TRUE(create_account(db, a, "first"));
    auto again = create_account(db, a, "second");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().display().starts_with("storage: database error: UNIQUE constraint"))
        << again.error().display();
    EXPECT_EQ(secrets->get(a.id.to_string()), "first");
}

TEST_F(Accounts, RemoveDeletesRowPasswordAndTokenSet) {
    Account pw = make_account("dave");
    Account oauth = make_account("erin", AuthMethod::oauth2(OAuthProvider::Google));
    ASSERT_TRUE(create_account(db, pw, "pw"));
    ASSERT_TRUE(storage::insert_account(db, oauth));
    ASSERT_TRUE(store_oauth_tokens_current_scope(oauth.id, "at", "rt", 1));
    testing::LogCapture logs;
    ASSERT_TRUE(remove_account(db, pw.id));
    ASSERT_TRUE(remove_account(db, oauth.id));  // no password entry: still removed
    EXPECT_EQ(secrets->size(), 0u);
    EXPECT_TRUE(load_accounts(db)->empty());
    EXPECT_EQ(logs.count("Removed account: " + oauth.id.to_string()), 1u);
}

TEST_F(Accounts, RemovingAMissingAccountLeavesTheKeyStoreAlone) {
    Uuid id = Uuid::random_v4();
    ASSERT_TRUE(store_account_password(id, "orphan"));
    auto r = remove_account(db, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "storage: not found");
    EXPECT_EQ(secrets->get(id.to_string()), "orphan");
}

TEST(CoreError, Texts) {
    EXPECT_EQ(CoreError::storage("not found").display(), "storage: not found");
    EXPECT_EQ(CoreError::imap("operation timed out").display(), "IMAP: operation timed out");
    EXPECT_EQ(CoreError::smtp("x").display(), "SMTP: x");
    EXPECT_EQ(CoreError::keyring("k").display(), "keyring: k");
    EXPECT_EQ(CoreError::not_found("f").display(), "not found: f");
    EXPECT_EQ(CoreError::invalid_operation("i").display(), "invalid operation: i");
    EXPECT_EQ(CoreError::other("plain").display(), "plain");
}

}  // namespace
}  // namespace wf::core
