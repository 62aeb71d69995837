// Credential resolution and the token refresh against a local token endpoint.
#include "core/accounts/credentials.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "memory_secrets.h"
#include "net/http_fixture.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace wf::core {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;
using testing::ScopedEnv;
using testing::ScopedMemorySecrets;

// A token endpoint whose answer the test sets; counts the refresh requests.
class TokenEndpoint {
  public:
    // Both providers' token URLs lead to the same local route, so one answer and one request count
    // serve Google and Microsoft alike. Only Google gets a client secret.
    TokenEndpoint()
        : fixture_(),
          google_url_("WRENFOLD_GOOGLE_TOKEN_URL", fixture_.url("/token").c_str()),
          ms_url_("WRENFOLD_MICROSOFT_TOKEN_URL", fixture_.url("/token").c_str()),
          google_id_("WRENFOLD_GOOGLE_CLIENT_ID", "google-client"),
          google_secret_("WRENFOLD_GOOGLE_CLIENT_SECRET", "GOCSPX-test-secret"),
          ms_id_("WRENFOLD_MICROSOFT_CLIENT_ID", "ms-client") {
        // The request is recorded before the reply, with its delay, is handed back. The count
        // therefore rises while the answer is still on its way, which is how the tests below know
        // that a refresh is in flight.
        fixture_.route("/token", [this](const FixtureRequest& r) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(r.body);
            return answer_;
        });
    }

    void answer(int status, std::string body, std::chrono::milliseconds delay = {}) {
        std::lock_guard lock(mutex_);
        // Starts from an empty reply, so a delay set by an earlier call does not carry over.
        answer_ = FixtureReply{};
        answer_.status = status;
        answer_.body = std::move(body);
        answer_.delay = delay;
    }
    // Returns a copy, so the caller can look through it without holding the lock.
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // Counts requests, not successes: one answered with an error status is counted too.
    std::size_t refreshes() { return bodies().size(); }

  private:
    std::mutex mutex_;  // guards answer_ and bodies_
    // This default names no refresh token, so a refresh answered with it has to keep the old one.
    FixtureReply answer_{
        200, "", {}, R"({"access_token":"fresh","expires_in":3600,"token_type":"Bearer"})"};
    std::vector<std::string> bodies_;
    // The place in this order matters. Members are built as declared, and the variables below call
    // fixture_.url(); they are destroyed in reverse, so the data the route handler uses outlives
    // the fixture.
    HttpFixture fixture_;
    ScopedEnv google_url_, ms_url_, google_id_, google_secret_, ms_id_;
};

// The address and the login differ on purpose, so a test can tell which of them was sent. The
// random id keeps the stored secrets of two accounts apart.
Account oauth_account(OAuthProvider p = OAuthProvider::Google) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = "Ann";
    a.email = "ann@example.org";
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "ann-login", false};
    a.outgoing = SmtpConfig{"smtp.example.org", 465, Security::Tls, "ann-login", false};
    a.auth_method = AuthMethod::oauth2(p);
    return a;
}

constexpr std::int64_t kNow = 1'800'000'000;

// The clock stands still: readings before and after a request are equal, so a lifetime of 3600
// gives exactly kNow + 3600. The value is captured by copy, as the lambda outlives the parameter.
TokenOptions at(std::int64_t now) {
    TokenOptions o;
    o.now = [now] { return now; };
    return o;
}

// GoogleTest builds a new object for each test, so every test starts with its own secrets and a
// request count of zero.
class Credentials : public ::testing::Test {
  protected:
    ScopedMemorySecrets secrets;
    TokenEndpoint endpoint;
};

// Pins the edge of the margin: a token with 61 seconds left is used as it is, one with exactly 60
// left is already refreshed.
TEST_F(Credentials, SixtySecondsBeforeExpiryRefreshesSixtyOneDoesNot) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "stored", "rt", kNow + 61, 3));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "stored");
    EXPECT_EQ(endpoint.refreshes(), 0u);
    // Taken before the second store, so the difference checked below covers that store and the
    // refresh.
    const int writes = secrets->writes();

    ASSERT_TRUE(store_oauth_tokens(a.id, "stored", "rt", kNow + 60, 3));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "fresh");
    EXPECT_EQ(endpoint.refreshes(), 1u);
    EXPECT_EQ(secrets->writes(), writes + 2);  // the test's own store, then the refreshed set
}

