// The key store over an in-memory credential store: entry names, texts, token-set JSON.
#include "core/accounts/key_store.h"

#include <gtest/gtest.h>

#include "memory_secrets.h"

namespace wf::core {
namespace {

using testing::ScopedMemorySecrets;
using Failure = SecretBackend::Failure;

// Checks the key store over a credential store held in memory: the entry name each secret is saved
// under, how backend failures become key store errors, and how a token set is written as JSON and
// read back. ScopedMemorySecrets supplies the backend and also lets a test look at or plant raw
// entries behind the key store's functions. The installed backend is shared by all calls, so tests
// that install their own end by installing null or start from it. This helper unwraps the parse
// result unchecked, so its text must be a valid UUID.
Uuid id_of(std::string_view text) {
    return Uuid::parse(text).value();
}

TEST(KeyStore, ErrorTexts) {
    // The not-found text says "account" whatever the entry is, so a service key's entry name
    // appears in that place too.
    EXPECT_EQ(KeyStoreError::keyring("boom").display(), "keyring error: boom");
    EXPECT_EQ(KeyStoreError::not_found("smsapi-api-key").display(),
              "password not found for account smsapi-api-key");
}

TEST(KeyStore, UserNamesAreLowerCaseIdText) {
    // Braces and capitals in the input do not reach the entry name, so one account leads to one
    // entry however its id was spelled.
    Uuid id = id_of("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_EQ(account_password_user(id), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(oauth_tokens_user(id), "6f9619ff-8b86-d011-b42d-00c04fc964ff:oauth");
}

TEST(KeyStore, PasswordsAreStoredReplacedAndDeleted) {
    ScopedMemorySecrets store;
    Uuid id = id_of("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_TRUE(store_account_password(id, "first"));
    // Storing again under the same id replaces the secret. Quotes and non-ASCII letters are kept
    // as they are, without escaping.
    ASSERT_TRUE(store_account_password(id, "second \"pw\" ü"));
    EXPECT_EQ(store->get("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "second \"pw\" ü");
    EXPECT_EQ(load_account_secret(id).value(), "second \"pw\" ü");
    ASSERT_TRUE(delete_account_password(id));
    auto missing = load_account_secret(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "password not found for account 6f9619ff-8b86-d011-b42d-00c04fc964ff");
}

TEST(KeyStore, SmsKeyMissingAndDeletedTwice) {
    ScopedMemorySecrets store;
    EXPECT_EQ(load_smsapi_api_key().error().display(),
              "password not found for account smsapi-api-key");
    ASSERT_TRUE(store_smsapi_api_key("k"));
    EXPECT_EQ(load_smsapi_api_key().value(), "k");
    ASSERT_TRUE(delete_smsapi_api_key());
    // Deleting a missing entry is a keyring error, while loading a missing entry is a not-found
    // error; callers that delete twice must expect the first kind.
    auto again = delete_smsapi_api_key();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "keyring error: No matching entry found in secure storage");
}

TEST(KeyStore, AiKeysUseTheirOwnEntries) {
    ScopedMemorySecrets store;
    ASSERT_TRUE(store_openai_api_key("sk-o"));
    ASSERT_TRUE(store_anthropic_api_key("sk-a"));
    EXPECT_EQ(store->get("wrenfold-ai-openai"), "sk-o");
    EXPECT_EQ(store->get("wrenfold-ai-anthropic"), "sk-a");
    EXPECT_EQ(load_openai_api_key().value(), "sk-o");
    // Deletes through the general function with the entry-name constant, which shows that the
    // constant and the Anthropic helpers mean the same entry.
    ASSERT_TRUE(delete_secret(kAnthropicKeyUser));
    EXPECT_TRUE(load_anthropic_api_key().error().is_not_found());
}

TEST(KeyStore, WriteAndDeleteFailuresAreKeyringErrors) {
    ScopedMemorySecrets store;
    store->fail_writes(Failure{Failure::Kind::NoAccess, no_access_text("locked")});
    auto w = store_secret("x", "y");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(),
              "keyring error: Couldn't access platform secure storage: locked");
    // The earlier write failed, so "x" was never stored; the expected text shows that the injected
    // failure is reported, not a missing entry.
    store->fail_deletes(Failure{Failure::Kind::Platform, platform_failure_text("bus gone")});
    EXPECT_EQ(delete_secret("x").error().display(),
              "keyring error: Platform secure storage failure: bus gone");
}

// A read fails as NotFound whatever the cause, unless the entry's name itself was refused.
class RefusingBackend final : public SecretBackend {
  public:
    // Keeps the failure and returns a copy from each call, so one object can fail any number of
    // times.
    explicit RefusingBackend(Failure f) : f_(std::move(f)) {}
    Result<std::string, Failure> read(std::string_view, std::string_view) override {
        return Err{f_};
    }
    Result<void, Failure> write(std::string_view, std::string_view, std::string_view) override {
        return Err{f_};
    }
    Result<void, Failure> remove(std::string_view, std::string_view) override { return Err{f_}; }

  private:
    Failure f_;
};

TEST(KeyStore, ReadFailuresMapToNotFoundExceptRefusedNames) {
    struct Case {
        Failure failure;
        std::string expected;
    };
    // The first three kinds lose their own message and read as a missing password. BadAttribute
    // keeps its message as a keyring error, because the entry name was refused and nothing was
    // looked up.
    const Case cases[] = {
        {{Failure::Kind::NoAccess, no_access_text("locked")}, "password not found for account u"},
        {{Failure::Kind::NotUtf8, std::string(kNotUtf8Text)}, "password not found for account u"},
        {{Failure::Kind::Platform, platform_failure_text("x")}, "password not found for account u"},
        {{Failure::Kind::BadAttribute, attribute_invalid_text("user", "empty")},
         "keyring error: Attribute user is invalid: empty"},
        {{Failure::Kind::BadAttribute, attribute_too_long_text("user", 512)},
         "keyring error: Attribute 'user' is longer than platform limit of 512 chars"},
    };
    for (const auto& c : cases) {
        install_secret_backend(std::make_shared<RefusingBackend>(c.failure));
        EXPECT_EQ(load_secret("u").error().display(), c.expected);
    }
    // Removes the last refusing backend so that it cannot leak into later tests; the checks above
    // do not stop the test, so this line is reached even when one fails.
    install_secret_backend(nullptr);
}

TEST(KeyStore, WithoutABackendReadsAreMissingAndWritesFail) {
    install_secret_backend(nullptr);
    // With no backend a load looks just like a missing entry, so only a write reveals that no
    // storage is available.
    EXPECT_TRUE(load_secret("u").error().is_not_found());
    auto w = store_secret("u", "s");
    ASSERT_FALSE(w);
    EXPECT_TRUE(
        w.error().display().starts_with("keyring error: Platform secure storage failure: "));
}

TEST(KeyStore, TokenSetsKeepTheirScopeVersion) {
    ScopedMemorySecrets store;
    Uuid id = Uuid::random_v4();
    // The current-scope function supplies the version itself, which is 3 here; store_oauth_tokens
    // below takes it from the caller.
    ASSERT_TRUE(store_oauth_tokens_current_scope(id, "at", "rt", 1700000000));
    EXPECT_EQ(load_oauth_tokens(id).value(), (OAuthTokens{"at", "rt", 1700000000, 3}));
    EXPECT_EQ(
        store->get(id.to_string() + ":oauth"),
        R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,"scope_version":3})");
    // Replaces the first set. A negative expiry and an older scope version are stored and read
    // back unchanged.
    ASSERT_TRUE(store_oauth_tokens(id, "at2", "rt2", -5, 2));
    EXPECT_EQ(load_oauth_tokens(id).value(), (OAuthTokens{"at2", "rt2", -5, 2}));
    ASSERT_TRUE(delete_oauth_tokens(id));
    EXPECT_EQ(load_oauth_tokens(id).error().display(),
              "password not found for account " + id.to_string() + ":oauth");
}

TEST(KeyStore, TokenJsonEscapesControlCharacters) {
    OAuthTokens t{"a\"b\\c", "\b\t\n\f\r\x01\x1f/é", 1, 0};
    EXPECT_EQ(oauth_tokens_json(t),
              "{\"access_token\":\"a\\\"b\\\\c\",\"refresh_token\":\"\\b\\t\\n\\f\\r\\u0001\\u001f/"
              "é\",\"expires_at\":1,\"scope_version\":0}");
    EXPECT_EQ(parse_oauth_tokens_json(oauth_tokens_json(t)).value(), t);
}

TEST(KeyStore, TokenJsonReadingForms) {
    struct Case {
        const char* text;
        OAuthTokens expected;
    };
    // Accepted forms: keys in any order, unknown keys skipped with their nested values, an array
    // with values by position, and blanks around the document. A missing scope version reads as 0.
    // The largest values allowed are 4294967295 for the version and INT64_MAX for the expiry.
    const Case good[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_at":5})", {"a", "r", 5, 0}},
        {R"({"scope_version":7,"expires_at":-1,"x":[1,{}],"refresh_token":"r","access_token":"a"})",
         {"a", "r", -1, 7}},
        {R"(["a","r",9])", {"a", "r", 9, 0}},
        {R"( ["a","r",9,4294967295] )", {"a", "r", 9, 4294967295u}},
        {"{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_at\":9223372036854775807}\n",
         {"a", "r", INT64_MAX, 0}},
    };
    for (const auto& c : good) {
        auto r = parse_oauth_tokens_json(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().display();
        EXPECT_EQ(r.value(), c.expected) << c.text;
    }
    // Rejected forms: a missing or repeated field, text after the document, an expiry or version
    // one past its maximum, a fraction, an array with fewer than three or more than four values,
    // and input that is not JSON or is empty.
    const char* bad[] = {
        R"({"access_token":"a","expires_at":5})",
        R"({"access_token":"a","refresh_token":"r","refresh_token":"s","expires_at":5})",
        R"({"access_token":"a","refresh_token":"r","expires_at":5} x)",
        R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})",
        R"({"access_token":"a","refresh_token":"r","expires_at":1,"scope_version":4294967296})",
        R"({"access_token":"a","refresh_token":"r","expires_at":1.5})",
        R"(["a","r"])",
        R"(["a","r",1,2,3])",
        "not json",
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_oauth_tokens_json(text)) << text;
}

TEST(KeyStore, CorruptTokenEntryIsAKeyringErrorWithTheReadersMessage) {
    ScopedMemorySecrets store;
    Uuid id = Uuid::random_v4();
    // Plants the text directly in the store, because the token writer would not produce an
    // incomplete set.
    store->put(oauth_tokens_user(id), R"({"access_token":"a","expires_at":5})");
    auto r = load_oauth_tokens(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), KeyStoreError::Kind::Keyring);
    // Column 35 is the closing brace, the point where the reader knows that the field is absent.
    // In the next case column 55 is the closing quote of the second refresh_token key.
    EXPECT_EQ(r.error().display(),
              "keyring error: missing field `refresh_token` at line 1 column 35");
    store->put(oauth_tokens_user(id),
               R"({"access_token":"a","refresh_token":"r","refresh_token":"s","expires_at":5})");
    EXPECT_EQ(load_oauth_tokens(id).error().display(),
              "keyring error: duplicate field `refresh_token` at line 1 column 55");
    // The entry is left as it was.
    EXPECT_TRUE(store->get(oauth_tokens_user(id)).has_value());
}

}  // namespace
}  // namespace wf::core
