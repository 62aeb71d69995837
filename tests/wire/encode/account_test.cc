// Accounts, their server settings and sign-in methods, and connection health.
#include "wire/encode/account.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"
#include "wire/decode/account.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::march_first;
using testing::uuid;
using testing::written;

Account imap_account() {
    Account a;
    a.id = uuid(kId1);
    a.name = "Ann";
    a.email = "ann@example.com";
    a.incoming = ImapConfig{"imap.example.com", 993, Security::Tls, "ann", false};
    a.outgoing = SmtpConfig{"smtp.example.com", 587, Security::StartTls, "ann", true};
    a.auth_method = AuthMethod::password();
    return a;
}

TEST(AccountEncode, PasswordAccountGolden) {
    EXPECT_EQ(written(imap_account()),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","name":"Ann",)"
              R"("email":"ann@example.com",)"
              R"("incoming":{"Imap":{"host":"imap.example.com","port":993,"security":"Tls",)"
              R"("username":"ann","accept_invalid_certs":false}},)"
              R"("outgoing":{"host":"smtp.example.com","port":587,"security":"StartTls",)"
              R"("username":"ann","accept_invalid_certs":true},)"
              R"("signature":null,"is_default":false,"auth_method":"Password",)"
              R"("calendar_config":null,"calendar_enabled":false})");
}

TEST(AccountEncode, VariantsOfTheParts) {
    Account a = imap_account();
    a.auth_method = AuthMethod::oauth2(OAuthProvider::Google);
    a.calendar_config = CalendarConfig{CalendarConfig::Google{}};
    a.calendar_enabled = true;
    a.signature = "-- \nAnn";
    const std::string text = written(a);
    EXPECT_NE(text.find(R"("auth_method":{"OAuth2":{"provider":"Google"}},)"), std::string::npos);
    EXPECT_NE(text.find(R"("calendar_config":"Google","calendar_enabled":true})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("signature":"-- \nAnn",)"), std::string::npos);

    EXPECT_EQ(written(AuthMethod::oauth2(OAuthProvider::Microsoft)),
              R"({"OAuth2":{"provider":"Microsoft"}})");
    EXPECT_EQ(written(IncomingConfig{JmapConfig{"https://jmap.example.com/session", "ann"}}),
              R"({"Jmap":{"session_url":"https://jmap.example.com/session","username":"ann"}})");
    EXPECT_EQ(written(Security::None), R"("None")");
}

// The incoming IMAP settings carry exactly the members of the outgoing ones, in the same order.
TEST(AccountEncode, ImapAndSmtpShareTheirMembers) {
    const std::string imap = written(ImapConfig{"h", 1, Security::StartTls, "u", true});
    const std::string smtp = written(SmtpConfig{"h", 1, Security::StartTls, "u", true});
    EXPECT_EQ(imap, smtp);
    EXPECT_EQ(imap, R"({"host":"h","port":1,"security":"StartTls","username":"u",)"
                    R"("accept_invalid_certs":true})");
}

TEST(AccountEncode, HealthStates) {
    using CS = ConnectionState;
    struct Case {
        ConnectionState state;
        const char* json;
    };
    const Case cases[] = {
        {{CS::Connected{}}, R"("Connected")"},
        {{CS::Reconnecting{3, march_first(250'000'000)}},
         R"({"Reconnecting":{"attempt":3,"next_retry_at":"2024-03-01T08:05:09.250Z"}})"},
        {{CS::Degraded{march_first(), 2, FailureKind::of(FailureKind::Kind::TcpDrop)}},
         R"({"Degraded":{"since":"2024-03-01T08:05:09Z","attempts":2,"last_error":"TcpDrop"}})"},
        {{CS::Suspended{march_first(), FailureKind::unknown("x \"y\"")}},
         R"({"Suspended":{"since":"2024-03-01T08:05:09Z","reason":{"Unknown":"x \"y\""}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.state), c.json);

    const char* kinds[] = {"TcpDrop", "DnsFailure", "Timeout", "AuthFailure", "TlsFailure"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(written(FailureKind::of(static_cast<FailureKind::Kind>(i))),
                  std::string("\"") + kinds[i] + "\"");
    EXPECT_EQ(written(FailureKind::unknown("x")), R"({"Unknown":"x"})");
    EXPECT_EQ(written(FailureKind::unknown("")), R"({"Unknown":""})");

    AccountHealth never_synced{uuid(kId1), {CS::Connected{}}, std::nullopt};
    EXPECT_EQ(written(never_synced), R"({"account_id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
                                     R"("state":"Connected","last_successful_sync":null})");
    AccountHealth synced{uuid(kId1), {CS::Connected{}}, march_first(1'000)};
    EXPECT_NE(written(synced).find(R"("last_successful_sync":"2024-03-01T08:05:09.000001Z"})"),
              std::string::npos);
}

TEST(AccountEncode, AuthMethodInLogLines) {
    EXPECT_EQ(auth_method_debug_text(AuthMethod::password()), "Password");
    EXPECT_EQ(auth_method_debug_text(AuthMethod::oauth2(OAuthProvider::Google)),
              "OAuth2 { provider: Google }");
    EXPECT_EQ(auth_method_debug_text(AuthMethod::oauth2(OAuthProvider::Microsoft)),
              "OAuth2 { provider: Microsoft }");
}

}  // namespace
}  // namespace wf::wire

namespace wf::wire {
namespace {

// What the front end sends back is read by the argument reader; a Security given as a number is
// not one of its forms.
TEST(AccountEncode, ASecurityAsANumberIsRefusedWhenReadBack) {
    Account a = imap_account();
    json::Value v = *json::parse_json_value(encode(a));
    v["outgoing"]["security"] = 1;
    auto back = deserialize_account(v);
    ASSERT_FALSE(back);
    EXPECT_NE(back.error().display().find("invalid type: integer `1`, expected string or map"),
              std::string::npos)
        << back.error().display();
    EXPECT_EQ(deserialize_security(json::Value(1)).error().display(),
              "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace wf::wire