// The lifetime is the provider's number: one past the clock's range must not wrap into the past
// (a refresh on every use), and a damaged stored expiry must not overflow the check.
TEST_F(Credentials, LifetimesBeyondTheClockSaturate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(token_expiry(kNow, 3600), kNow + 3600);
    // The largest unsigned 64-bit number turns into -1 when converted to signed, which would put
    // the expiry at kNow - 1. It must stop at the clock's maximum instead.
    EXPECT_EQ(token_expiry(kNow, 18446744073709551615u), kMax);
    EXPECT_EQ(token_expiry(kNow, static_cast<std::uint64_t>(kMax)), kMax);
    // A clock before zero leaves room for the whole lifetime: the sum kMax - 5 fits and must not
    // be rounded up to kMax.
    EXPECT_EQ(token_expiry(-5, static_cast<std::uint64_t>(kMax)), kMax - 5);

    Account a = oauth_account();
    endpoint.answer(
        200, R"({"access_token":"long","expires_in":18446744073709551615,"token_type":"Bearer"})");
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt", 0, 3));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "long");
    EXPECT_EQ(load_oauth_tokens(a.id)->expires_at, kMax);
    // The expiry just stored is the maximum, so the second call must find the token valid and send
    // nothing.
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "long");
    EXPECT_EQ(endpoint.refreshes(), 1u);

    // Subtracting the current time or the margin from the smallest value would overflow. Such an
    // expiry has to count as long past, which the second request shows; the returned token is
    // "long" again only because the endpoint's answer has not changed.
    ASSERT_TRUE(
        store_oauth_tokens(a.id, "stored", "rt", std::numeric_limits<std::int64_t>::min(), 3));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "long");
    EXPECT_EQ(endpoint.refreshes(), 2u);
}

// Zero lies far before any present time, so it forces a refresh. Other tests store it for that
// purpose.
TEST_F(Credentials, ExpiryZeroAlwaysRefreshes) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "stored", "rt", 0, 3));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "fresh");
}

TEST_F(Credentials, RefreshKeepsOrReplacesTheRefreshTokenAndKeepsTheScopeVersion) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-1", 0, 2));
    // The new expiry counts from the time after the answer, not the time before the request.
    std::int64_t clock = kNow;
    TokenOptions o;
    // Each reading moves the clock on by 5: the expiry check sees kNow + 5 and the reading after
    // the answer kNow + 10, hence kNow + 10 + 3600 below. One more reading in the code under test
    // would change the expected expiry.
    o.now = [&clock] { return clock += 5; };
    ASSERT_TRUE(obtain_access_token(a, OAuthProvider::Google, o));
    // The answer named no refresh token, so "rt-1" stays, and the scope version stays 2 because a
    // refresh grants no new scopes.
    EXPECT_EQ(load_oauth_tokens(a.id).value(), (OAuthTokens{"fresh", "rt-1", kNow + 10 + 3600, 2}));

    endpoint.answer(
        200,
        R"({"access_token":"fresh2","refresh_token":"rt-2","expires_in":10,"token_type":"Bearer"})");
    // Stored anew, because the first refresh left a token that is still valid and would be
    // returned without a request.
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-1", 0, 2));
    ASSERT_TRUE(obtain_access_token(a, OAuthProvider::Google, at(kNow)));
    EXPECT_EQ(load_oauth_tokens(a.id).value(), (OAuthTokens{"fresh2", "rt-2", kNow + 10, 2}));
}

TEST_F(Credentials, GoogleSendsItsSecretMicrosoftDoesNot) {
    Account g = oauth_account(OAuthProvider::Google);
    Account m = oauth_account(OAuthProvider::Microsoft);
    ASSERT_TRUE(store_oauth_tokens(g.id, "a", "rt-g", 0, 3));
    ASSERT_TRUE(store_oauth_tokens(m.id, "a", "rt-m", 0, 3));
    ASSERT_TRUE(obtain_access_token(g, OAuthProvider::Google, at(kNow)));
    ASSERT_TRUE(obtain_access_token(m, OAuthProvider::Microsoft, at(kNow)));
    // The two calls ran one after the other, so Google's request comes first.
    auto bodies = endpoint.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0],
              "grant_type=refresh_token&refresh_token=rt-g&client_id=google-client&"
              "client_secret=GOCSPX-test-secret");
    EXPECT_EQ(bodies[1], "grant_type=refresh_token&refresh_token=rt-m&client_id=ms-client");
}

