// PKCE, form encoding, the authorization URL and the mail-provider guess.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "oauth/form.h"
#include "oauth/grants.h"
#include "oauth/mail_provider.h"
#include "oauth/providers.h"
#include "support/temp_dir.h"

namespace wf::oauth {
namespace {

// True when the text holds nothing outside the URL-safe base64 alphabet; '+', '/' and the padding
// '=' fail it. An empty string passes, so callers check the length as well. The cast is needed
// because isalnum is undefined for a negative char.
bool base64url_only(const std::string& s) {
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// Two sets are drawn so that a constant verifier or state would show up as equal values.
TEST(Pkce, FreshValuesOfTheRightShape) {
    PkceParams a = generate_pkce();
    PkceParams b = generate_pkce();
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(a.state, b.state);
    for (const auto* p : {&a, &b}) {
        // Unpadded base64 carries 6 bits a character: 43 characters hold a 32-byte value, the size
        // of a SHA-256 digest, and 22 hold 16 bytes.
        EXPECT_EQ(p->verifier.size(), 43u);
        EXPECT_EQ(p->challenge.size(), 43u);
        EXPECT_EQ(p->state.size(), 22u);
        EXPECT_TRUE(base64url_only(p->verifier) && base64url_only(p->challenge) &&
                    base64url_only(p->state));
        // The provider later hashes the verifier and compares, so a challenge made from anything
        // else would fail the token exchange.
        EXPECT_EQ(p->challenge, s256_challenge(p->verifier));
    }
}

TEST(Pkce, ChallengeIsRfc7636S256) {
    // The example of RFC 7636 appendix B.
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // These bytes split into the 6-bit values 62, 63, 63, 62, the two places where the URL-safe
    // alphabet differs from plain base64 ("+//+"). The next case would end in "==" if padding were
    // kept.
    EXPECT_EQ(base64url_encode(std::string("\xfb\xff\xfe", 3)), "-__-");
    EXPECT_EQ(base64url_encode("a"), "YQ");
}

// Encoding keeps the order of the pairs and writes a space as '+'; decoding turns '+' back into a
// space.
TEST(Form, EncodingAndDecoding) {
    EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"refresh_token", "1//x y"}}),
              "grant_type=refresh_token&refresh_token=1%2F%2Fx+y");
    // One input for several edge cases: of the two "code" values the later one wins, a key without
    // '=' is still present, and broken escapes (not hex, or cut off by the end) stay as they were
    // sent instead of failing the whole decode.
    auto m = form_decode("code=a%2Fb+c&state=s&code=last&empty=&flag&bad=%zz%4");
    EXPECT_EQ(m["code"], "last");
    EXPECT_EQ(m["state"], "s");
    EXPECT_EQ(m["empty"], "");
    EXPECT_EQ(m.count("flag"), 1u);
    EXPECT_EQ(m["bad"], "%zz%4");
    EXPECT_EQ(form_decode("x=%ff")["x"], "\xef\xbf\xbd");  // repaired to U+FFFD
}

// The whole URL is compared, so the order of the parameters is fixed too. The scopes are joined
// with spaces before encoding, hence the '+' between them. Google gives out a refresh token only
// for access_type=offline, and prompt=consent makes it do so again for a user who has agreed
// before.
TEST(AuthUrl, GoogleAsksForOfflineAccessAndConsentLast) {
    OAuthProviderConfig c;
    c.auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
    c.client_id = "id.apps";
    c.scopes = {"https://mail.google.com/", "email", "profile"};
    PkceParams p{"v", "chal", "st"};
    const std::string url = build_auth_url(c, p, "http://127.0.0.1:5555/callback");
    EXPECT_EQ(
        url,
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=id.apps&redirect_uri=http%3A%2F%"
        "2F127.0.0.1%3A5555%2Fcallback&response_type=code&scope=https%3A%2F%2Fmail.google.com%"
        "2F+email+profile&state=st&code_challenge=chal&code_challenge_method=S256&access_type="
        "offline&prompt=consent");
}

// The same config is used twice with only auth_url changed, so the extra parameters must follow
// from that address.
TEST(AuthUrl, MicrosoftAsksForConsentOnlyAndOtherHostsForNeither) {
    OAuthProviderConfig c;
    c.auth_url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
    c.client_id = "cid";
    c.scopes = {"offline_access"};
    PkceParams p{"v", "c", "s"};
    const std::string ms = build_auth_url(c, p, "r");
    EXPECT_TRUE(ms.ends_with("&code_challenge_method=S256&prompt=consent")) << ms;
    // This address already has a query, so the parameters are appended with '&'; a second '?'
    // would become part of the tenant value.
    c.auth_url = "http://127.0.0.1:9/authorize?tenant=x";
    const std::string local = build_auth_url(c, p, "r");
    EXPECT_TRUE(local.starts_with("http://127.0.0.1:9/authorize?tenant=x&client_id=cid&")) << local;
    EXPECT_TRUE(local.ends_with("&code_challenge_method=S256")) << local;
}

