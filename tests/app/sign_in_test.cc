// Sign-in through a local OAuth provider fixture: its authorization endpoint redirects the
// "browser" straight back to the loopback listener; token and user-info endpoints answer from
// the test's table.
#include <gtest/gtest.h>

#include <thread>

#include "account_harness.h"
#include "command_harness.h"
#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/desktop_services.h"
#include "core/runtime/runtime.h"
#include "net/http_client.h"
#include "net/http_fixture.h"
#include "oauth/form.h"
#include "oauth/identity.h"
#include "oauth/pkce.h"
#include "storage/repo_account.h"
#include "support/eventually.h"
#include "util/form_encoding.h"

namespace wf::app {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;
using testing::ScopedEnv;

// Follows the authorization URL like a browser, on a thread of its own.
class FakeBrowser : public core::Opener {
  public:
    ~FakeBrowser() override {
        for (auto& t : threads_) t.join();
    }
    Result<void, core::DesktopError> open_path(const std::filesystem::path&) override {
        return Err{core::DesktopError{core::DesktopError::Kind::Failed, "not a browser"}};
    }
    Result<void, core::DesktopError> open_uri(const std::string& url) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        threads_.emplace_back([this, url] {
            net::HttpRequest r;
            r.url = url;
            r.total_timeout = std::chrono::seconds(20);
            auto page = net::http_request(r);  // follows the redirect to the loopback listener
            std::lock_guard lock(mutex_);
            pages_.push_back(page ? page->body : "error: " + page.error().message);
        });
        return {};
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mutex_);
        return urls_;
    }

  private:
    std::mutex mutex_;  // guards urls_ and pages_
    std::vector<std::string> urls_, pages_;
    std::vector<std::thread> threads_;
};

struct Provider {
    std::mutex mutex;  // guards the answers and the stranger
    FixtureReply token{200, "", {}, ""};
    FixtureReply userinfo{200, "", {}, R"({"email":"user@example.org"})"};
    // Called with the redirect URI while the user signs in at the provider, before the redirect.
    std::function<void(const std::string& redirect_uri)> stranger;
};

std::string id_token_for(const std::string& claims) {
    return oauth::base64url_encode(R"({"alg":"none"})") + "." + oauth::base64url_encode(claims) +
           ".sig";
}

class SignIn : public ::testing::Test {
  protected:
    SignIn()
        : env_{{"WRENFOLD_GOOGLE_AUTH_URL", fixture_.url("/google/authorize")},
               {"WRENFOLD_GOOGLE_TOKEN_URL", fixture_.url("/token")},
               {"WRENFOLD_GOOGLE_USERINFO_URL", fixture_.url("/userinfo")},
               {"WRENFOLD_GOOGLE_CLIENT_ID", "google-client"},
               {"WRENFOLD_GOOGLE_CLIENT_SECRET", "GOCSPX-secret"},
               {"WRENFOLD_MICROSOFT_AUTH_URL", fixture_.url("/ms/authorize")},
               {"WRENFOLD_MICROSOFT_TOKEN_URL", fixture_.url("/token")},
               {"WRENFOLD_MICROSOFT_USERINFO_URL", fixture_.url("/userinfo")},
               {"WRENFOLD_MICROSOFT_CLIENT_ID", "ms-client"}} {
        for (const auto& [k, v] : env_)
            scoped_.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
        for (const char* path : {"/google/authorize", "/ms/authorize", "/token", "/userinfo"})
            fixture_.route(path, [this](const FixtureRequest& r) { return answer(r); });
        browser_ = std::make_shared<FakeBrowser>();
        core::set_opener(browser_);
    }
    ~SignIn() override { core::set_opener(nullptr); }

    FixtureReply answer(const FixtureRequest& r) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (path.ends_with("/authorize")) {
            auto q = oauth::form_decode(r.target.substr(r.target.find('?') + 1));
            std::function<void(const std::string&)> stranger;
            {
                std::lock_guard lock(provider_.mutex);
                stranger = provider_.stranger;
            }
            if (stranger) stranger(q["redirect_uri"]);
            FixtureReply redirect{302, "", {}, ""};
            redirect.headers = {{"Location", q["redirect_uri"] + "?code=the-code&state=" +
                                                 form_urlencode(q["state"])}};
            return redirect;
        }
        std::lock_guard lock(provider_.mutex);
        if (path == "/token") return provider_.token;
        return provider_.userinfo;
    }
    void tokens(const std::string& body, int status = 200) {
        std::lock_guard lock(provider_.mutex);
        provider_.token = FixtureReply{status, "", {}, body};
    }
    void userinfo(const std::string& body, int status = 200) {
        std::lock_guard lock(provider_.mutex);
        provider_.userinfo = FixtureReply{status, "", {}, body};
    }
    std::vector<Account> stored_accounts() {
        auto db = storage::open_database(h_.data_dir() / "wrenfold.db").value();
        return storage::load_account_rows(db).value();
    }

    testing::CommandHarness h_;
    Provider provider_;  // outlives the fixture that answers from it
    HttpFixture fixture_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
    std::shared_ptr<FakeBrowser> browser_;
};

