// One run through the dispatcher that handles every kind of secret the program keeps, with the
// real credential store (a private gnome-keyring: tests/servers/keyring_session.sh wraps this
// binary): an IMAP and SMTP password (Dovecot and aiosmtpd, both over TLS with the test CA), OAuth
// tokens from a local provider fixture, an AI key and an SMS key used against local fixtures, and a
// PGP passphrase. Afterwards none of them, nor their base64 forms (the SASL PLAIN and XOAUTH2
// strings among them), may be found in the logs (everything at trace level), the database,
// the settings file, any other file of the data directory, any answer or any event.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_harness.h"
#include "app/ai_commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/desktop_services.h"
#include "net/http_client.h"
#include "net/http_fixture.h"
#include "oauth/form.h"
#include "platform/secrets/libsecret_store.h"
#include "smtp_server.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/process.h"
#include "util/base64.h"
#include "util/form_encoding.h"

namespace wf {
namespace {

using nlohmann::json;
using testing::Dovecot;
using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;
using testing::ScopedEnv;
using testing::SmtpServer;

constexpr const char* kPassword = "Pw-canary-7d1f0c9e";
constexpr const char* kWrongPassword = "Pw-canary-wrong-55aa";
constexpr const char* kAccessToken = "ya29.canary-access-3b9f";
constexpr const char* kRefreshToken = "1//canary-refresh-81ce";
constexpr const char* kAiKey = "sk-canary-ai-0123456789abcdef";
constexpr const char* kSmsKey = "canary-sms-key-f00dfeed";
constexpr const char* kPassphrase = "canary passphrase 42!";
constexpr const char* kWrongPassphrase = "canary wrong passphrase";

// Follows the authorization address like a browser would, on a thread of its own.
class FollowingBrowser : public core::Opener {
  public:
    ~FollowingBrowser() override {
        for (auto& t : threads_) t.join();
    }
    Result<void, core::DesktopError> open_path(const std::filesystem::path&) override {
        return Err{core::DesktopError{core::DesktopError::Kind::Failed, "not a browser"}};
    }
    Result<void, core::DesktopError> open_uri(const std::string& url) override {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([url] {
            net::HttpRequest r;
            r.url = url;
            r.total_timeout = std::chrono::seconds(20);
            (void)net::http_request(r);  // the provider redirects to the loopback listener
        });
        return {};
    }

  private:
    std::mutex mutex_;  // guards threads_
    std::vector<std::thread> threads_;
};

// Every form a secret could leak in: as is, base64 of it, and the SASL strings built from it.
std::vector<std::pair<std::string, std::string>> needles() {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](const std::string& what, const std::string& secret) {
        out.emplace_back(what, secret);
        out.emplace_back(what + " in base64", base64_encode(secret));
    };
    for (const char* p : {kPassword, kWrongPassword}) {
        add("password", p);
        add("SASL PLAIN", std::string("\0alice\0", 7) + p);
        add("SASL PLAIN with authzid", std::string("alice\0alice\0", 12) + p);
    }
    for (const char* t : {kAccessToken, kRefreshToken}) {
        add("OAuth token", t);
        add("XOAUTH2", std::string("user=user@gmail.com\x01"
                                   "auth=Bearer ") +
                           t + "\x01\x01");
    }
    add("AI key", kAiKey);
    add("SMS key", kSmsKey);
    add("PGP passphrase", kPassphrase);
    add("PGP passphrase", kWrongPassphrase);
    return out;
}

std::string all_files(const std::filesystem::path& dir) {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) all += testing::read_file(e.path()) + "\n";
    return all;
}

class Secrets : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(Dovecot::missing());
        WF_NEEDS(SmtpServer::missing());
        app::app_state().set_crypto_state(nullptr);
        before_ = core::installed_secret_backend();
        core::install_secret_backend(platform::make_libsecret_backend());
    }
    void TearDown() override {
        if (before_) core::install_secret_backend(before_);
        app::app_state().set_crypto_state(nullptr);
        core::set_opener(nullptr);
    }

    // Calls one command and keeps its answer for the search at the end.
    app::CommandAnswer call(const std::string& command, const json& args) {
        app::CommandAnswer a = h_.call(command, args.dump(), std::chrono::seconds(60));
        answers_ += command + " -> " + a.body + "\n";
        return a;
    }

    testing::CommandHarness h_;
    std::shared_ptr<core::SecretBackend> before_;
    std::string answers_;
};

