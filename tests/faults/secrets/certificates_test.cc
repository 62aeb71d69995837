// Every outgoing client against servers whose certificate names another host or is signed by
// nobody the program trusts (the test CA is the trust store, through SSL_CERT_FILE): each one
// refuses before it sends a request, and reaches the same server when its certificate is good,
// so a refusal is the certificate's doing. IMAP and SMTP accept a bad certificate only where
// the account opted in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "account_harness.h"
#include "ai/provider.h"
#include "calendar/dav_http.h"
#include "calendar/google_client.h"
#include "core/avatars/fetch.h"
#include "core/mail/remote_images.h"
#include "core/triage/unsubscribe.h"
#include "crypto/keyserver.h"
#include "net/http_fixture.h"
#include "oauth/grants.h"
#include "oauth/identity.h"
#include "oauth/providers.h"
#include "smsapi/client.h"
#include "smtp_server.h"
#include "support/dovecot.h"
#include "support/peers.h"
#include "support/test_ca.h"
#include "update/updater.h"

namespace wf {
namespace {

using nlohmann::json;
using testing::FixtureReply;
using testing::FixtureTls;
using testing::HttpFixture;
using testing::ScopedEnv;
using testing::TempDir;

// One client making one request to `origin` ("https://127.0.0.1:PORT"), its outcome ignored:
// whether the server saw a request tells.
struct HttpUser {
    const char* name;
    std::function<void(const std::string& origin, const std::filesystem::path& scratch)> call;
};

const std::vector<HttpUser>& http_users() {
    static const std::vector<HttpUser> users = {
        {"OAuth code exchange",
         [](const std::string& origin, const std::filesystem::path&) {
             oauth::OAuthProviderConfig c{origin + "/auth", origin + "/token", "client", {}, "s"};
             (void)oauth::exchange_authorization_code(c, "code", "verifier",
                                                      "http://127.0.0.1:1/cb");
         }},
        {"OAuth token refresh",
         [](const std::string& origin, const std::filesystem::path&) {
             oauth::OAuthProviderConfig c{origin + "/auth", origin + "/token", "client", {}, "s"};
             (void)oauth::refresh_access_token(c, "refresh");
         }},
        {"OAuth user info",
         [](const std::string& origin, const std::filesystem::path&) {
             ScopedEnv url("WRENFOLD_GOOGLE_USERINFO_URL", (origin + "/userinfo").c_str());
             (void)oauth::userinfo_email(OAuthProvider::Google, "token");
         }},
        {"AI (OpenAI)",
         [](const std::string& origin, const std::filesystem::path&) {
             ai::AiConnection c;
             c.openai_base_url = origin;
             c.connect_timeout = c.idle_timeout = std::chrono::milliseconds(5000);
             (void)ai::openai_provider_new("key", std::nullopt, c)
                 ->stream_chat({ai::ChatMessage{ai::ChatRole::User, "hi"}}, [](std::string) {});
         }},
        {"AI (Anthropic)",
         [](const std::string& origin, const std::filesystem::path&) {
             ai::AiConnection c;
             c.anthropic_base_url = origin;
             c.request_timeout = std::chrono::milliseconds(5000);
             (void)ai::anthropic_provider_new("key", std::nullopt, c)->check_available();
         }},
        {"SMS gateway",
         [](const std::string& origin, const std::filesystem::path&) {
             smsapi::SmsApiConnection c = smsapi::default_smsapi_connection();
             c.base_url = origin + "/api";
             (void)smsapi::SmsApiClient("key", c).fetch_sms_profile();
         }},
        {"updates",
         [](const std::string& origin, const std::filesystem::path&) {
             update::UpdateConfig c = update::built_in_update_config();
             c.endpoint = origin + "/api/updates/latest";
             c.connect_timeout = c.check_timeout = std::chrono::milliseconds(5000);
             (void)update::check_for_release(c);
         }},
        {"HKP key server",
         [](const std::string& origin, const std::filesystem::path&) {
             crypto::KeyDiscoveryOptions o;
             o.allowed_addresses = {"127.0.0.1"};
             (void)crypto::lookup_hkp("a@example.org", origin.substr(8), o);
         }},
        {"WKD",
         [](const std::string& origin, const std::filesystem::path&) {
             crypto::KeyDiscoveryOptions o;
             o.allowed_addresses = {"127.0.0.1"};
             o.wkd_advanced_origin = [origin](std::string_view) { return origin; };
             o.wkd_direct_origin = [origin](std::string_view) { return origin; };
             (void)crypto::lookup_wkd("a@example.org", o);
         }},
        {"remote images",
         [](const std::string& origin, const std::filesystem::path& scratch) {
             core::mail::RemoteImageOptions o;
             o.cache_dir = scratch / "image_cache";
             o.allowed_addresses = {"127.0.0.1"};
             (void)core::mail::fetch_remote_image(o, origin + "/pixel.png");
         }},
        {"avatars (Gravatar, favicons, BIMI logos, People)",
         [](const std::string& origin, const std::filesystem::path&) {
             core::avatars::AvatarOptions o;
             o.allowed_private_hosts = {"127.0.0.1"};
             core::avatars::detail::FetchRequest r;
             r.url = origin + "/avatar/x";
             (void)core::avatars::detail::fetch_public(o, r);
         }},
        {"one-click unsubscribe",
         [](const std::string& origin, const std::filesystem::path&) {
             triage::UnsubscribeOptions o;
             o.allowed_addresses = {"127.0.0.1"};
             (void)triage::one_click_unsubscribe(origin + "/unsubscribe", o);
         }},
        {"CalDAV and CardDAV",
         [](const std::string& origin, const std::filesystem::path&) {
             net::HttpRequest r;
             r.method = "PROPFIND";
             r.url = origin + "/dav/";
             r.total_timeout = std::chrono::milliseconds(5000);
             (void)calendar::dav_exchange(r, calendar::DavLogin({"u"}, "p"), {});
         }},
        {"Google Calendar",
         [](const std::string& origin, const std::filesystem::path&) {
             calendar::GoogleCalendarOptions o{"token", Uuid::random_v4(), origin};
             (void)calendar::new_google_calendar_client(o)->list_calendars();
         }},
    };
    return users;
}

class Certificates : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ca_ = new testing::TestCa(testing::make_test_ca(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete dir_;
    }
    FixtureTls tls(const char* which) { return {ca_->cert(which), ca_->key(which)}; }

    static TempDir* dir_;
    static testing::TestCa* ca_;
};
TempDir* Certificates::dir_ = nullptr;
testing::TestCa* Certificates::ca_ = nullptr;

TEST_F(Certificates, EveryHttpClientRefusesAWrongNameAndASelfSignedCertificate) {
    ScopedEnv trust("SSL_CERT_FILE", ca_->ca_file().c_str());
    TempDir scratch;
    HttpFixture good(tls("server"));
    HttpFixture wrong_name(tls("other"));
    HttpFixture self_signed(tls("selfsigned"));
    std::size_t checked = 0;
    for (const HttpUser& user : http_users()) {
        const std::size_t before = good.requests().size();
        user.call(good.url(""), scratch.path());
        EXPECT_GT(good.requests().size(), before) << user.name << " never reached the server";
        user.call(wrong_name.url(""), scratch.path());
        user.call(self_signed.url(""), scratch.path());
        EXPECT_TRUE(wrong_name.requests().empty()) << user.name << " accepted a wrong name";
        EXPECT_TRUE(self_signed.requests().empty()) << user.name << " accepted a self-signed one";
        ++checked;
    }
    std::printf("clients checked: %zu HTTP clients\n", checked);
}

json account_json(std::uint16_t imap_port, std::uint16_t smtp_port, bool opt_in) {
    return {{"id", Uuid::random_v4().to_string()},
            {"name", "Alice"},
            {"email", "alice@example.org"},
            {"incoming",
             {{"Imap",
               {{"host", "127.0.0.1"},
                {"port", imap_port},
                {"security", "Tls"},
                {"username", "alice"},
                {"accept_invalid_certs", opt_in}}}}},
            {"outgoing",
             {{"host", "127.0.0.1"},
              {"port", smtp_port},
              {"security", "Tls"},
              {"username", "alice"},
              {"accept_invalid_certs", opt_in}}},
            {"signature", nullptr},
            {"is_default", false},
            {"auth_method", "Password"},
            {"calendar_config", nullptr},
            {"calendar_enabled", false}};
}

TEST_F(Certificates, ImapAndSmtpRefuseBadCertificatesUnlessTheAccountOptedIn) {
    WF_NEEDS(testing::Dovecot::missing());
    WF_NEEDS(testing::SmtpServer::missing());
    testing::CommandHarness h;
    struct Case {
        const char* cert;
        bool opt_in;
        bool connects;
    };
    const Case cases[] = {
        {"server", false, true}, {"other", false, false},    {"selfsigned", false, false},
        {"other", true, true},   {"selfsigned", true, true},
    };
    std::size_t checked = 0;
    for (const Case& c : cases) {
        testing::Dovecot::Options d;
        d.cert = c.cert;
        testing::Dovecot dovecot(d);
        testing::SmtpServer::Options s;
        s.users = {{"alice", "alice-password"}};
        s.cert = c.cert;
        s.ca_dir = dovecot.dir() / "ca";
        testing::SmtpServer smtp(s);
        ScopedEnv trust("SSL_CERT_FILE", dovecot.ca_file().c_str());
        const json account = account_json(dovecot.imaps_port(), smtp.smtps_port(), c.opt_in);
        ASSERT_TRUE(
            h.call("add_account", json{{"account", account}, {"password", "alice-password"}}.dump())
                .ok);
        auto verified = h.call("verify_account", json{{"accountId", account["id"]}}.dump(),
                               std::chrono::seconds(60));
        ASSERT_TRUE(verified.ok) << verified.body;
        const json result = json::parse(verified.body);
        EXPECT_EQ(result["imap_ok"], c.connects)
            << c.cert << " opt-in " << c.opt_in << ": " << result;
        EXPECT_EQ(result["smtp_ok"], c.connects)
            << c.cert << " opt-in " << c.opt_in << ": " << result;
        checked += 2;
    }
    std::printf("clients checked: IMAP and SMTP in %zu cases\n", checked / 2);
}

}  // namespace
}  // namespace wf
