// The table-driven record machinery: both forms from a parsed value, the text reader, the writer,
// nested records, lists and enumerations, all from one field table.
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wf::json {
namespace {

enum class Security { None, Tls, StartTls };
constexpr std::string_view kRecordSecurityNames[] = {"None", "Tls", "StartTls"};
using SecurityCodec = UnitEnumCodec<Security, kRecordSecurityNames>;

struct Server {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::Tls;  // defaulted
    std::optional<std::string> user;    // optional
    bool accept_invalid_certs = false;  // defaulted
    friend bool operator==(const Server&, const Server&) = default;
};
constexpr Field<Server> kServerFields[] = {
    required<&Server::host>("host"),
    required<&Server::port>("port"),
    defaulted<&Server::security, SecurityCodec>("security"),
    optional_field<&Server::user>("user"),
    defaulted<&Server::accept_invalid_certs>("accept_invalid_certs"),
};
constexpr RecordSpec<Server> kServerSpec{"struct Server", kServerFields};
using ServerCodec = RecordCodec<Server, kServerSpec>;

// A variant with data: Password, or OAuth2 { provider }.
struct OAuthFields {
    std::string provider;
    friend bool operator==(const OAuthFields&, const OAuthFields&) = default;
};
constexpr Field<OAuthFields> kOAuthFields[] = {required<&OAuthFields::provider>("provider")};
constexpr RecordSpec<OAuthFields> kOAuthSpec{"struct variant AuthMethod::OAuth2", kOAuthFields};

struct AuthMethod {
    std::optional<OAuthFields> oauth;  // none: Password
    friend bool operator==(const AuthMethod&, const AuthMethod&) = default;
};
constexpr std::string_view kAuthNames[] = {"Password", "OAuth2"};

Decoded<AuthMethod> read_auth(const Value& v) {
    return read_variant_value<AuthMethod>(
        v, kAuthNames, [](std::size_t i, const Value* content) -> Decoded<AuthMethod> {
            if (i == 0) {
                WF_TRY_VOID(unit_content(content));
                return AuthMethod{};
            }
            WF_TRY(const Value* obj, struct_content(content));
            WF_TRY(OAuthFields f, read_record_map(*obj, kOAuthSpec));
            return AuthMethod{f};
        });
}
Decoded<AuthMethod> read_auth_text(TextReader& r) {
    return read_variant_text<AuthMethod>(
        r, kAuthNames, [](std::size_t i, TextReader* content) -> Decoded<AuthMethod> {
            if (i == 0) {
                WF_TRY_VOID(unit_content_text(content));
                return AuthMethod{};
            }
            WF_TRY_VOID(struct_content_text(content));
            WF_TRY(OAuthFields f, read_record_text(*content, kOAuthSpec));
            return AuthMethod{f};
        });
}
void write_auth(Writer& w, const AuthMethod& a) {
    if (!a.oauth) return w.string("Password");
    w.begin_variant("OAuth2");
    write_record(w, *a.oauth, kOAuthSpec);
    w.end_variant();
}
using AuthCodec = FnCodec<AuthMethod, &read_auth, &read_auth_text, &write_auth>;

struct Account {
    std::string name;
    std::vector<Server> servers;
    AuthMethod auth;
    std::vector<std::string> tags;
    friend bool operator==(const Account&, const Account&) = default;
};
constexpr Field<Account> kAccountFields[] = {
    required<&Account::name>("name"),
    required<&Account::servers, ListCodec<ServerCodec>>("servers"),
    required<&Account::auth, AuthCodec>("auth"),
    defaulted<&Account::tags>("tags"),
};
constexpr RecordSpec<Account> kAccountSpec{"struct Account", kAccountFields};
using AccountCodec = RecordCodec<Account, kAccountSpec>;

template <class C>
std::string from_value(std::string_view json) {
    auto v = parse_json_value(json);
    if (!v) return "bad test input: " + v.error().display();
    auto r = C::from_value(*v);
    if (!r) return r.error().display();
    return "ok " + to_json<typename C::type, C>(*r);
}

template <class C>
std::string from_text(std::string_view json) {
    auto r = decode_json_text<C>(json);
    if (!r) return r.error().display();
    return "ok " + to_json<typename C::type, C>(*r);
}

const std::string kFullServer =
    R"({"host":"h","port":993,"security":"Tls","user":null,"accept_invalid_certs":false})";

TEST(RecordFromValue, ObjectForm) {
    struct Case {
        const char* json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"host":"h","port":993})", "ok " + kFullServer},
        {R"({"port":993,"host":"h","user":"u","security":{"StartTls":null}})",
         R"(ok {"host":"h","port":993,"security":"StartTls","user":"u","accept_invalid_certs":false})"},
        // Entries are visited in key order: "host" sorts before "port".
        {R"({"port":5,"host":6})", "invalid type: integer `6`, expected a string"},
        // A bad value is reported before a missing key.
        {R"({"port":"x"})", "invalid type: string \"x\", expected u16"},
        {R"({"Host":"h","port":1})", "missing field `host`"},
        {R"({"port":1})", "missing field `host`"},
        {R"({})", "missing field `host`"},
        {R"({"host":"h"})", "missing field `port`"},
        {R"({"host":"h","port":993,"extra":[1,{"x":null}]})", "ok " + kFullServer},
        {R"({"host":"h","port":993,"user":null})", "ok " + kFullServer},
        // A defaulted field given null is read by its type.
        {R"({"host":"h","port":993,"accept_invalid_certs":null})",
         "invalid type: null, expected a boolean"},
        {R"({"host":"h","port":993.0})", "invalid type: floating point `993.0`, expected u16"},
        {R"({"host":"h","port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"host":"h","port":1,"security":"tls"})",
         "unknown variant `tls`, expected one of `None`, `Tls`, `StartTls`"},
        {R"(true)", "invalid type: boolean `true`, expected struct Server"},
        {R"("h")", "invalid type: string \"h\", expected struct Server"},
        {R"(null)", "invalid type: null, expected struct Server"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_value<ServerCodec>(c.json), c.expected) << c.json;
}