TEST_F(Secrets, NoSecretIsWrittenLoggedOrAnswered) {
    testing::LogCapture log("trace");
    Dovecot::Options dovecot_options;
    dovecot_options.users = {{"alice", kPassword}};
    Dovecot dovecot(dovecot_options);
    SmtpServer::Options smtp_options;
    smtp_options.users = {{"alice", kPassword}};
    smtp_options.tokens = {{"user@gmail.com", kAccessToken}};
    smtp_options.ca_dir = dovecot.dir() / "ca";
    SmtpServer smtp(smtp_options);
    ScopedEnv ca("SSL_CERT_FILE", dovecot.ca_file().c_str());

    // The password: stored, used for IMAP LOGIN and SMTP AUTH, replaced by a wrong one that
    // fails both, and back.
    const std::string id = "5d0e7a1c-2b3f-4c5d-8e9f-0a1b2c3d4e5f";
    const json account = {{"id", id},
                          {"name", "Alice"},
                          {"email", "alice@example.org"},
                          {"incoming",
                           {{"Imap",
                             {{"host", "127.0.0.1"},
                              {"port", dovecot.imaps_port()},
                              {"security", "Tls"},
                              {"username", "alice"},
                              {"accept_invalid_certs", false}}}}},
                          {"outgoing",
                           {{"host", "127.0.0.1"},
                            {"port", smtp.smtps_port()},
                            {"security", "Tls"},
                            {"username", "alice"},
                            {"accept_invalid_certs", false}}},
                          {"signature", nullptr},
                          {"is_default", true},
                          {"auth_method", "Password"},
                          {"calendar_config", nullptr},
                          {"calendar_enabled", false}};
    ASSERT_TRUE(call("add_account", {{"account", account}, {"password", kPassword}}).ok);
    auto verified = call("verify_account", {{"accountId", id}});
    ASSERT_TRUE(verified.ok) << verified.body;
    EXPECT_EQ(json::parse(verified.body)["imap_ok"], true) << verified.body;
    EXPECT_EQ(json::parse(verified.body)["smtp_ok"], true) << verified.body;
    ASSERT_TRUE(call("update_password", {{"accountId", id}, {"password", kWrongPassword}}).ok);
    auto refused = call("verify_account", {{"accountId", id}});
    EXPECT_EQ(json::parse(refused.body)["imap_ok"], false) << refused.body;
    ASSERT_TRUE(call("update_password", {{"accountId", id}, {"password", kPassword}}).ok);
    EXPECT_FALSE(smtp.auth_attempts().empty());

    // OAuth: a browser sign-in whose code exchange answers the tokens.
    HttpFixture provider;
    provider.route("/authorize", [](const FixtureRequest& r) {
        auto q = oauth::form_decode(r.target.substr(r.target.find('?') + 1));
        FixtureReply redirect{302, "", {}, ""};
        redirect.headers = {
            {"Location", q["redirect_uri"] + "?code=the-code&state=" + form_urlencode(q["state"])}};
        return redirect;
    });
    provider.route("/token", FixtureReply{200,
                                          "",
                                          {},
                                          json{{"access_token", kAccessToken},
                                               {"refresh_token", kRefreshToken},
                                               {"expires_in", 3599},
                                               {"token_type", "Bearer"}}
                                              .dump()});
    provider.route("/userinfo", FixtureReply{200, "", {}, R"({"email":"user@gmail.com"})"});
    ScopedEnv auth_url("WRENFOLD_GOOGLE_AUTH_URL", provider.url("/authorize").c_str());
    ScopedEnv token_url("WRENFOLD_GOOGLE_TOKEN_URL", provider.url("/token").c_str());
    ScopedEnv userinfo_url("WRENFOLD_GOOGLE_USERINFO_URL", provider.url("/userinfo").c_str());
    ScopedEnv client_id("WRENFOLD_GOOGLE_CLIENT_ID", "google-client");
    ScopedEnv client_secret("WRENFOLD_GOOGLE_CLIENT_SECRET", "GOCSPX-client-secret");
    core::set_opener(std::make_shared<FollowingBrowser>());
    auto signed_in = call("start_oauth", {{"provider", "google"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.body;
    // The signed-in account, pointed at the local servers, uses its access token for IMAP and
    // SMTP XOAUTH2 (the SMTP server takes it).
    json oauth_account;
    for (const json& a : json::parse(call("list_accounts", json::object()).body))
        if (a["email"] == "user@gmail.com") oauth_account = a;
    ASSERT_TRUE(oauth_account.is_object());
    oauth_account["incoming"]["Imap"]["host"] = "127.0.0.1";
    oauth_account["incoming"]["Imap"]["port"] = dovecot.imaps_port();
    oauth_account["outgoing"]["host"] = "127.0.0.1";
    oauth_account["outgoing"]["port"] = smtp.smtps_port();
    auto updated = call("update_account", {{"account", oauth_account}});
    ASSERT_TRUE(updated.ok) << updated.body;
    auto oauth_verified = call("verify_account", {{"accountId", oauth_account["id"]}});
    ASSERT_TRUE(oauth_verified.ok) << oauth_verified.body;
    EXPECT_EQ(json::parse(oauth_verified.body)["smtp_ok"], true) << oauth_verified.body;

    // The AI key: saved, then used for a streamed compose.
    HttpFixture services;
    FixtureReply stream;
    stream.pieces = {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n",
                     "data: [DONE]\n\n"};
    stream.piece_gap = std::chrono::milliseconds(0);
    services.route("/v1/chat/completions", stream);
    services.route("/api/profile",
                   FixtureReply{200, "", {}, R"({"username":"ann","points":3,"type":"pro"})"});
    services.route("/api/sms.do", FixtureReply{200, "", {}, R"({"count":1,"list":[{"id":"1"}]})"});
    ScopedEnv openai("WRENFOLD_OPENAI_BASE_URL", services.url("").c_str());
    ScopedEnv sms("WRENFOLD_SMSAPI_BASE_URL", services.url("/api").c_str());
    ASSERT_TRUE(app::update_settings_json(h_.data_dir(), [](AppSettings& s) {
        s.ai_provider = AiProvider::OpenAi;
        s.smsapi_default_phone_prefix = "48";
    }));
    ASSERT_TRUE(call("ai_save_api_key", {{"provider", "openai"}, {"apiKey", kAiKey}}).ok);
    // It went to the keyring, where secrets belong.
    EXPECT_EQ(testing::run_process({"secret-tool", "lookup", "service", "wrenfold-email",
                                    "username", "wrenfold-ai-openai"})
                  .out,
              kAiKey);
    EXPECT_TRUE(call("ai_get_key_info", {{"provider", "openai"}}).ok);
    EXPECT_TRUE(call("ai_compose", {{"requestId", "r1"}, {"instructions", "hello"}}).ok);
    EXPECT_TRUE(app::wait_for_ai_streams(std::chrono::seconds(10)));

    // The SMS key: saved, checked against the gateway, used for a message.
    ASSERT_TRUE(call("smsapi_save_api_key", {{"apiKey", kSmsKey}}).ok);
    EXPECT_TRUE(call("smsapi_verify_api_key", json::object()).ok);
    EXPECT_TRUE(call("smsapi_get_config", json::object()).ok);
    EXPECT_TRUE(call("smsapi_send_sms", {{"recipients", {"+48600700800"}},
                                         {"message", "hello"},
                                         {"flash", false},
                                         {"fast", false}})
                    .ok);

    // The PGP passphrase: a key made with it, unlocked with a wrong one and the right one.
    auto key =
        call("crypto_generate_pgp_key",
             {{"name", "Alice"}, {"email", "alice@example.org"}, {"passphrase", kPassphrase}});
    ASSERT_TRUE(key.ok) << key.body;
    const std::string fp = json::parse(key.body)["fingerprint"];
    EXPECT_FALSE(
        call("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", kWrongPassphrase}}).ok);
    EXPECT_TRUE(
        call("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", kPassphrase}}).ok);
    EXPECT_TRUE(call("crypto_list_pgp_keys", json::object()).ok);
    EXPECT_TRUE(call("list_accounts", json::object()).ok);
    EXPECT_TRUE(call("load_settings", json::object()).ok);

    std::string events;
    for (const auto& [name, payload] : h_.events.events()) events += name + " " + payload + "\n";
    const std::string logs = log.text();
    const std::vector<std::pair<std::string, std::string>> places = {
        {"the logs", logs},
        {"the data directory (database, settings, keys, caches)", all_files(h_.data_dir())},
        {"the answers", answers_},
        {"the events", events},
    };
    ASSERT_NE(logs.find("verify_account"), std::string::npos) << "the log holds the run";
    std::size_t grepped = 0;
    for (const auto& [what, needle] : needles())
        for (const auto& [where, text] : places) {
            ++grepped;
            EXPECT_EQ(text.find(needle), std::string::npos) << what << " found in " << where;
        }
    std::printf("secrets grepped: %zu (%zu forms in %zu places, %zu bytes of logs)\n", grepped,
                needles().size(), places.size(), logs.size());
}

}  // namespace
}  // namespace wf
