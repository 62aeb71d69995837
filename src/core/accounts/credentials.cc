/*
 * Hands out what an account signs in with and keeps its stored OAuth set fresh. Requests pass from
 * resolve_account_credentials through get_valid_access_token to obtain_access_token, which loads,
 * refreshes and stores; a password account leaves that path at the first step. Refresh, sign-in
 * and deletion meet in the entry lock_for returns: its mutex spans key store and network work, and
 * its unsaved slot carries a set from a failed store to the next call. Failures travel as
 * CredentialError, which turns itself into text, a category or a CoreError.
 */
#include "core/accounts/credentials.h"

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "oauth/providers.h"
#include "util/strings.h"

namespace wf::core {
namespace {

// A refreshed set that the store refused, with the set it was refreshed from: it is stored later
// only while the entry still holds that set (a sign-in in between replaced both).
struct UnsavedTokens {
    OAuthTokens refreshed_from;
    OAuthTokens fresh;
};

// One per account that ever refreshed or signed in in this process.
struct AccountTokenLock {
    std::mutex mutex;                      // held for one whole load-refresh-store sequence
    std::optional<UnsavedTokens> unsaved;  // guarded by mutex
};

std::mutex g_locks_mutex;  // guards g_locks
std::map<Uuid, std::shared_ptr<AccountTokenLock>> g_locks;

// The map's mutex is released on return, before the caller locks the entry, so a slow refresh of
// one account does not hold up another. Entries are not erased: a second mutex for the same id
// would let two refreshes overlap.
std::shared_ptr<AccountTokenLock> lock_for(const Uuid& id) {
    std::lock_guard lock(g_locks_mutex);
    auto& slot = g_locks[id];
    if (!slot) slot = std::make_shared<AccountTokenLock>();
    return slot;
}

// Calling an empty std::function would throw, hence the test.
std::int64_t now_of(const TokenOptions& o) {
    return o.now ? o.now() : unix_now();
}

AccessTokenError key_store_error(AccessTokenError::Stage stage, KeyStoreError e) {
    AccessTokenError out;
    out.stage = stage;
    out.key_store = std::move(e);
    return out;
}

KeyStoreResult<void> store(const Uuid& id, const OAuthTokens& t) {
    return store_oauth_tokens(id, t.access_token, t.refresh_token, t.expires_at, t.scope_version);
}

}  // namespace

// With now 1000 and a lifetime of 3600 the result is 4600; a lifetime of 2^64 - 1 gives the
// largest int64.
std::int64_t token_expiry(std::int64_t now, std::uint64_t expires_in) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The test on now comes first because kMax - now would itself overflow for a negative now.
    if (now >= 0 && expires_in > static_cast<std::uint64_t>(kMax - now)) return kMax;
    // Only a negative now gets here with a lifetime this large. Past this line the cast keeps its
    // value, and adding it to a negative now cannot overflow.
    if (expires_in > static_cast<std::uint64_t>(kMax)) return kMax;
    return now + static_cast<std::int64_t>(expires_in);
}

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string CredentialError::cause() const {
    if (key_store) return key_store->display();
    if (oauth) return oauth->display();
    return {};
}

std::string CredentialError::message() const {
    switch (stage) {
        case Stage::Password:
            return "Failed to get password: " + cause();
        case Stage::Load:
            return "Failed to get OAuth tokens: " + cause();
        case Stage::Refresh:
            return "Token refresh failed: " + cause();
        case Stage::Store:
            return "Failed to store refreshed tokens: " + cause();
        case Stage::NotOAuth:
            return "Account is not OAuth2";
    }
    return cause();
}

// A NotOAuth record holds neither error and so ends as BadInput.
ErrorCategory CredentialError::category() const {
    if (key_store) return category_of(*key_store);
    if (oauth) return category_of(*oauth);
    return ErrorCategory::BadInput;
}

CoreError CredentialError::as_error() const {
    return CoreError::credentials(message()).with_category(category());
}

CoreError CredentialError::cause_error() const {
    if (key_store) return CoreError::from(*key_store);
    if (oauth) return CoreError::from(*oauth);
    return CoreError::invalid_operation(message());
}

