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

#include "core/accounts/key_store.h"
#include "core/core_error.h"
#include "imap/types.h"
#include "model/account.h"
#include "oauth/grants.h"
#include "smtp/smtp.h"
#include "util/result.h"

namespace wf::core {

// The refresh margin: a token is used while now < expires_at - 60.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

struct TokenOptions {
    // Whole Unix seconds, UTC; the system clock when empty.
    std::function<std::int64_t()> now;
};

// Why an account's credential could not be had: its password cannot be read, or its OAuth
// tokens cannot be loaded, refreshed or stored, or (asking for a token) it has no tokens at all.
// Callers word the failure differently; each picks its text from this record.
struct CredentialError {
    enum class Stage { Password, Load, Refresh, Store, NotOAuth };
    Stage stage = Stage::Load;
    std::optional<KeyStoreError> key_store;  // Password, Load and Store
    std::optional<oauth::OAuthError> oauth;  // Refresh

    // The wrapped error's display text (empty for NotOAuth).
    std::string cause() const;
    // "Failed to get password: {}", "Failed to get OAuth tokens: {}", "Token refresh failed: {}",
    // "Failed to store refreshed tokens: {}" or "Account is not OAuth2".
    std::string message() const;
    // What the caller does: sign in again (no stored secret, a refused grant), try later.
    ErrorCategory category() const;
    // The cause itself: the key store's error (kind Keyring), the OAuth error, or for NotOAuth
    // an invalid operation carrying message().
    CoreError cause_error() const;
    // The failure as the core answers it: message(), kind Credentials, with category().
    CoreError as_error() const;
};
using AccessTokenError = CredentialError;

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

// The sync core's step: the access token of an OAuth account (NotOAuth for a password account).
Result<std::string, CredentialError> get_valid_access_token(const Account& account,
                                                            const TokenOptions& options = {});

// What an account signs in with, on both sides.
struct AccountCredentials {
    imap::Credentials imap;     // the password, or the XOAUTH2 response for the account's address
    smtp::SmtpCredential smtp;  // the password, or the bare access token
};

// The one place that chooses between password and OAuth for a stored account: the stored
// password, or a valid access token (refreshed when due).
Result<AccountCredentials, CredentialError> resolve_account_credentials(
    const Account& account, const TokenOptions& options = {});

// The IMAP half of resolve_account_credentials.
Result<imap::Credentials, CredentialError> resolve_credentials(const Account& account,
                                                               const TokenOptions& options = {});

// The current time as whole Unix seconds (UTC).
std::int64_t unix_now();

// When a token handed out at `now` for `expires_in` seconds expires. The lifetime is the
// provider's number: one too large for the clock saturates instead of wrapping into the past
// (which would refresh on every use).
std::int64_t token_expiry(std::int64_t now, std::uint64_t expires_in);

}  // namespace wf::core
