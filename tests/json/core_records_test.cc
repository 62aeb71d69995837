// The JSON forms of the IMAP capabilities, the token endpoint's answer and the avatar cache
// metadata.
#include "json/core_records.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(ImapCapabilitiesForm, FourteenKeysInOrder) {
    std::string none = serialize_imap_capabilities({});
    EXPECT_EQ(none.size(), 233u);
    EXPECT_EQ(
        none,
        R"({"idle":false,"condstore":false,"qresync":false,"move":false,"compress":false,)"
        R"("sort":false,"thread":false,"namespace":false,"id":false,"esearch":false,)"
        R"("literal_plus":false,"sasl_ir":false,"special_use":false,"gmail_extensions":false})");
    ImapCapabilities some;
    some.idle = some.namespace_ = some.gmail_extensions = true;
    std::string text = serialize_imap_capabilities(some);
    EXPECT_EQ(text.substr(0, 12), R"({"idle":true)");
    EXPECT_NE(text.find(R"("namespace":true)"), std::string::npos);
    EXPECT_NE(text.find(R"("gmail_extensions":true})"), std::string::npos);
}

std::string token(std::string_view body) {
    auto r = deserialize_token_response_json(body);
    if (!r) return r.error().display();
    return "ok " + r->access_token + "|" + r->refresh_token.value_or("-") + "|" +
           std::to_string(r->expires_in) + "|" + r->token_type + "|" + r->id_token.value_or("-");
}

TEST(TokenResponseForm, ReadsTheAnswerBytes) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"access_token":"at","expires_in":3599,"token_type":"Bearer","scope":"mail"})",
         "ok at|-|3599|Bearer|-"},
        {R"({"access_token":"at","refresh_token":"rt","expires_in":1,"token_type":"B","id_token":null})",
         "ok at|rt|1|B|-"},
        {R"(["at",null,5,"B","id"])", "ok at|-|5|B|id"},
        {R"(["at",null,5,"B"])",
         "invalid length 4, expected struct TokenResponse with 5 elements at line 1 column 17"},
        {R"({"access_token":"at","expires_in":3599})",
         "missing field `token_type` at line 1 column 39"},
        {R"({"token_type":"B"})", "missing field `access_token` at line 1 column 18"},
        {R"({"access_token":"at","expires_in":"3600","token_type":"B"})",
         "invalid type: string \"3600\", expected u64 at line 1 column 40"},
        {R"({"access_token":"at","expires_in":3600.0,"token_type":"B"})",
         "invalid type: floating point `3600.0`, expected u64 at line 1 column 40"},
        {R"({"access_token":"at","expires_in":-1,"token_type":"B"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 36"},
        {R"({"access_token":"a","access_token":"b"})",
         "duplicate field `access_token` at line 1 column 34"},
        {"{\"access_token\":\"a\xFF\",\"expires_in\":1,\"token_type\":\"B\"}",
         "invalid unicode code point at line 1 column 20"},
        // Bytes inside a skipped value are not checked.
        {"{\"x\":\"\xFF\",\"access_token\":\"a\",\"expires_in\":1,\"token_type\":\"B\"}",
         "ok a|-|1|B|-"},
        {R"({"access_token":"a","expires_in":1,"token_type":"B"} {})",
         "trailing characters at line 1 column 54"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(token(c.body), c.expected) << c.body;
}

TEST(CacheMetaForm, RoundTripAndStrictReading) {
    CacheMeta m{AvatarSource::Gravatar, "image/png", 1700000000, 604800};
    std::string text = serialize_cache_meta(m);
    EXPECT_EQ(
        text,
        R"({"source":"Gravatar","mime_type":"image/png","fetched_at":1700000000,"ttl_secs":604800})");
    auto back = deserialize_cache_meta_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    auto obj = deserialize_cache_meta_json(
        R"({"source":{"Generated":null},"mime_type":"","fetched_at":0,"ttl_secs":86400})");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->source, AvatarSource::Generated);
    EXPECT_EQ(deserialize_cache_meta_json(R"({"source":"Gravatar","mime_type":"x","fetched_at":1})")
                  .error()
                  .message,
              "missing field `ttl_secs`");
    EXPECT_EQ(deserialize_cache_meta_json(
                  R"({"source":"gravatar","mime_type":"x","fetched_at":1,"ttl_secs":2})")
                  .error()
                  .message,
              "unknown variant `gravatar`, expected one of `Contact`, `GooglePeople`, `Gravatar`, "
              "`Bimi`, `Favicon`, `Generated`");
}

}  // namespace
}  // namespace wf
