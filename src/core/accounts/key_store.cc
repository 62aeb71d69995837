/*
 * Keeps passwords, OAuth sets and API keys in one secret backend shared by the whole process. The
 * typed functions choose a user name and pass it to load_secret, store_secret or delete_secret,
 * which fetch the backend and turn its failures into KeyStoreError. An OAuth set is a single JSON
 * text in one entry, so its fields are written together. install_secret_backend has to run first;
 * without a backend each of these calls fails.
 */
#include "core/accounts/key_store.h"

#include <mutex>

#include "json/record_reader.h"
#include "util/strings.h"

namespace wf::core {
namespace {

std::mutex g_backend_mutex;  // guards g_backend
std::shared_ptr<SecretBackend> g_backend;

// These names are the stored format: renaming one makes sets already in the key store undecodable.
// A text without scope_version still decodes, with a default in its place, while lacking one of
// the other three is an error.
inline constexpr json::Field<OAuthTokens> kOAuthTokensFields[] = {
    json::required<&OAuthTokens::access_token>("access_token"),
    json::required<&OAuthTokens::refresh_token>("refresh_token"),
    json::required<&OAuthTokens::expires_at, json::I64Codec>("expires_at"),
    json::defaulted<&OAuthTokens::scope_version, json::U32Codec>("scope_version"),
};
inline constexpr json::RecordSpec<OAuthTokens> kOAuthTokensSpec{"struct OAuthTokens",
                                                                kOAuthTokensFields};
using OAuthTokensCodec = json::RecordCodec<OAuthTokens, kOAuthTokensSpec>;

// Hands back its own shared pointer, so the mutex is free during the backend call, which may be
// slow, and a backend replaced meanwhile lives until that call ends.
std::shared_ptr<SecretBackend> backend() {
    std::lock_guard lock(g_backend_mutex);
    return g_backend;
}

const char* kNoBackend = "no credential store is available in this session";

}  // namespace

std::string no_access_text(std::string_view d) {
    return fmt("Couldn't access platform secure storage: {}", d);
}
std::string platform_failure_text(std::string_view d) {
    return fmt("Platform secure storage failure: {}", d);
}
std::string attribute_too_long_text(std::string_view attribute, std::size_t limit) {
    return fmt("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}
std::string attribute_invalid_text(std::string_view attribute, std::string_view reason) {
    return fmt("Attribute {} is invalid: {}", attribute, reason);
}

// Passing null removes the backend, and later calls then fail as if none had been installed.
void install_secret_backend(std::shared_ptr<SecretBackend> b) {
    std::lock_guard lock(g_backend_mutex);
    g_backend = std::move(b);
}

std::shared_ptr<SecretBackend> installed_secret_backend() {
    return backend();
}

// Kinds other than Keyring share the second text, so it cannot tell a missing entry from a failed
// read; callers must not decide on it.
std::string KeyStoreError::display() const {
    if (kind_ == Kind::Keyring) return "keyring error: " + text_;
    return "password not found for account " + text_;
}

std::string oauth_tokens_json(const OAuthTokens& t) {
    return json::to_json<OAuthTokens, OAuthTokensCodec>(t);
}

Result<OAuthTokens, json::DecodeError> parse_oauth_tokens_json(std::string_view text) {
    return json::decode_json_text<OAuthTokensCodec>(text);
}

std::string account_password_user(const Uuid& id) {
    return id.to_string();
}
// The suffix keeps the token set apart from the password entry, which uses the bare id. One
// account can hold both, and deleting one leaves the other.
std::string oauth_tokens_user(const Uuid& id) {
    return id.to_string() + ":oauth";
}

KeyStoreResult<std::string> load_secret(std::string_view user) {
    auto b = backend();
    // Nothing was asked, so the answer is unreadable and not not_found: a caller must not conclude
    // that the secret is gone.
    if (!b) return Err{KeyStoreError::unreadable(std::string(user))};
    auto r = b->read(kKeyStoreService, user);
    if (r) return std::move(r).value();
    // The entry's address was refused before the read: the handle itself failed.
    if (r.error().kind == SecretBackend::Failure::Kind::BadAttribute)
        return Err{KeyStoreError::keyring(std::move(r).error().message)};
    // Every failed read says "not found"; only a store that answered "no entry" means it.
    if (r.error().kind != SecretBackend::Failure::Kind::NoEntry)
        return Err{KeyStoreError::unreadable(std::string(user))};
    return Err{KeyStoreError::not_found(std::string(user))};
}

KeyStoreResult<void> store_secret(std::string_view user, std::string_view secret) {
    auto b = backend();
    // The backend's own messages pass through unchanged below; this case has none, so the text is
    // made here.
    if (!b) return Err{KeyStoreError::keyring(platform_failure_text(kNoBackend))};
    auto r = b->write(kKeyStoreService, user, secret);
    if (!r) return Err{KeyStoreError::keyring(std::move(r).error().message)};
    return {};
}

// A failed removal is reported as a Keyring error whatever its kind, a missing entry included, so
// a caller that accepts an absent secret must handle that error itself.
KeyStoreResult<void> delete_secret(std::string_view user) {
    auto b = backend();
    if (!b) return Err{KeyStoreError::keyring(platform_failure_text(kNoBackend))};
    auto r = b->remove(kKeyStoreService, user);
    if (!r) return Err{KeyStoreError::keyring(std::move(r).error().message)};
    return {};
}

KeyStoreResult<std::string> load_account_secret(const Uuid& id) {
    return load_secret(account_password_user(id));
}
KeyStoreResult<void> store_account_password(const Uuid& id, std::string_view password) {
    return store_secret(account_password_user(id), password);
}
KeyStoreResult<void> delete_account_password(const Uuid& id) {
    return delete_secret(account_password_user(id));
}

// Two failures look different to the caller: an entry that cannot be read passes on load_secret's
// error, while one that was read but does not decode becomes a Keyring error with the decoder's
// text.
KeyStoreResult<OAuthTokens> load_oauth_tokens(const Uuid& id) {
    WF_TRY(std::string text, load_secret(oauth_tokens_user(id)));
    auto tokens = parse_oauth_tokens_json(text);
    if (!tokens) return Err{KeyStoreError::keyring(tokens.error().display())};
    return std::move(tokens).value();
}

// Takes no account lock. obtain_access_token calls it with the lock held; a call from outside
// could cross a running refresh and be overwritten by it.
KeyStoreResult<void> store_oauth_tokens(const Uuid& id, std::string_view access_token,
                                        std::string_view refresh_token, std::int64_t expires_at,
                                        std::uint32_t scope_version) {
    OAuthTokens t{std::string(access_token), std::string(refresh_token), expires_at, scope_version};
    return store_secret(oauth_tokens_user(id), oauth_tokens_json(t));
}

// Meant for a new sign-in. A refresh uses store_oauth_tokens with the version it loaded, because
// new tokens from an old grant do not make its scopes current.
KeyStoreResult<void> store_oauth_tokens_current_scope(const Uuid& id, std::string_view access_token,
                                                      std::string_view refresh_token,
                                                      std::int64_t expires_at) {
    return store_oauth_tokens(id, access_token, refresh_token, expires_at, kCurrentScopeVersion);
}

KeyStoreResult<void> delete_oauth_tokens(const Uuid& id) {
    return delete_secret(oauth_tokens_user(id));
}

// API keys sit under fixed user names, so there is one of each for the whole program and not one
// per account.
KeyStoreResult<std::string> load_openai_api_key() {
    return load_secret(kOpenAiKeyUser);
}
KeyStoreResult<void> store_openai_api_key(std::string_view key) {
    return store_secret(kOpenAiKeyUser, key);
}
KeyStoreResult<std::string> load_anthropic_api_key() {
    return load_secret(kAnthropicKeyUser);
}
KeyStoreResult<void> store_anthropic_api_key(std::string_view key) {
    return store_secret(kAnthropicKeyUser, key);
}
KeyStoreResult<std::string> load_smsapi_api_key() {
    return load_secret(kSmsApiKeyUser);
}
KeyStoreResult<void> store_smsapi_api_key(std::string_view key) {
    return store_secret(kSmsApiKeyUser, key);
}
KeyStoreResult<void> delete_smsapi_api_key() {
    return delete_secret(kSmsApiKeyUser);
}

}  // namespace wf::core