TEST(RecordFromValue, ArrayForm) {
    EXPECT_EQ(from_value<ServerCodec>(R"(["h",993,"Tls",null,false])"), "ok " + kFullServer);
    // The defaulted field stands in, the optional one after it needs its element: the count is
    // that field's position.
    EXPECT_EQ(from_value<ServerCodec>(R"(["h",993])"),
              "invalid length 3, expected struct Server with 5 elements");
    EXPECT_EQ(from_value<ServerCodec>(R"(["h",993,"Tls",null])"), "ok " + kFullServer);
    EXPECT_EQ(from_value<ServerCodec>(R"(["h"])"),
              "invalid length 1, expected struct Server with 5 elements");
    EXPECT_EQ(from_value<ServerCodec>(R"([])"),
              "invalid length 0, expected struct Server with 5 elements");
    EXPECT_EQ(from_value<ServerCodec>(R"(["h",993,"Tls",null,false,1])"),
              "invalid length 6, expected fewer elements in array");
    // The first faulty element decides, whatever follows.
    EXPECT_EQ(from_value<ServerCodec>(R"([1,"x",2,3,4,5,6])"),
              "invalid type: integer `1`, expected a string");
}

TEST(RecordFromValue, NestedListsAndVariants) {
    const std::string ok_account = R"({"name":"a","servers":[)" + kFullServer +
                                   R"(],"auth":{"OAuth2":{"provider":"Google"}},"tags":[]})";
    EXPECT_EQ(
        from_value<AccountCodec>(
            R"({"name":"a","servers":[["h",993,"Tls",null]],"auth":{"OAuth2":{"provider":"Google"}}})"),
        "ok " + ok_account);
    EXPECT_EQ(
        from_value<AccountCodec>(R"({"name":"a","servers":[{"host":"h"}],"auth":"Password"})"),
        "missing field `port`");
    EXPECT_EQ(from_value<AccountCodec>(R"({"name":"a","servers":{},"auth":"Password"})"),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(from_value<AccountCodec>(R"({"name":"a","servers":[],"auth":"OAuth2"})"),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(from_value<AccountCodec>(R"({"name":"a","servers":[],"auth":{"OAuth2":[]}})"),
              "invalid type: sequence, expected struct variant");
    EXPECT_EQ(from_value<AccountCodec>(R"({"name":"a","servers":[],"auth":{"Password":null}})"),
              R"(ok {"name":"a","servers":[],"auth":"Password","tags":[]})");
    EXPECT_EQ(from_value<AccountCodec>(R"({"name":"a","servers":[],"auth":"Password","tags":[1]})"),
              "invalid type: integer `1`, expected a string");
}

TEST(RecordFromText, ObjectFormWithPositions) {
    struct Case {
        const char* json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"host":"h","port":993})", "ok " + kFullServer},
        {R"({"host":"h","port":70000})",
         "invalid value: integer `70000`, expected u16 at line 1 column 24"},
        // Text keeps the order of the text; a repeated key fails right after it.
        {R"({"host":"a","host":"b","port":1})", "duplicate field `host` at line 1 column 18"},
        {R"({"user":null,"user":"x","host":"h","port":1})",
         "duplicate field `user` at line 1 column 19"},
        // A fault of the record itself is placed after its closing bracket.
        {R"({"port":1})", "missing field `host` at line 1 column 10"},
        {"{\"port\":1 \n }", "missing field `host` at line 2 column 2"},
        {R"({})", "missing field `host` at line 1 column 2"},
        {R"({"host":"h","port":1,"x":[1,],"y":2})", "trailing comma at line 1 column 29"},
        {R"({"host":"h","port":1,"x":{"deep":[[[]]]}})",
         R"(ok {"host":"h","port":1,"security":"Tls","user":null,"accept_invalid_certs":false})"},
        {R"({"host":"h","port":1,"security":"tls"})",
         "unknown variant `tls`, expected one of `None`, `Tls`, `StartTls` at line 1 column 37"},
        {R"({"host":"h","port":1,"security":{"Tls":{}}})",
         "invalid type: map, expected unit at line 1 column 39"},
        {R"({"host":"h","port":1,"security":{"Tls" : null }})",
         R"(ok {"host":"h","port":1,"security":"Tls","user":null,"accept_invalid_certs":false})"},
        {R"({"host":"h","port":1,"security":{"Tls":null,"None":null}})",
         "expected value at line 1 column 43"},
        {R"({"host":"h","port":1,"security":null})", "expected value at line 1 column 33"},
        {R"({"host":"h","port":1,"security":{1:null}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 34"},
        {R"({"host":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"(5)", "invalid type: integer `5`, expected struct Server at line 1 column 1"},
        {R"({"host":"h","port":1} x)", "trailing characters at line 1 column 23"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_text<ServerCodec>(c.json), c.expected) << c.json;
}

TEST(RecordFromText, ArrayForm) {
    EXPECT_EQ(from_text<ServerCodec>(R"(["h",993,"Tls",null,false])"), "ok " + kFullServer);
    EXPECT_EQ(from_text<ServerCodec>(R"(["h",993])"),
              "invalid length 3, expected struct Server with 5 elements at line 1 column 9");
    // One element too many: "trailing characters" at that element.
    EXPECT_EQ(from_text<ServerCodec>(R"(["h",1,"Tls",null,false,9])"),
              "trailing characters at line 1 column 25");
    EXPECT_EQ(from_text<ServerCodec>(R"(["h",1,"Tls",null,false,])"),
              "trailing comma at line 1 column 25");
}

TEST(RecordFromText, NestedRecordsListsAndVariants) {
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":[{"host":"h"}],"auth":"Password"})"),
              "missing field `port` at line 1 column 35");
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":[],"auth":"OAuth2"})"),
              "invalid type: unit variant, expected struct variant at line 1 column 40");
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":[],"auth":{"OAuth2":["Google"]}})"),
              R"(ok {"name":"a","servers":[],"auth":{"OAuth2":{"provider":"Google"}},"tags":[]})");
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":[],"auth":{"OAuth2":{}}})"),
              "missing field `provider` at line 1 column 44");
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":[],"auth":"Password","tags":{}})"),
              "invalid type: map, expected a sequence at line 1 column 50");
    EXPECT_EQ(from_text<AccountCodec>(R"({"name":"a","servers":null,"auth":"Password"})"),
              "invalid type: null, expected a sequence at line 1 column 26");
}