TEST_F(SignIn, GoogleSignInCreatesTheAccountFromTheIdToken) {
    tokens(
        R"({"access_token":"ya29.a","refresh_token":"1//r","expires_in":3599,"token_type":"Bearer","id_token":")" +
        id_token_for(R"({"sub":"1","email":"User@Gmail.com"})") + R"("})");
    EXPECT_EQ(h_.ok("start_oauth", R"({"provider":"google"})"), "null");

    auto accounts = stored_accounts();
    ASSERT_EQ(accounts.size(), 1u);
    const Account& a = accounts[0];
    EXPECT_EQ(a.name, "User@Gmail.com");
    EXPECT_EQ(a.email, "User@Gmail.com");
    EXPECT_EQ(std::get<ImapConfig>(a.incoming),
              (ImapConfig{"imap.gmail.com", 993, Security::Tls, "User@Gmail.com", false}));
    EXPECT_EQ(a.outgoing,
              (SmtpConfig{"smtp.gmail.com", 465, Security::Tls, "User@Gmail.com", false}));
    EXPECT_EQ(a.auth_method, AuthMethod::oauth2(OAuthProvider::Google));
    auto stored = core::load_oauth_tokens(a.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, "ya29.a");
    EXPECT_EQ(stored->refresh_token, "1//r");
    EXPECT_EQ(stored->scope_version, 3u);
    EXPECT_NEAR(static_cast<double>(stored->expires_at),
                static_cast<double>(core::unix_now() + 3599), 5);
    EXPECT_EQ(fixture_.count("/userinfo"), 0u);  // the ID token named the address

    auto events = h_.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "oauth-complete");
    EXPECT_EQ(events[0].second,
              R"({"account_id":")" + a.id.to_string() + R"(","email":"User@Gmail.com"})");

    // The authorization URL and the code exchange.
    auto urls = browser_->urls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(urls[0].ends_with("&code_challenge_method=S256&access_type=offline&prompt=consent"))
        << urls[0];
    for (const auto& r : fixture_.requests())
        if (r.target == "/token") {
            auto form = oauth::form_decode(r.body);
            EXPECT_EQ(form["grant_type"], "authorization_code");
            EXPECT_EQ(form["code"], "the-code");
            EXPECT_EQ(form["client_secret"], "GOCSPX-secret");
            EXPECT_TRUE(form["redirect_uri"].starts_with("http://127.0.0.1:"));
            EXPECT_EQ(oauth::s256_challenge(form["code_verifier"]),
                      oauth::form_decode(urls[0].substr(urls[0].find('?') + 1))["code_challenge"]);
        }
}

// While the user signs in at the provider, another local process (or a page trying ports on
// 127.0.0.1) sends the listener a code of its own with a guessed state: it is answered and
// ignored, and the provider's redirect that follows signs in.
TEST_F(SignIn, AStrangersCallbackIsIgnoredAndTheProvidersSignsIn) {
    tokens(R"({"access_token":"ya29.b","refresh_token":"1//s","expires_in":3599,)"
           R"("token_type":"Bearer"})");
    std::vector<int> stranger_statuses;
    {
        std::lock_guard lock(provider_.mutex);
        provider_.stranger = [&stranger_statuses](const std::string& redirect_uri) {
            for (const char* query : {"?code=forged&state=guessed", "?error=access_denied"}) {
                net::HttpRequest r;
                r.url = redirect_uri + query;
                r.total_timeout = std::chrono::seconds(10);
                auto answer = net::http_request(r);
                stranger_statuses.push_back(answer ? answer->status : -1);
            }
        };
    }
    EXPECT_EQ(h_.ok("start_oauth", R"({"provider":"google"})"), "null");
    EXPECT_EQ(stranger_statuses, (std::vector<int>{400, 400}));
    auto accounts = stored_accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].email, "user@example.org");
    EXPECT_EQ(core::load_oauth_tokens(accounts[0].id).value().access_token, "ya29.b");
    for (const auto& r : fixture_.requests())
        if (r.target == "/token") {
            EXPECT_EQ(oauth::form_decode(r.body)["code"], "the-code");
        }
}

