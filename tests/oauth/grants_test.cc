// The token grants against a local token endpoint speaking the OAuth 2.0 wire format.
#include "oauth/grants.h"

#include <gtest/gtest.h>

#include "net/http_fixture.h"
#include "support/log_capture.h"

namespace wf::oauth {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;

FixtureReply reply(int status, std::string body) {
    FixtureReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

OAuthProviderConfig config_for(const HttpFixture& f, bool with_secret) {
    OAuthProviderConfig c;
    c.auth_url = f.url("/authorize");
    c.token_url = f.url("/token");
    c.client_id = "client-1";
    c.scopes = {"email"};
    if (with_secret) c.client_secret = "GOCSPX-secret";
    return c;
}

TEST(Grants, CodeExchangeSendsTheFormInOrder) {
    HttpFixture f;
    f.route(
        "/token",
        reply(
            200,
            R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"token_type":"Bearer","id_token":"h.p.s"})"));
    auto r = exchange_authorization_code(config_for(f, true), "the code/+", "verif",
                                         "http://127.0.0.1:1/callback");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->access_token, "at");
    EXPECT_EQ(r->refresh_token, "rt");
    EXPECT_EQ(r->id_token, "h.p.s");
    auto reqs = f.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(
        reqs[0].body,
        "grant_type=authorization_code&code=the+code%2F%2B&redirect_uri=http%3A%2F%2F127.0.0.1%"
        "3A1%2Fcallback&client_id=client-1&code_verifier=verif&client_secret=GOCSPX-secret");
}

TEST(Grants, RefreshFormHasThreeFieldsWithoutASecretAndFourWithOne) {
    HttpFixture f;
    f.route("/token",
            reply(200, R"({"access_token":"new","expires_in":60,"token_type":"Bearer"})"));
    auto ms = refresh_access_token(config_for(f, false), "old-refresh");
    ASSERT_TRUE(ms) << ms.error().display();
    EXPECT_FALSE(ms->refresh_token.has_value());
    ASSERT_TRUE(refresh_access_token(config_for(f, true), "old/refresh"));
    auto reqs = f.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body,
              "grant_type=refresh_token&refresh_token=old-refresh&client_id=client-1");
    EXPECT_EQ(
        reqs[1].body,
        "grant_type=refresh_token&refresh_token=old%2Frefresh&client_id=client-1&client_secret="
        "GOCSPX-secret");
}

TEST(Grants, OnlyStatus200Succeeds) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string valid = R"({"access_token":"a","expires_in":1,"token_type":"Bearer"})";
    const std::string error = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    const Case cases[] = {
        {201, valid, "token exchange failed: 201 — " + valid},
        {400, error, "token exchange failed: 400 — " + error},
        {500, "", "token exchange failed: 500 — "},
    };
    for (const auto& c : cases) {
        HttpFixture f;
        f.route("/token", reply(c.status, c.body));
        auto r = refresh_access_token(config_for(f, false), "rt");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), OAuthError::Kind::TokenExchange);
        EXPECT_EQ(r.error().status(), c.status);
        EXPECT_EQ(r.error().display(), c.expected);
    }
}

TEST(Grants, ARedirectIsNotFollowedWithTheSecrets) {
    HttpFixture elsewhere;
    elsewhere.route("/token",
                    reply(200, R"({"access_token":"a","expires_in":1,"token_type":"Bearer"})"));
    HttpFixture f;
    FixtureReply moved = reply(307, "");
    moved.headers.push_back({"Location", elsewhere.url("/token")});
    f.route("/token", moved);
    auto r = refresh_access_token(config_for(f, true), "rt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "token exchange failed: 307 — ");
    EXPECT_EQ(elsewhere.count("/token"), 0u);
}

TEST(Grants, UnreadableAnswersAndUnreachableEndpointsAreHttpErrors) {
    HttpFixture f;
    f.route("/token", reply(200, R"({"access_token":"a","token_type":"Bearer"})"));
    auto missing = refresh_access_token(config_for(f, false), "rt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "HTTP error: error decoding response body: missing field `expires_in` at line 1 "
              "column 42");

    OAuthProviderConfig gone = config_for(f, false);
    gone.token_url = "http://127.0.0.1:1/token";
    auto refused = refresh_access_token(gone, "rt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), OAuthError::Kind::Http);
    EXPECT_TRUE(refused.error().display().starts_with("HTTP error: ")) << refused.error().display();
}

TEST(Grants, PlainHttpGoesOnlyToThisMachine) {
    OAuthProviderConfig c;
    c.token_url = "http://token.example.invalid/token";
    c.client_id = "x";
    auto r = refresh_access_token(c, "rt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "HTTP error: refusing to send credentials to token.example.invalid without TLS");
    c.token_url = "ftp://127.0.0.1/token";
    EXPECT_EQ(refresh_access_token(c, "rt").error().display(),
              "HTTP error: not an http(s) URL: ftp://127.0.0.1/token");
    EXPECT_FALSE(refuse_credential_url("https://oauth2.googleapis.com/token"));
    EXPECT_FALSE(refuse_credential_url("http://[::1]:8080/token"));
    EXPECT_FALSE(refuse_credential_url("HTTP://LOCALHOST/token"));
    EXPECT_TRUE(refuse_credential_url("http://127.0.0.1.example.org/token"));
    EXPECT_TRUE(refuse_credential_url("http://127.0.0.1@evil.example/token"));
}

TEST(Grants, LogLinesOfBothGrantsAndNoSecretInThem) {
    HttpFixture f;
    f.route(
        "/token",
        reply(
            200,
            R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599,"token_type":"Bearer"})"));
    f.route("/refresh-ok",
            reply(200, R"({"access_token":"at-2","expires_in":60,"token_type":"Bearer"})"));
    f.route("/refused", reply(400, R"({"error":"invalid_grant"})"));
    testing::LogCapture logs;
    auto config = config_for(f, true);
    ASSERT_TRUE(exchange_authorization_code(config, "code-xyz", "verifier-abc",
                                            "http://127.0.0.1:1/callback"));
    config.token_url = f.url("/refresh-ok");
    ASSERT_TRUE(refresh_access_token(config, "refresh-secret"));
    config.token_url = f.url("/refused");
    ASSERT_FALSE(exchange_authorization_code(config, "code-xyz", "verifier-abc",
                                             "http://127.0.0.1:1/callback"));
    ASSERT_FALSE(refresh_access_token(config, "refresh-secret"));
    const std::string refused = f.url("/refused");
    for (const std::string& line : {
             "OAuth exchanging authorization code at " + f.url("/token"),
             std::string("OAuth token exchange succeeded (expires_in: 3599s, has_refresh: true)"),
             "OAuth refreshing access token at " + f.url("/refresh-ok"),
             std::string("OAuth token refresh succeeded (expires_in: 60s, has_new_refresh: false)"),
             "OAuth exchanging authorization code at " + refused,
             std::string(R"(OAuth token exchange failed: 400 — {"error":"invalid_grant"})"),
             "OAuth refreshing access token at " + refused,
             std::string(R"(OAuth token refresh failed: 400 — {"error":"invalid_grant"})"),
         })
        EXPECT_EQ(logs.count(line), 1u) << line << "\n" << logs.text();
    const std::string text = logs.text();
    EXPECT_NE(text.find("wrenfold_oauth"), std::string::npos);
    for (const char* secret :
         {"GOCSPX-secret", "refresh-secret", "code-xyz", "verifier-abc", "at-1", "rt-1"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace wf::oauth
