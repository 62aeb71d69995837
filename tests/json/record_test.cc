// The table-driven record machinery: both forms from a parsed value, the text reader, the writer,
// nested records, lists and enumerations, all from one field table.
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>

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

// A record kept inside another, its keys beside the outer record's own, and keys written only
// when set.
struct Envelope {
    std::string id;
    Server server;
    std::vector<std::string> tags;
    std::optional<bool> urgent;
    std::uint32_t count = 0;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};
constexpr std::array<Field<Envelope>, 2> kEnvelopeServerFields = {
    required<nested_member<&Envelope::server, &Server::host>>("host"),
    required<nested_member<&Envelope::server, &Server::port>>("port"),
};
constexpr auto kEnvelopeFields =
    join_fields(std::array{required<&Envelope::id>("id")}, kEnvelopeServerFields,
                std::array{
                    omitted_at_default<&Envelope::tags>("tags"),
                    omitted_at_default<&Envelope::urgent>("urgent"),
                    omitted_at_default<&Envelope::count>("count"),
                });
constexpr RecordSpec<Envelope> kEnvelopeSpec{"struct Envelope", kEnvelopeFields};
using EnvelopeCodec = RecordCodec<Envelope, kEnvelopeSpec>;

TEST(NestedRecord, ItsKeysStandBesideTheOuterOnesInBothDirections) {
    const Envelope bare{"e", Server{"h", 1}, {}, std::nullopt, 0};
    EXPECT_EQ((to_json<Envelope, EnvelopeCodec>(bare)), R"({"id":"e","host":"h","port":1})");
    // Only a member at its type's default value is left out: false and an empty text are set.
    const Envelope set{"e", Server{"h", 1}, {"a"}, false, 3};
    EXPECT_EQ((to_json<Envelope, EnvelopeCodec>(set)),
              R"({"id":"e","host":"h","port":1,"tags":["a"],"urgent":false,"count":3})");

    struct Case {
        const char* json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"port":1,"id":"e","host":"h"})", R"(ok {"id":"e","host":"h","port":1})"},
        {R"({"id":"e","host":"h","port":1,"urgent":null,"count":0,"tags":[]})",
         R"(ok {"id":"e","host":"h","port":1})"},
        {R"({"id":"e","port":1})", "missing field `host`"},
        {R"({"id":"e","host":"h","port":1,"count":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"(["e","h",1,["a"],false,3])",
         R"(ok {"id":"e","host":"h","port":1,"tags":["a"],"urgent":false,"count":3})"},
        {R"(["e","h",1])", R"(ok {"id":"e","host":"h","port":1})"},
        {R"(["e","h"])", "invalid length 2, expected struct Envelope with 6 elements"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_value<EnvelopeCodec>(c.json), c.expected) << c.json;
        const std::string text = from_text<EnvelopeCodec>(c.json);
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.json;
    }
    auto back = decode_json_text<EnvelopeCodec>(to_json<Envelope, EnvelopeCodec>(set));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, set);
}

template <class Inner, ValueKind Kind>
std::string tolerant(std::string_view json, bool from_parsed_value) {
    using C = WhenKind<Inner, Kind>;
    Decoded<typename C::type> r = std::optional<typename Inner::type>();
    if (from_parsed_value) {
        auto v = parse_json_value(json);
        if (!v) return "bad test input: " + v.error().display();
        r = C::from_value(*v);
    } else {
        r = decode_json_text<C>(json);
    }
    if (!r) return r.error().display();
    return *r ? "ok " + to_json<typename Inner::type, Inner>(**r) : "none";
}

TEST(WhenKind, AValueOfAnotherKindCountsAsAbsent) {
    using K = ValueKind;
    struct Case {
        std::string (*read)(std::string_view, bool);
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {&tolerant<StringCodec, K::String>, R"("a")", R"(ok "a")"},
        {&tolerant<StringCodec, K::String>, "5", "none"},
        {&tolerant<StringCodec, K::String>, "null", "none"},
        {&tolerant<StringCodec, K::String>, R"([1,{"x":[[]]}])", "none"},
        {&tolerant<BoolCodec, K::Boolean>, "false", "ok false"},
        {&tolerant<BoolCodec, K::Boolean>, R"("true")", "none"},
        {&tolerant<BoolCodec, K::Boolean>, "1", "none"},
        {&tolerant<ListCodec<StringCodec>, K::Array>, R"(["a"])", R"(ok ["a"])"},
        {&tolerant<ListCodec<StringCodec>, K::Array>, R"({"a":1})", "none"},
        // An object, and only an object: a record's array form is another kind.
        {&tolerant<ServerCodec, K::Object>, R"({"host":"h","port":1})",
         R"(ok {"host":"h","port":1,"security":"Tls","user":null,"accept_invalid_certs":false})"},
        {&tolerant<ServerCodec, K::Object>, R"(["h",1])", "none"},
        // A value of the kind is read as strictly as ever.
        {&tolerant<ServerCodec, K::Object>, R"({"host":5,"port":1})",
         "invalid type: integer `5`, expected a string"},
        {&tolerant<ListCodec<StringCodec>, K::Array>, R"(["a",2])",
         "invalid type: integer `2`, expected a string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.json, true), c.expected) << c.json;
        const std::string text = c.read(c.json, false);
        EXPECT_EQ(text.substr(0, std::strlen(c.expected)), c.expected) << c.json;
    }
    // What is passed over must still be JSON.
    EXPECT_EQ((tolerant<StringCodec, K::String>("[1,}", false)),
              "expected value at line 1 column 4");
    EXPECT_EQ((tolerant<StringCodec, K::String>("tru", false)),
              "EOF while parsing a value at line 1 column 3");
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
