// Account records as the front end sends them: the golden table, and the key order.
#include "wire/decode/account.h"

#include "wire/decode/detail.h"
#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

const std::map<std::string, testing::Reader>& readers() {
    static const std::map<std::string, testing::Reader> r = {
        {"account", testing::value_reader<AccountForm>(deserialize_account)},
        {"smtp_config", testing::value_reader<SmtpConfigForm>(deserialize_smtp_config)},
        {"incoming_config", testing::value_reader<IncomingConfigForm>(deserialize_incoming_config)},
        {"security", testing::value_reader<SecurityForm>(deserialize_security)},
        {"auth_method", testing::value_reader<AuthMethodForm>(deserialize_auth_method)},
        {"calendar_config", testing::value_reader<detail::OptionalValue<CalendarConfigForm>>(
                                deserialize_calendar_config)},
        {"discovered_account",
         testing::value_reader<DiscoveredAccountForm>(deserialize_discovered_account)},
    };
    return r;
}

#define ID "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""
#define IMAP R"({"Imap":{"host":"imap.example.com","port":993,"security":"Tls","username":"me"}})"
#define SMTP R"({"host":"smtp.example.com","port":465,"security":"Tls","username":"me"})"
#define IMAP_OUT \
    R"({"Imap":{"host":"imap.example.com","port":993,"security":"Tls","username":"me","accept_invalid_certs":false}})"
#define SMTP_OUT \
    R"({"host":"smtp.example.com","port":465,"security":"Tls","username":"me","accept_invalid_certs":false})"