// Holds the account's mutex from the load to the store, network call included, so a caller that
// waited loads the set just stored and usually returns at the expiry test. With now 1000, a token
// expiring at 1061 is returned as it is; one expiring at 1060 is refreshed.
Result<std::string, AccessTokenError> obtain_access_token(const Account& account,
                                                          OAuthProvider provider,
                                                          const TokenOptions& options) {
    auto entry = lock_for(account.id);
    std::lock_guard lock(entry->mutex);

    auto stored = load_oauth_tokens(account.id);
    if (!stored)
        return Err{key_store_error(AccessTokenError::Stage::Load, std::move(stored).error())};
    OAuthTokens tokens = std::move(stored).value();
    if (entry->unsaved) {
        // Say set A was refreshed to B and storing B failed. If the entry still holds A, B is
        // stored now and used; if it holds another set C, B is dropped and C is used. A store that
        // fails again returns with B still pending.
        if (tokens == entry->unsaved->refreshed_from) {
            if (auto saved = store(account.id, entry->unsaved->fresh); !saved)
                return Err{
                    key_store_error(AccessTokenError::Stage::Store, std::move(saved).error())};
            tokens = std::move(entry->unsaved->fresh);
        }
        entry->unsaved.reset();
    }
    // Written so a damaged stored expiry cannot overflow the comparison.
    if (const std::int64_t now = now_of(options);
        tokens.expires_at > now && tokens.expires_at - now > kRefreshMarginSeconds)
        return tokens.access_token;

    auto answer =
        oauth::refresh_access_token(oauth::provider_config(provider), tokens.refresh_token);
    if (!answer) {
        AccessTokenError e;
        e.stage = AccessTokenError::Stage::Refresh;
        e.oauth = std::move(answer).error();
        return Err{std::move(e)};
    }
    OAuthTokens fresh;
    fresh.access_token = answer->access_token;
    // A provider may leave the refresh token out of its answer, which means the old one stays in
    // use; storing an empty one would make the next refresh impossible.
    fresh.refresh_token = answer->refresh_token ? *answer->refresh_token : tokens.refresh_token;
    // The clock is read again because the network call took time since the expiry test.
    fresh.expires_at = token_expiry(now_of(options), answer->expires_in);
    fresh.scope_version = tokens.scope_version;
    // The caller gets the error even though the new token is at hand. Both sets are kept, as the
    // old one is what the next call compares with the entry.
    if (auto saved = store(account.id, fresh); !saved) {
        entry->unsaved = UnsavedTokens{std::move(tokens), std::move(fresh)};
        return Err{key_store_error(AccessTokenError::Stage::Store, std::move(saved).error())};
    }
    return fresh.access_token;
}

KeyStoreResult<void> store_signed_in_tokens(const Uuid& account_id, std::string_view access_token,
                                            std::string_view refresh_token,
                                            std::int64_t expires_at) {
    auto entry = lock_for(account_id);
    std::lock_guard lock(entry->mutex);
    // Returns early on failure, leaving the pending set in place, because the entry may still hold
    // the set it was refreshed from.
    WF_TRY_VOID(
        store_oauth_tokens_current_scope(account_id, access_token, refresh_token, expires_at));
    entry->unsaved.reset();  // the sign-in's set supersedes a refreshed one not yet stored
    return {};
}

KeyStoreResult<void> delete_account_tokens(const Uuid& account_id) {
    auto entry = lock_for(account_id);
    std::lock_guard lock(entry->mutex);
    // Cleared under the mutex before the entry is removed, so the slot keeps no tokens for a
    // deleted account.
    entry->unsaved.reset();
    return delete_oauth_tokens(account_id);
}

Result<std::string, CredentialError> get_valid_access_token(const Account& account,
                                                            const TokenOptions& options) {
    const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value);
    // Answered before any lock, key store or network is touched.
    if (!oauth2) return Err{CredentialError{CredentialError::Stage::NotOAuth, {}, {}}};
    return obtain_access_token(account, oauth2->provider, options);
}

Result<AccountCredentials, CredentialError> resolve_account_credentials(
    const Account& account, const TokenOptions& options) {
    if (account.auth_method.is_password()) {
        auto password = load_account_secret(account.id);
        if (!password)
            return Err{
                key_store_error(CredentialError::Stage::Password, std::move(password).error())};
        // Braces evaluate left to right, so the IMAP half reads the password before the SMTP half
        // moves it out. Swapping the two would hand IMAP a moved-from string; the same holds for
        // the token below.
        return AccountCredentials{imap::Credentials::password(*password),
                                  smtp::SmtpCredential::password(std::move(password).value())};
    }
    WF_TRY(std::string token, get_valid_access_token(account, options));
    return AccountCredentials{
        imap::Credentials::oauth2(imap::build_xoauth2_string(account.email, token)),
        smtp::SmtpCredential::oauth2(std::move(token))};
}

Result<imap::Credentials, CredentialError> resolve_credentials(const Account& account,
                                                               const TokenOptions& options) {
    WF_TRY(AccountCredentials both, resolve_account_credentials(account, options));
    return std::move(both.imap);
}

}  // namespace wf::core