TEST_F(SignIn, PresetsFollowTheOAuthProviderNotTheAddress) {
    // A Microsoft sign-in whose address is on a Google domain, found through the user-info "mail".
    tokens(
        R"({"access_token":"eyJ","refresh_token":"M.r","expires_in":3600,"token_type":"Bearer"})");
    userinfo(R"({"displayName":"U","mail":"someone@gmail.com","userPrincipalName":"other@x"})");
    EXPECT_EQ(h_.ok("start_oauth", R"({"provider":"microsoft"})"), "null");
    auto accounts = stored_accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].email, "someone@gmail.com");
    EXPECT_EQ(std::get<ImapConfig>(accounts[0].incoming).host, "outlook.office365.com");
    EXPECT_EQ(accounts[0].outgoing, (SmtpConfig{"smtp.office365.com", 587, Security::StartTls,
                                                "someone@gmail.com", false}));
    EXPECT_EQ(accounts[0].auth_method, AuthMethod::oauth2(OAuthProvider::Microsoft));
    auto reqs = fixture_.requests();
    for (const auto& r : reqs) {
        if (r.target == "/userinfo") {
            EXPECT_EQ(r.header("authorization"), "Bearer eyJ");
        }
        if (r.target == "/token") {
            EXPECT_EQ(oauth::form_decode(r.body).count("client_secret"), 0u);
        }
    }
    // An address on a domain of its own works too: the provider decides the servers.
    userinfo(R"({"email":"me@my-own-domain.example"})");
    EXPECT_EQ(h_.ok("start_oauth", R"({"provider":"google"})"), "null");
    EXPECT_EQ(stored_accounts().size(), 2u);
}

TEST_F(SignIn, FailuresLeaveNothingBehind) {
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"Google"})"), "Unknown provider: Google");
    EXPECT_TRUE(browser_->urls().empty());

    tokens(R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})");
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"google"})"),
              "No refresh token received. Re-authorize with consent.");

    tokens(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"Bearer"})");
    userinfo(R"({"error":{"code":"InvalidAuthenticationToken"}})", 401);
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"google"})"),
              "Could not extract email from OAuth provider");
    userinfo(R"({"email":null,"mail":"x@example.org"})");
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"google"})"),
              "Could not extract email from OAuth provider");
    userinfo("<html>oops</html>");
    EXPECT_TRUE(h_.rejected("start_oauth", R"({"provider":"google"})")
                    .starts_with("error decoding response body: "));

    tokens(R"({"error":"invalid_grant"})", 400);
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"google"})"),
              R"(token exchange failed: 400 — {"error":"invalid_grant"})");

    tokens(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"Bearer"})");
    userinfo(R"({"email":"z@example.org"})");
    h_.secrets->fail_writes(core::SecretBackend::Failure{
        core::SecretBackend::Failure::Kind::NoAccess, core::no_access_text("locked")});
    EXPECT_EQ(h_.rejected("start_oauth", R"({"provider":"google"})"),
              "keyring error: Couldn't access platform secure storage: locked");
    EXPECT_TRUE(stored_accounts().empty());
    EXPECT_TRUE(h_.events.events().empty());
}

TEST_F(SignIn, APlaceholderClientIdFailsAtOnce) {
    ScopedEnv placeholder("WRENFOLD_MICROSOFT_CLIENT_ID", "MICROSOFT_CLIENT_ID_PLACEHOLDER");
    const std::string text = h_.rejected("start_oauth", R"({"provider":"microsoft"})");
    EXPECT_EQ(text,
              "Microsoft sign-in is not configured in this build: no OAuth client id (set "
              "WRENFOLD_MICROSOFT_CLIENT_ID)");
    EXPECT_TRUE(browser_->urls().empty());
}

// A browser the user never finishes signing in with.
class AbandonedBrowser : public core::Opener {
  public:
    Result<void, core::DesktopError> open_path(const std::filesystem::path&) override {
        return Err{core::DesktopError{core::DesktopError::Kind::Failed, "not a browser"}};
    }
    Result<void, core::DesktopError> open_uri(const std::string&) override {
        ++opened;
        return {};
    }
    std::atomic<int> opened{0};
};

