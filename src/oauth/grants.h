// The authorization URL and the two token grants (authorization code with PKCE, refresh token).
// The grants are blocking HTTP requests of at most 30 s each, logged under wrenfold_oauth; only
// status 200 counts as success. Nothing here retries or stores anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/core_records.h"
#include "net/url.h"
#include "oauth/pkce.h"
#include "oauth/providers.h"
#include "util/result.h"

namespace wf::oauth {

// A token endpoint's answer (one reader for it, shared with the other stored JSON forms). Keys
// not named there are ignored.
using TokenResponse = ::wf::TokenResponse;

class OAuthError {
  public:
    enum class Kind { Http, TokenExchange, InvalidState, MissingRefreshToken };

    static OAuthError http(std::string text) { return {Kind::Http, std::move(text), 0}; }
    static OAuthError token_exchange(std::uint16_t status, std::string body) {
        return {Kind::TokenExchange, std::move(body), status};
    }
    static OAuthError invalid_state() { return {Kind::InvalidState, {}, 0}; }
    static OAuthError missing_refresh_token() { return {Kind::MissingRefreshToken, {}, 0}; }

    Kind kind() const { return kind_; }
    std::uint16_t status() const { return status_; }
    // The HTTP client's text (Http) or the answer's body (TokenExchange).
    const std::string& text() const { return text_; }
    // "HTTP error: {}", "token exchange failed: {} — {}", "invalid state", "missing refresh token".
    std::string display() const;

  private:
    OAuthError(Kind k, std::string t, std::uint16_t s)
        : kind_(k), text_(std::move(t)), status_(s) {}
    Kind kind_;
    std::string text_;
    std::uint16_t status_;
};

// Reads a 200 answer's body; the error is an Http error, "error decoding response body: " and
// the JSON reader's display text.
Result<TokenResponse, OAuthError> parse_token_response(std::string_view body);

// auth_url + client_id, redirect_uri, response_type=code, scope, state, code_challenge,
// code_challenge_method=S256, then access_type=offline and prompt=consent for Google, or
// prompt=consent for Microsoft.
std::string build_auth_url(const OAuthProviderConfig& config, const PkceParams& pkce,
                           std::string_view redirect_uri);

// Why a credential (a client secret, a refresh or access token) may not go to this URL: it is
// not http(s), or it is plain http to another host than this machine. None when it may.
using net::refuse_credential_url;

Result<TokenResponse, OAuthError> exchange_authorization_code(const OAuthProviderConfig& config,
                                                              std::string_view code,
                                                              std::string_view verifier,
                                                              std::string_view redirect_uri);

Result<TokenResponse, OAuthError> refresh_access_token(const OAuthProviderConfig& config,
                                                       std::string_view refresh_token);

}  // namespace wf::oauth