constexpr GoldenCase kCases[] = {
    // Account, object form.
    {"account",
     R"({"id":)" ID R"(,"name":"Work","email":"me@example.com","incoming":)" IMAP
     R"(,"outgoing":)" SMTP R"(,"is_default":true})",
     R"(= {"id":)" ID R"(,"name":"Work","email":"me@example.com","incoming":)" IMAP_OUT
     R"(,"outgoing":)" SMTP_OUT
     R"(,"signature":null,"is_default":true,"auth_method":"Password","calendar_config":null,"calendar_enabled":false})"},
    {"account",
     R"({"id":)" ID R"(,"name":"Work","email":"me@example.com","incoming":)" IMAP
     R"(,"outgoing":)" SMTP R"(})",
     "missing field `is_default`"},
    {"account", R"({"id":)" ID R"(,"name":"Work","email":"me@example.com","outgoing":)" SMTP R"(})",
     "missing field `incoming`"},
    {"account",
     R"({"id":)" ID R"(,"name":"Work","email":"me@example.com","incoming":)" IMAP
     R"(,"outgoing":)" SMTP R"(,"isDefault":true,"Is_default":true})",
     "missing field `is_default`"},
    {"account", R"({"email":5,"name":6})", "invalid type: integer `5`, expected a string"},
    {"account", R"({"id":)" ID R"(,"incoming":"Pop3","name":6})",
     "unknown variant `Pop3`, expected `Imap` or `Jmap`"},
    {"account", R"({"auth_method":null})", "invalid type: null, expected string or map"},
    {"account", R"({"calendar_enabled":null})", "invalid type: null, expected a boolean"},
    {"account", R"({"id":"67g55044-10b1-426f-9247-bb680e5fe0c8"})",
     "UUID parsing failed: invalid character: found `g` at 3"},
    {"account", R"({"id":"abc"})",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
    {"account", "true", "invalid type: boolean `true`, expected struct Account"},
    {"account", "null", "invalid type: null, expected struct Account"},
    {"account",
     R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"W","email":"e","incoming":)" IMAP
     R"(,"outgoing":)" SMTP
     R"(,"is_default":false,"signature":"--","auth_method":{"OAuth2":{"provider":"Microsoft"}},"calendar_config":null,"calendar_enabled":true})",
     R"(= {"id":)" ID R"(,"name":"W","email":"e","incoming":)" IMAP_OUT R"(,"outgoing":)" SMTP_OUT
     R"(,"signature":"--","is_default":false,"auth_method":{"OAuth2":{"provider":"Microsoft"}},"calendar_config":null,"calendar_enabled":true})"},
    // Account, array form: 7 to 10 elements.
    {"account", "[" ID R"(,"W","e",)" IMAP "," SMTP R"(,null,true])",
     R"(= {"id":)" ID R"(,"name":"W","email":"e","incoming":)" IMAP_OUT R"(,"outgoing":)" SMTP_OUT
     R"(,"signature":null,"is_default":true,"auth_method":"Password","calendar_config":null,"calendar_enabled":false})"},
    {"account",
     "[" ID R"(,"W","e",)" IMAP "," SMTP R"(,null,true,"Password",{"CalDav":{"url":"u"}},true])",
     R"(= {"id":)" ID R"(,"name":"W","email":"e","incoming":)" IMAP_OUT R"(,"outgoing":)" SMTP_OUT
     R"(,"signature":null,"is_default":true,"auth_method":"Password","calendar_config":{"CalDav":{"url":"u"}},"calendar_enabled":true})"},
    {"account", "[" ID R"(,"W","e",)" IMAP "," SMTP R"(,null])",
     "invalid length 6, expected struct Account with 10 elements"},
    {"account", "[" ID R"(,"W","e",)" IMAP "," SMTP R"(,null,true,"Password",null,true,1])",
     "invalid length 11, expected fewer elements in array"},
    {"account", "[]", "invalid length 0, expected struct Account with 10 elements"},

    // Server records and their scalars.
    {"smtp_config", R"({"host":"h","port":993.0,"security":"Tls","username":"u"})",
     "invalid type: floating point `993.0`, expected u16"},
    {"smtp_config", R"({"host":"h","port":65535,"security":"None","username":"u"})",
     R"(= {"host":"h","port":65535,"security":"None","username":"u","accept_invalid_certs":false})"},
    {"smtp_config", R"({"host":"h","port":65536,"security":"Tls","username":"u"})",
     "invalid value: integer `65536`, expected u16"},
    {"smtp_config", R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
    {"smtp_config", R"({"port":"993"})", "invalid type: string \"993\", expected u16"},
    {"smtp_config", R"({"port":null})", "invalid type: null, expected u16"},
    {"smtp_config", R"(["h",587,"StartTls","u"])",
     R"(= {"host":"h","port":587,"security":"StartTls","username":"u","accept_invalid_certs":false})"},
    {"smtp_config", R"(["h",587,"StartTls","u",true])",
     R"(= {"host":"h","port":587,"security":"StartTls","username":"u","accept_invalid_certs":true})"},
    {"smtp_config", R"(["h",587,"StartTls"])",
     "invalid length 3, expected struct SmtpConfig with 5 elements"},
    {"smtp_config", R"("smtp.example.com")",
     "invalid type: string \"smtp.example.com\", expected struct SmtpConfig"},
    {"smtp_config", R"({"host":"h","port":25,"security":"Tls"})", "missing field `username`"},
    {"smtp_config",
     R"({"host":"h","port":25,"security":"Tls","username":"u","acceptInvalidCerts":true})",
     R"(= {"host":"h","port":25,"security":"Tls","username":"u","accept_invalid_certs":false})"},

    // Security.
    {"security", R"("STARTTLS")",
     "unknown variant `STARTTLS`, expected one of `None`, `Tls`, `StartTls`"},
    {"security", R"("tls")", "unknown variant `tls`, expected one of `None`, `Tls`, `StartTls`"},
    {"security", R"({"Tls":null})", R"(= "Tls")"},
    {"security", R"({"Tls":1})", "invalid type: integer `1`, expected unit"},
    {"security", R"({})", "invalid value: map, expected map with a single key"},
    {"security", R"({"Tls":null,"None":null})",
     "invalid value: map, expected map with a single key"},
    {"security", "null", "invalid type: null, expected string or map"},
    {"security", "[\"Tls\"]", "invalid type: sequence, expected string or map"},

    // IncomingConfig.
    {"incoming_config", R"("Imap")", "invalid type: unit variant, expected newtype variant"},
    {"incoming_config", R"({"Imap":993})",
     "invalid type: integer `993`, expected struct ImapConfig"},
    {"incoming_config", R"({"Pop3":{}})", "unknown variant `Pop3`, expected `Imap` or `Jmap`"},
    {"incoming_config", R"({"Imap4":null})", "unknown variant `Imap4`, expected `Imap` or `Jmap`"},
    {"incoming_config", R"({"Imap":{},"Jmap":{}})",
     "invalid value: map, expected map with a single key"},
    {"incoming_config", R"({"Imap":["h",993,"Tls","u"]})",
     R"(= {"Imap":{"host":"h","port":993,"security":"Tls","username":"u","accept_invalid_certs":false}})"},
    {"incoming_config", R"({"Imap":["h",993,"Tls"]})",
     "invalid length 3, expected struct ImapConfig with 5 elements"},
    {"incoming_config", R"({"Jmap":["https://jmap.example.com/session","u"]})",
     R"(= {"Jmap":{"session_url":"https://jmap.example.com/session","username":"u"}})"},
    {"incoming_config", R"({"Jmap":["https://jmap.example.com/session"]})",
     "invalid length 1, expected struct JmapConfig with 2 elements"},
    {"incoming_config", R"({"Jmap":{"username":"u"}})", "missing field `session_url`"},
    {"incoming_config", R"({"Jmap":"u"})",
     "invalid type: string \"u\", expected struct JmapConfig"},

    // AuthMethod.
    {"auth_method", R"("Password")", R"(= "Password")"},
    {"auth_method", R"({"Password":null})", R"(= "Password")"},
    {"auth_method", R"({"Password":true})", "invalid type: boolean `true`, expected unit"},
    {"auth_method", R"({"OAuth2":{"provider":"Microsoft"}})",
     R"(= {"OAuth2":{"provider":"Microsoft"}})"},
    {"auth_method", R"({"OAuth2":{"provider":{"Google":null},"scope":1}})",
     R"(= {"OAuth2":{"provider":"Google"}})"},
    {"auth_method", R"("OAuth2")", "invalid type: unit variant, expected struct variant"},
    {"auth_method", R"({"OAuth2":{}})", "missing field `provider`"},
    {"auth_method", R"({"OAuth2":["Google"]})", "invalid type: sequence, expected struct variant"},
    {"auth_method", R"({"OAuth2":null})", "invalid type: null, expected struct variant"},
    {"auth_method", R"({"OAuth2":{"provider":"google"}})",
     "unknown variant `google`, expected `Google` or `Microsoft`"},
    {"auth_method", R"("Token")", "unknown variant `Token`, expected `Password` or `OAuth2`"},

    // CalendarConfig, optional as set_calendar_config takes it.
    {"calendar_config", "null", "= null"},
    {"calendar_config", R"("Google")", R"(= "Google")"},
    {"calendar_config", R"({"Microsoft":null})", R"(= "Microsoft")"},
    {"calendar_config", R"({"CalDav":{"url":"https://dav.example.com/"}})",
     R"(= {"CalDav":{"url":"https://dav.example.com/"}})"},
    {"calendar_config", R"("CalDav")", "invalid type: unit variant, expected struct variant"},
    {"calendar_config", R"({"CalDav":{"url":5}})", "invalid type: integer `5`, expected a string"},
    {"calendar_config", R"({"CalDav":{}})", "missing field `url`"},
    {"calendar_config", R"({"Google":{}})", "invalid type: map, expected unit"},
    {"calendar_config", R"("Outlook")",
     "unknown variant `Outlook`, expected one of `CalDav`, `Google`, `Microsoft`"},
    {"calendar_config", "5", "invalid type: integer `5`, expected string or map"},

    // DiscoveredAccount.
    {"discovered_account",
     R"({"display_name":"Me","email":"e","imap_host":"i","imap_port":993,"smtp_host":"s","smtp_port":465,"imap_security":"Tls","smtp_security":{"StartTls":null},"username":"u","is_oauth":false})",
     R"(= {"display_name":"Me","email":"e","imap_host":"i","imap_port":993,"smtp_host":"s","smtp_port":465,"imap_security":"Tls","smtp_security":"StartTls","username":"u","signature":null,"is_oauth":false})"},
    {"discovered_account",
     R"({"display_name":"Me","email":"e","imap_host":"i","imap_port":993,"smtp_host":"s","smtp_port":465,"imap_security":"Tls","smtp_security":"Tls","username":"u"})",
     "missing field `is_oauth`"},
    {"discovered_account", R"({"imap_port":70000,"display_name":null})",
     "invalid type: null, expected a string"},
    {"discovered_account", R"(["Me","e","i",993,"s",465,"Tls","Tls","u",null])",
     "invalid length 10, expected struct DiscoveredAccount with 11 elements"},
    {"discovered_account", R"(["Me","e","i",993,"s",465,"Tls","Tls","u","sig",true])",
     R"(= {"display_name":"Me","email":"e","imap_host":"i","imap_port":993,"smtp_host":"s","smtp_port":465,"imap_security":"Tls","smtp_security":"Tls","username":"u","signature":"sig","is_oauth":true})"},
    {"discovered_account", R"(7)", "invalid type: integer `7`, expected struct DiscoveredAccount"},
};

TEST(AccountRecords, GoldenTable) {
    testing::run_golden(readers(), kCases);
}

TEST(AccountRecords, KeyMatchersGivePositionsInDeclarationOrder) {
    EXPECT_EQ(identify_account_field("id"), 0u);
    EXPECT_EQ(identify_account_field("calendar_enabled"), 9u);
    EXPECT_EQ(identify_account_field("isDefault"), std::nullopt);
    EXPECT_EQ(identify_imap_config_field("accept_invalid_certs"), 4u);
    EXPECT_EQ(identify_discovered_account_field("is_oauth"), 10u);
    EXPECT_EQ(identify_discovered_account_field("Email"), std::nullopt);
}

TEST(AccountRecords, OneKeyObjectReadersWantExactlyOneEntry) {
    auto two = json::parse_json_value(R"({"Google":null,"Microsoft":null})");
    ASSERT_TRUE(two);
    EXPECT_EQ(read_oauth_provider_map(*two).error().message,
              "invalid value: map, expected map with a single key");
    auto one = json::parse_json_value(R"({"Microsoft":null})");
    ASSERT_TRUE(one);
    EXPECT_EQ(*read_oauth_provider_map(*one), OAuthProvider::Microsoft);
    EXPECT_EQ(*read_security_map(json::Value{{"StartTls", nullptr}}), Security::StartTls);
}

}  // namespace
}  // namespace wf::wire