TEST(Providers, BuiltInTableAndNotConfiguredTexts) {
    wf::testing::ScopedEnv id("WRENFOLD_MICROSOFT_CLIENT_ID", nullptr);
    auto ms = provider_config(OAuthProvider::Microsoft);
    EXPECT_EQ(ms.scopes.size(), 6u);
    EXPECT_EQ(ms.scopes[3], "offline_access");
    EXPECT_FALSE(ms.client_secret.has_value());
    // The reason is checked only while the client id is still the placeholder; with a real id
    // built in, this part is skipped.
    if (ms.client_id == kMicrosoftClientIdPlaceholder) {
        auto why = not_configured_reason(OAuthProvider::Microsoft, ms);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("not configured"), std::string::npos);
    }
    auto g = provider_config(OAuthProvider::Google);
    EXPECT_EQ(g.scopes.front(), "https://mail.google.com/");
    EXPECT_EQ(g.scopes.size(), 6u);
    // Overrides are read when provider_config runs, so it is called again after they are set. They
    // stay in force to the end of the test, which lets the sign-in page checks below vary one
    // address alone.
    wf::testing::ScopedEnv gid("WRENFOLD_GOOGLE_CLIENT_ID", "123-abc.apps.example");
    wf::testing::ScopedEnv gs("WRENFOLD_GOOGLE_CLIENT_SECRET", "GOCSPX-test");
    wf::testing::ScopedEnv gt("WRENFOLD_GOOGLE_TOKEN_URL", "http://127.0.0.1:1/token");
    g = provider_config(OAuthProvider::Google);
    EXPECT_EQ(g.client_id, "123-abc.apps.example");
    EXPECT_EQ(g.client_secret, "GOCSPX-test");
    EXPECT_EQ(g.token_url, "http://127.0.0.1:1/token");
    // The token address is plain http, but on the loopback, and that does not count against the
    // configuration.
    EXPECT_FALSE(not_configured_reason(OAuthProvider::Google, g));

    // The sign-in page, where the user types the account's password, only over https or here.
    {
        // With the id and secret still set, what is left to refuse is plain http to a host other
        // than this machine. The block keeps this override apart from the localhost one that
        // follows.
        wf::testing::ScopedEnv ga("WRENFOLD_GOOGLE_AUTH_URL", "http://sign-in.example.test/auth");
        auto why =
            not_configured_reason(OAuthProvider::Google, provider_config(OAuthProvider::Google));
        ASSERT_TRUE(why);
        EXPECT_EQ(*why,
                  "Google sign-in page refused: refusing to send credentials to "
                  "sign-in.example.test without TLS");
    }
    wf::testing::ScopedEnv ga("WRENFOLD_GOOGLE_AUTH_URL", "http://localhost:8080/auth");
    EXPECT_FALSE(
        not_configured_reason(OAuthProvider::Google, provider_config(OAuthProvider::Google)));
}

TEST(MailProvider, DomainTable) {
    struct Case {
        const char* email;
        MailProvider expected;
    };
    const Case cases[] = {
        {"a@gmail.com", MailProvider::Google},       {"a@GoogleMail.COM", MailProvider::Google},
        {"a@b@outlook.de", MailProvider::Microsoft}, {"x@hotmail.com", MailProvider::Microsoft},
        {"x@msn.com", MailProvider::Microsoft},      {"x@outlook.jp", MailProvider::Microsoft},
        {"x@ICLOUD.com", MailProvider::Apple},       {"x@mac.com", MailProvider::Apple},
        {"icloud.com", MailProvider::Apple},         {"x@mail.gmail.com", MailProvider::Unknown},
        {"x@example.org", MailProvider::Unknown},    {"", MailProvider::Unknown},
        {"x@gmaİl.com", MailProvider::Unknown},  // full lower-casing gives "i̇", not "i"
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_provider_from_email(c.email), c.expected) << c.email;
    EXPECT_EQ(mail_provider_name(MailProvider::Apple), "apple");
    EXPECT_EQ(mail_provider_name(MailProvider::Unknown), "unknown");
}

TEST(OAuthErrors, DisplayTexts) {
    EXPECT_EQ(OAuthError::http("Timeout was reached").display(), "HTTP error: Timeout was reached");
    // The response body goes into the text as received, not parsed.
    EXPECT_EQ(OAuthError::token_exchange(400, R"({"error":"invalid_grant"})").display(),
              "token exchange failed: 400 — {\"error\":\"invalid_grant\"}");
    EXPECT_EQ(OAuthError::invalid_state().display(), "invalid state");
    EXPECT_EQ(OAuthError::missing_refresh_token().display(), "missing refresh token");
}

TEST(TokenResponse, RequiredAndOptionalKeys) {
    // Unknown keys, nested ones included, are skipped, and a missing refresh_token is no error:
    // providers often leave it out when refreshing.
    auto ok = parse_token_response(
        R"({"access_token":"a","expires_in":3599,"token_type":"Bearer","scope":"x","extra":{"n":[1]}})");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->access_token, "a");
    EXPECT_FALSE(ok->refresh_token.has_value());
    EXPECT_EQ(ok->expires_in, 3599u);
    // In turn: no token_type, no expires_in, and a negative lifetime, which is refused instead of
    // wrapping round to a huge unsigned one.
    EXPECT_FALSE(parse_token_response(R"({"access_token":"a","expires_in":1})"));
    EXPECT_FALSE(parse_token_response(R"({"access_token":"a","token_type":"Bearer"})"));
    EXPECT_FALSE(parse_token_response(R"({"access_token":"a","expires_in":-1,"token_type":"B"})"));
    // An answer that is not JSON, such as a proxy's HTML page, is reported as an HTTP error. Only
    // the start of the text is compared, leaving the parser's own wording free.
    auto bad = parse_token_response("<html>");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), OAuthError::Kind::Http);
    EXPECT_TRUE(bad.error().text().starts_with("error decoding response body: "))
        << bad.error().text();
}

}  // namespace
}  // namespace wf::oauth
