// The key store: the only place the program keeps secrets (account passwords, OAuth token sets,
// the AI and SMS gateway keys), all in the operating system's credential store under the service
// "wrenfold-email", told apart by the user name of the entry:
//
//     account password    "<account id>"          (36 characters, lower-case hyphenated)
//     OAuth token set     "<account id>:oauth"    (OAuthTokens as JSON text)
//     AI keys             "wrenfold-ai-openai", "wrenfold-ai-anthropic"
//     SMS gateway key     "smsapi-api-key"
//
// Every function does exactly one read, write or delete on the store and caches nothing. They
// are blocking and may be called from any thread. The store itself is a SecretBackend installed
// once at start-up by the platform layer (libsecret on Linux); tests install an in-memory one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/decode_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core {

inline constexpr std::string_view kKeyStoreService = "wrenfold-email";
inline constexpr std::string_view kOpenAiKeyUser = "wrenfold-ai-openai";
inline constexpr std::string_view kAnthropicKeyUser = "wrenfold-ai-anthropic";
inline constexpr std::string_view kSmsApiKeyUser = "smsapi-api-key";
// The scope set that sign-in asks for today.
inline constexpr std::uint32_t kCurrentScopeVersion = 3;

// Texts the credential store reports; backends build their failures from these.
inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";
inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";
std::string no_access_text(std::string_view platform_description);         // "Couldn't access ..."
std::string platform_failure_text(std::string_view platform_description);  // "Platform secure ..."
std::string attribute_too_long_text(std::string_view attribute, std::size_t limit);
std::string attribute_invalid_text(std::string_view attribute, std::string_view reason);

// The operating system's credential store: one text secret per (service, user name).
class SecretBackend {
  public:
    struct Failure {
        enum class Kind {
            NoEntry,   // kNoEntryText
            NoAccess,  // no_access_text(...)
            Platform,  // platform_failure_text(...)
            NotUtf8,   // kNotUtf8Text
            // The entry's address itself is refused, before any operation.
            BadAttribute,  // attribute_too_long_text / attribute_invalid_text
        };
        Kind kind = Kind::Platform;
        std::string message;
    };

    virtual ~SecretBackend() = default;
    virtual Result<std::string, Failure> read(std::string_view service, std::string_view user) = 0;
    // Creates the entry or replaces its text.
    virtual Result<void, Failure> write(std::string_view service, std::string_view user,
                                        std::string_view secret) = 0;
    virtual Result<void, Failure> remove(std::string_view service, std::string_view user) = 0;
};

// Installs the process's credential store (replacing any earlier one); null removes it. Without
// one, every read is NotFound and every write or delete fails with a platform failure.
void install_secret_backend(std::shared_ptr<SecretBackend> backend);
std::shared_ptr<SecretBackend> installed_secret_backend();

class KeyStoreError {
  public:
    enum class Kind { Keyring, NotFound };

    static KeyStoreError keyring(std::string message) {
        return {Kind::Keyring, std::move(message)};
    }
    // Carries the user name of the entry that was not found.
    static KeyStoreError not_found(std::string user) { return {Kind::NotFound, std::move(user)}; }
    // The same text for an entry the store could not be asked for (no store in this session, a
    // locked keyring, a failing service): it may be there once the store answers.
    static KeyStoreError unreadable(std::string user) {
        KeyStoreError e{Kind::NotFound, std::move(user)};
        e.store_unavailable_ = true;
        return e;
    }

    Kind kind() const { return kind_; }
    bool is_not_found() const { return kind_ == Kind::NotFound; }
    // The store itself did not answer (see unreadable()): trying later may find the entry.
    bool store_unavailable() const { return store_unavailable_; }
    // The message (Keyring) or the user name (NotFound).
    const std::string& text() const { return text_; }
    // "keyring error: {}" or "password not found for account {}".
    std::string display() const;
    // Equal when they read the same.
    friend bool operator==(const KeyStoreError& a, const KeyStoreError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

  private:
    KeyStoreError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
    bool store_unavailable_ = false;
};

template <class T>
using KeyStoreResult = Result<T, KeyStoreError>;

// The token set of one OAuth account.
struct OAuthTokens {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;      // Unix seconds, UTC
    std::uint32_t scope_version = 0;  // 0 when the stored text has none
    friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;
};

// {"access_token":"…","refresh_token":"…","expires_at":N,"scope_version":N}, no whitespace.
std::string oauth_tokens_json(const OAuthTokens& tokens);
// Object (any order, unknown keys ignored, scope_version optional) or array of 3 or 4 values;
// the error is the JSON reader's ("missing field `refresh_token` at line 1 ...").
Result<OAuthTokens, json::DecodeError> parse_oauth_tokens_json(std::string_view text);

std::string account_password_user(const Uuid& account_id);  // the id text
std::string oauth_tokens_user(const Uuid& account_id);      // the id text + ":oauth"

KeyStoreResult<std::string> load_secret(std::string_view user);
KeyStoreResult<void> store_secret(std::string_view user, std::string_view secret);
KeyStoreResult<void> delete_secret(std::string_view user);

KeyStoreResult<std::string> load_account_secret(const Uuid& account_id);
KeyStoreResult<void> store_account_password(const Uuid& account_id, std::string_view password);
KeyStoreResult<void> delete_account_password(const Uuid& account_id);

KeyStoreResult<OAuthTokens> load_oauth_tokens(const Uuid& account_id);
KeyStoreResult<void> store_oauth_tokens(const Uuid& account_id, std::string_view access_token,
                                        std::string_view refresh_token, std::int64_t expires_at,
                                        std::uint32_t scope_version);
// store_oauth_tokens with kCurrentScopeVersion: after a completed sign-in.
KeyStoreResult<void> store_oauth_tokens_current_scope(const Uuid& account_id,
                                                      std::string_view access_token,
                                                      std::string_view refresh_token,
                                                      std::int64_t expires_at);
// Removes an account's token set (with the account): a missing entry is a Keyring error.
KeyStoreResult<void> delete_oauth_tokens(const Uuid& account_id);

KeyStoreResult<std::string> load_openai_api_key();
KeyStoreResult<void> store_openai_api_key(std::string_view key);
KeyStoreResult<std::string> load_anthropic_api_key();
KeyStoreResult<void> store_anthropic_api_key(std::string_view key);
KeyStoreResult<std::string> load_smsapi_api_key();
KeyStoreResult<void> store_smsapi_api_key(std::string_view key);
KeyStoreResult<void> delete_smsapi_api_key();

}  // namespace wf::core