TEST_F(Credentials, FailureTexts) {
    Account a = oauth_account();
    auto missing = get_valid_access_token(a, at(kNow));
    // Tokens are filed under the account id followed by ":oauth", the password under the bare id,
    // as the password text further down shows.
    EXPECT_EQ(missing.error().message(),
              "Failed to get OAuth tokens: password not found for account " + a.id.to_string() +
                  ":oauth");

    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt", 0, 3));
    const std::string valid = R"({"access_token":"x","expires_in":1,"token_type":"Bearer"})";
    // The body would be a usable token answer; the status alone must make this a failure, and the
    // body is quoted whole in the message.
    endpoint.answer(201, valid);
    EXPECT_EQ(get_valid_access_token(a, at(kNow)).error().message(),
              "Token refresh failed: token exchange failed: 201 — " + valid);
    EXPECT_EQ(load_oauth_tokens(a.id)->access_token, "old");  // left as it was

    Account p = oauth_account();
    p.auth_method = AuthMethod::password();
    EXPECT_EQ(get_valid_access_token(p).error().message(), "Account is not OAuth2");
    EXPECT_EQ(resolve_credentials(p).error().message(),
              "Failed to get password: password not found for account " + p.id.to_string());
    ASSERT_TRUE(store_account_password(p.id, "pw"));
    auto creds = resolve_credentials(p);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->kind, imap::Credentials::Kind::Password);
    EXPECT_EQ(creds->secret, "pw");
}

TEST_F(Credentials, XOauth2NamesTheAccountsAddressNotTheLogin) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "tok", "rt", kNow + 3600, 3));
    auto creds = resolve_credentials(a, at(kNow));
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->kind, imap::Credentials::Kind::OAuth2);
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01auth" would read the "a" as part of the number.
    EXPECT_EQ(creds->secret, std::string("user=ann@example.org\x01"
                                         "auth=Bearer tok\x01\x01"));
    // SMTP takes the bare token for the same account.
    auto both = resolve_account_credentials(a, at(kNow));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->imap.secret, creds->secret);
    EXPECT_EQ(both->smtp.kind, smtp::SmtpCredential::Kind::OAuth2);
    EXPECT_EQ(both->smtp.secret, "tok");
}

// The first caller refreshes while the others wait, and those must then take the new token from
// the store. A second request would send a refresh token that has already been rotated.
TEST_F(Credentials, TenConcurrentCallersCauseOneRefresh) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt", kNow - 1, 3));
    // The delay keeps the first request open long enough for the other callers to arrive; without
    // it they might simply find the finished result.
    endpoint.answer(
        200,
        R"({"access_token":"fresh","refresh_token":"rotated","expires_in":3600,"token_type":"Bearer"})",
        std::chrono::milliseconds(300));
    std::vector<std::future<Result<std::string, AccessTokenError>>> calls;
    // The async policy gives each call its own thread. The default policy may defer the calls, and
    // get() would then run them one by one.
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return obtain_access_token(a, OAuthProvider::Google, at(kNow));
        }));
    for (auto& c : calls) {
        auto r = c.get();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r.value(), "fresh");
    }
    EXPECT_EQ(endpoint.refreshes(), 1u);
    EXPECT_EQ(load_oauth_tokens(a.id)->refresh_token, "rotated");
}

TEST_F(Credentials, AFailedStoreIsAnErrorAndTheRotatedTokenIsKeptForTheNextCall) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-old", 0, 1));
    endpoint.answer(
        200,
        R"({"access_token":"fresh","refresh_token":"rt-new","expires_in":3600,"token_type":"Bearer"})");
    // Set after the test's own store, which would otherwise fail too. Reads still work, as the
    // load below shows.
    secrets->fail_writes(
        SecretBackend::Failure{SecretBackend::Failure::Kind::NoAccess, no_access_text("locked")});
    auto failed = obtain_access_token(a, OAuthProvider::Google, at(kNow));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Failed to store refreshed tokens: keyring error: Couldn't access platform secure "
              "storage: locked");
    EXPECT_EQ(load_oauth_tokens(a.id)->refresh_token, "rt-old");

    // Still refused: the same error, and no second refresh with the old refresh token.
    EXPECT_FALSE(obtain_access_token(a, OAuthProvider::Google, at(kNow)));
    EXPECT_EQ(endpoint.refreshes(), 1u);

    // With writes allowed again, the next call stores the set kept in memory and returns its token
    // without asking the provider.
    secrets->fail_writes(std::nullopt);
    auto ok = obtain_access_token(a, OAuthProvider::Google, at(kNow));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok.value(), "fresh");
    EXPECT_EQ(endpoint.refreshes(), 1u);
    // Version 1 shows that the set kept in memory also carried over the scope version of the
    // tokens it replaces.
    EXPECT_EQ(load_oauth_tokens(a.id).value(), (OAuthTokens{"fresh", "rt-new", kNow + 3600, 1}));
}