// Sign-ins left waiting in the browser hold none of the few command threads, and closing the
// program ends them at once. In a child process: closing holds for the rest of the process.
TEST_F(SignIn, WaitingSignInsHoldUpNeitherOtherCommandsNorTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto browser = std::make_shared<AbandonedBrowser>();
            core::set_opener(browser);
            constexpr int kWaiting = 6;  // more than the command runtime's threads
            static testing::NoEvents events;
            auto answers = std::make_shared<std::atomic<int>>(0);
            for (int i = 0; i < kWaiting; ++i)
                app::invoke_handler("start_oauth", R"({"provider":"google"})", events,
                                    [answers](app::CommandAnswer) { ++*answers; });
            wf::testing::eventually([&] { return browser->opened >= kWaiting; },
                                    std::chrono::seconds(10));
            if (browser->opened != kWaiting) std::_Exit(2);
            // Another task command still gets its turn.
            auto other = testing::invoke_command(
                "verify_account", R"({"accountId":")" + Uuid::random_v4().to_string() + R"("})",
                std::chrono::seconds(10));
            if (other.ok || other.body.empty()) std::_Exit(3);
            const auto closing = std::chrono::steady_clock::now();
            core::runtime::shutdown();
            if (std::chrono::steady_clock::now() - closing > std::chrono::seconds(5)) std::_Exit(4);
            std::_Exit(answers->load() == kWaiting ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(IdToken, PayloadPaddingAndAlphabets) {
    // 30 bytes of JSON encode to 40 characters (a multiple of four); 31 to 42.
    const std::string even = R"({"email":"a@b.example","x":1})";
    const std::string odd = R"({"email":"a@b.example","xy":1})";
    EXPECT_EQ(oauth::email_from_id_token("h." + oauth::base64url_encode(even) + ".s"),
              "a@b.example");
    EXPECT_EQ(oauth::email_from_id_token("h." + oauth::base64url_encode(odd) + ".s"),
              "a@b.example");
    // A payload written with the standard alphabet ("+" and "/") still reads.
    const std::string claims = R"({"email":"a@b.example","n":"??>>"})";
    std::string standard = oauth::base64url_encode(claims);
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(oauth::email_from_id_token("h." + standard), "a@b.example");
    EXPECT_FALSE(oauth::email_from_id_token("no-dots"));
    EXPECT_FALSE(oauth::email_from_id_token("h.!!!.s"));
    EXPECT_FALSE(
        oauth::email_from_id_token("h." + oauth::base64url_encode(R"({"email":5})") + ".s"));
}

class ReAuth : public SignIn {
  protected:
    Account add(AuthMethod auth, const std::string& email = "owner@example.org") {
        Account a;
        a.id = Uuid::random_v4();
        a.name = a.email = email;
        a.incoming = ImapConfig{"imap.gmail.com", 993, Security::Tls, email, false};
        a.outgoing = SmtpConfig{"smtp.gmail.com", 465, Security::Tls, email, false};
        a.auth_method = auth;
        auto db = storage::open_database(h_.data_dir() / "wrenfold.db").value();
        EXPECT_TRUE(storage::insert_account(db, a));
        return a;
    }
    std::string args(const Account& a) { return R"({"accountId":")" + a.id.to_string() + R"("})"; }
};

TEST_F(ReAuth, ReplacesTheTokensAndEmptiesTheAvatarCache) {
    Account a = add(AuthMethod::oauth2(OAuthProvider::Google));
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "old", "old-r", 5, 1));
    std::filesystem::create_directories(h_.data_dir() / "avatar_cache");
    testing::write_file(h_.data_dir() / "avatar_cache" / "abc.png", "png");
    tokens(
        R"({"access_token":"new","refresh_token":"new-r","expires_in":100,"token_type":"Bearer","id_token":")" +
        id_token_for(R"({"email":"OWNER@example.org"})") + R"("})");
    EXPECT_EQ(h_.ok("re_auth_oauth", args(a)), "null");
    auto t = core::load_oauth_tokens(a.id).value();
    EXPECT_EQ(t.access_token, "new");
    EXPECT_EQ(t.refresh_token, "new-r");
    EXPECT_EQ(t.scope_version, 3u);
    EXPECT_FALSE(std::filesystem::exists(h_.data_dir() / "avatar_cache" / "abc.png"));
    auto events = h_.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second,
              R"({"account_id":")" + a.id.to_string() + R"(","email":"owner@example.org"})");
}

TEST_F(ReAuth, RefusesAnotherAddressAndOtherAccounts) {
    Account a = add(AuthMethod::oauth2(OAuthProvider::Google));
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "old", "old-r", 5, 1));
    tokens(
        R"({"access_token":"new","refresh_token":"new-r","expires_in":100,"token_type":"Bearer"})");
    userinfo(R"({"email":"intruder@example.org"})");
    EXPECT_EQ(h_.rejected("re_auth_oauth", args(a)),
              "Signed in as intruder@example.org, but this account is owner@example.org: sign in "
              "with that address");
    EXPECT_EQ(core::load_oauth_tokens(a.id)->access_token, "old");
    EXPECT_TRUE(h_.events.events().empty());

    Account p = add(AuthMethod::password(), "pw@example.org");
    const std::size_t opened = browser_->urls().size();
    EXPECT_EQ(h_.rejected("re_auth_oauth", args(p)), "Account is not OAuth");
    EXPECT_EQ(
        h_.rejected("re_auth_oauth", R"({"accountId":")" + Uuid::random_v4().to_string() + R"("})"),
        "not found");
    EXPECT_EQ(browser_->urls().size(), opened);  // no browser for either

    tokens(R"({"access_token":"new","expires_in":100,"token_type":"Bearer"})");
    EXPECT_EQ(h_.rejected("re_auth_oauth", args(a)), "No refresh token received");
}

}  // namespace
}  // namespace wf::app
