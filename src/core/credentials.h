// Credentials for a stored account: its password, or an OAuth access token that is refreshed
// when 60 s or less of its life remain.
//
// Every refresh of one account runs under that account's lock, from reading the stored set to
// storing the new one, so callers that overlap (the sync manager, watchers, command tasks) cause
// one refresh and all get its token; a refresh token the provider rotated is never overwritten
// by a later refresh that started from the old one. When the new set cannot be stored, the call
// fails and the set is kept in memory: the next call stores it (and uses it) before anything
// else, so a rotated refresh token is not lost with the failed write, unless the entry no
// longer holds the set it was refreshed from (a sign-in replaced it meanwhile).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/key_store.h"
#include "imap/types.h"
#include "model/account.h"
#include "oauth/grants.h"
#include "util/result.h"

namespace wf::core {

// The refresh margin: a token is used while now < expires_at - 60.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

struct TokenOptions {
    // Whole Unix seconds, UTC; the system clock when empty.
    std::function<std::int64_t()> now;
};

// Why no access token could be had. The three callers word the failure differently.
struct AccessTokenError {
    enum class Stage { Load, Refresh, Store };
    Stage stage = Stage::Load;
    std::optional<KeyStoreError> key_store;  // Load and Store
    std::optional<oauth::OAuthError> oauth;  // Refresh

    // The wrapped error's display text.
    std::string cause() const;
    // "Failed to get OAuth tokens: {}", "Token refresh failed: {}" or
    // "Failed to store refreshed tokens: {}".
    std::string message() const;
};

// The access token of an OAuth account with the given provider, refreshed and stored first when
// it is due. The stored scope version is written back unchanged.
Result<std::string, AccessTokenError> obtain_access_token(const Account& account,
                                                          OAuthProvider provider,
                                                          const TokenOptions& options = {});

// Stores the token set of a completed sign-in (scope version kCurrentScopeVersion) under the
// account's refresh lock: a refresh in flight, or a refreshed set still waiting to be stored,
// never replaces it afterwards.
KeyStoreResult<void> store_signed_in_tokens(const Uuid& account_id, std::string_view access_token,
                                            std::string_view refresh_token,
                                            std::int64_t expires_at);

// Deletes an account's token set (with the account) under the same lock: a refresh in flight
// cannot store a set again after it. A missing entry is a Keyring error, as delete_oauth_tokens.
KeyStoreResult<void> delete_account_tokens(const Uuid& account_id);

// The sync core's step: "Account is not OAuth2" for a password account, else the token or
// AccessTokenError::message().
Result<std::string, std::string> get_valid_access_token(const Account& account,
                                                        const TokenOptions& options = {});

// Password: the stored password ("Failed to get password: {}"); OAuth2: the XOAUTH2 response
// for the account's e-mail address and a valid token (the texts of get_valid_access_token).
Result<imap::Credentials, std::string> resolve_credentials(const Account& account,
                                                           const TokenOptions& options = {});

// The command tasks' step for an OAuth account with that provider: the OAuth2 credential, or
// AccessTokenError::message().
Result<imap::Credentials, std::string> ensure_access_token(const Account& account,
                                                           OAuthProvider provider,
                                                           const TokenOptions& options = {});

// The current time as whole Unix seconds (UTC).
std::int64_t unix_now();

// When a token handed out at `now` for `expires_in` seconds expires. The lifetime is the
// provider's number: one too large for the clock saturates instead of wrapping into the past
// (which would refresh on every use).
std::int64_t token_expiry(std::int64_t now, std::uint64_t expires_in);

}  // namespace wf::core