// Covers both orders: a sign-in stored after a refreshed set was refused by the store, and one
// stored while the refresh is still waiting for its answer.
TEST_F(Credentials, ASignInIsNeverReplacedByAnOlderRefresh) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-old", 0, 1));
    endpoint.answer(
        200,
        R"({"access_token":"fresh","refresh_token":"rt-new","expires_in":3600,"token_type":"Bearer"})");
    // A refreshed set the store refused waits in memory...
    secrets->fail_writes(
        SecretBackend::Failure{SecretBackend::Failure::Kind::NoAccess, no_access_text("locked")});
    ASSERT_FALSE(obtain_access_token(a, OAuthProvider::Google, at(kNow)));
    secrets->fail_writes(std::nullopt);
    // ...but a sign-in stored meanwhile (here by another process) wins over it.
    ASSERT_TRUE(store_oauth_tokens_current_scope(a.id, "signed-in", "rt-signed-in", kNow + 3600));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "signed-in");
    EXPECT_EQ(load_oauth_tokens(a.id).value(),
              (OAuthTokens{"signed-in", "rt-signed-in", kNow + 3600, 3}));
    EXPECT_EQ(endpoint.refreshes(), 1u);

    // A sign-in of this process while a refresh is in flight is stored after it, not before.
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-old", 0, 1));
    endpoint.answer(
        200,
        R"({"access_token":"fresh2","refresh_token":"rt-2","expires_in":3600,"token_type":"Bearer"})",
        std::chrono::milliseconds(400));
    auto refresh = std::async(std::launch::async, [&] {
        return obtain_access_token(a, OAuthProvider::Google, at(kNow));
    });
    // The first half made one request, so a count of two means this refresh has reached the
    // endpoint. The 400 ms delay leaves time to sign in before the answer comes.
    wf::testing::eventually([&] { return endpoint.refreshes() >= 2; }, std::chrono::seconds(1),
                            std::chrono::milliseconds(5));
    ASSERT_EQ(endpoint.refreshes(), 2u);
    // Has to wait until the refresh has stored its set. Written earlier, the sign-in would be
    // overwritten by "rt-2".
    ASSERT_TRUE(store_signed_in_tokens(a.id, "signed-in-2", "rt-s2", kNow + 7200));
    // The caller of the refresh still gets the token it fetched, although the store already holds
    // the newer sign-in.
    EXPECT_EQ(refresh.get().value(), "fresh2");
    EXPECT_EQ(load_oauth_tokens(a.id).value(),
              (OAuthTokens{"signed-in-2", "rt-s2", kNow + 7200, 3}));
    EXPECT_EQ(obtain_access_token(a, OAuthProvider::Google, at(kNow)).value(), "signed-in-2");
}

TEST_F(Credentials, DeletingTheTokensWaitsForARefreshInFlight) {
    Account a = oauth_account();
    ASSERT_TRUE(store_oauth_tokens(a.id, "old", "rt-old", 0, 3));
    endpoint.answer(
        200,
        R"({"access_token":"fresh","refresh_token":"rt-new","expires_in":3600,"token_type":"Bearer"})",
        std::chrono::milliseconds(400));
    auto refresh = std::async(std::launch::async, [&] {
        return obtain_access_token(a, OAuthProvider::Google, at(kNow));
    });
    wf::testing::eventually([&] { return endpoint.refreshes() >= 1; }, std::chrono::seconds(1),
                            std::chrono::milliseconds(5));
    ASSERT_EQ(endpoint.refreshes(), 1u);
    // Without waiting, the delete would run first and the refresh would then write its tokens back
    // for an account that no longer exists.
    ASSERT_TRUE(delete_account_tokens(a.id));  // the account is being removed
    EXPECT_TRUE(refresh.get());
    // Nothing of the removed account is left in the store.
    EXPECT_TRUE(load_oauth_tokens(a.id).error().is_not_found());
    // Deleting twice is not silent: with nothing left to remove, the second call reports an error.
    EXPECT_EQ(delete_account_tokens(a.id).error().display(),
              "keyring error: No matching entry found in secure storage");
}

}  // namespace
}  // namespace wf::core