TEST(RecordFromText, NestingBudgetCountsRecordsAndLists) {
    // A record (1 level), a list (2), its records (3): fine. The budget counts only what the
    // readers open, so 127 levels of them would pass and the 128th fails.
    EXPECT_TRUE(decode_json_text<AccountCodec>(
        R"({"name":"a","servers":[["h",1,"Tls",null]],"auth":{"OAuth2":["G"]}})"));
    TextReader shallow(R"(["h",1,"Tls",null])", 2);
    EXPECT_TRUE(read_record_text(shallow, kServerSpec));
    TextReader tight(R"({"name":"a","servers":[["h",1,"Tls",null]],"auth":"Password"})", 3);
    auto r = read_record_text(tight, kAccountSpec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 24");
}

TEST(RecordWriter, DeclaredOrderNullForAbsentAndPrettyForm) {
    Server s{"imap.example.org", 993, Security::StartTls, std::nullopt, true};
    EXPECT_EQ(
        (to_json<Server, ServerCodec>(s)),
        R"({"host":"imap.example.org","port":993,"security":"StartTls","user":null,"accept_invalid_certs":true})");
    Account a{"a", {s}, AuthMethod{OAuthFields{"Microsoft"}}, {}};
    EXPECT_EQ((to_json<Account, AccountCodec>(a, Writer::Style::Pretty)),
              "{\n"
              "  \"name\": \"a\",\n"
              "  \"servers\": [\n"
              "    {\n"
              "      \"host\": \"imap.example.org\",\n"
              "      \"port\": 993,\n"
              "      \"security\": \"StartTls\",\n"
              "      \"user\": null,\n"
              "      \"accept_invalid_certs\": true\n"
              "    }\n"
              "  ],\n"
              "  \"auth\": {\n"
              "    \"OAuth2\": {\n"
              "      \"provider\": \"Microsoft\"\n"
              "    }\n"
              "  },\n"
              "  \"tags\": []\n"
              "}");
    // What is written reads back to the same record, from text and from a parsed value.
    auto back = decode_json_text<AccountCodec>(to_json<Account, AccountCodec>(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    auto v = parse_json_value(to_json<Account, AccountCodec>(a, Writer::Style::Pretty));
    ASSERT_TRUE(v);
    EXPECT_EQ(*AccountCodec::from_value(*v), a);
}

TEST(RecordWriter, TaggedRecord) {
    Writer w;
    write_tagged_record(w, "status", "idle", Server{"h", 1}, kServerSpec);
    EXPECT_EQ(
        std::move(w).take(),
        R"({"status":"idle","host":"h","port":1,"security":"Tls","user":null,"accept_invalid_certs":false})");
}

TEST(StringMap, FromValueAndText) {
    EXPECT_EQ(from_value<StringMapCodec>(R"({"b":"2","a":"1","":""})"),
              R"(ok {"":"","a":"1","b":"2"})");
    EXPECT_EQ(from_value<StringMapCodec>(R"({"a":"1","b":2})"),
              "invalid type: integer `2`, expected a string");
    EXPECT_EQ(from_value<StringMapCodec>(R"([])"), "invalid type: sequence, expected a map");
    EXPECT_EQ(from_text<StringMapCodec>(R"({"a":"1","a":"2"})"), R"(ok {"a":"2"})");
    EXPECT_EQ(from_text<StringMapCodec>(R"({"a":"1","b":2})"),
              "invalid type: integer `2`, expected a string at line 1 column 14");
    EXPECT_EQ(from_text<StringMapCodec>(R"([])"),
              "invalid type: sequence, expected a map at line 1 column 0");
}

}  // namespace
}  // namespace wf::json
