#include "oauth/grants.h"

#include "net/http_client.h"
#include "oauth/form.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::oauth {
namespace {

constexpr std::string_view kTarget = "wrenfold_oauth";
constexpr std::chrono::seconds kGrantTimeout{30};

struct GrantTexts {
    const char* start;    // "... at {}"
    const char* success;  // "... (expires_in: {}s, has_...: {})"
    const char* failure;  // "... failed: {} — {}"
};

Result<TokenResponse, OAuthError> run_grant(const OAuthProviderConfig& config,
                                            const FormFields& fields, const GrantTexts& texts) {
    log::info(kTarget, fmt(texts.start, config.token_url));
    if (auto refused = refuse_credential_url(config.token_url))
        return Err{OAuthError::http(*refused)};
    net::HttpRequest request;
    request.method = "POST";
    request.url = config.token_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = form_encode(fields);
    request.total_timeout = kGrantTimeout;
    request.max_body_bytes = 1u << 20;
    request.max_redirects = 0;  // the form carries secrets: it goes to the configured host only
    auto response = net::http_request(request);
    if (!response) return Err{OAuthError::http(std::move(response).error().message)};
    if (response->status != 200) {
        const auto status = static_cast<std::uint16_t>(response->status);
        log::error(kTarget, fmt(texts.failure, status, response->body));
        return Err{OAuthError::token_exchange(status, std::move(response->body))};
    }
    WF_TRY(TokenResponse parsed, parse_token_response(response->body));
    log::info(kTarget, fmt(texts.success, parsed.expires_in, parsed.refresh_token.has_value()));
    return parsed;
}

}  // namespace

std::string OAuthError::display() const {
    switch (kind_) {
        case Kind::Http:
            return "HTTP error: " + text_;
        case Kind::TokenExchange:
            return fmt("token exchange failed: {} — {}", status_, text_);
        case Kind::InvalidState:
            return "invalid state";
        case Kind::MissingRefreshToken:
            return "missing refresh token";
    }
    return {};
}

Result<TokenResponse, OAuthError> parse_token_response(std::string_view body) {
    auto r = deserialize_token_response_json(body);
    if (!r) return Err{OAuthError::http("error decoding response body: " + r.error().display())};
    return std::move(r).value();
}

std::string build_auth_url(const OAuthProviderConfig& config, const PkceParams& pkce,
                           std::string_view redirect_uri) {
    std::string scopes;
    for (const auto& s : config.scopes) {
        if (!scopes.empty()) scopes += ' ';
        scopes += s;
    }
    FormFields q = {
        {"client_id", config.client_id},
        {"redirect_uri", std::string(redirect_uri)},
        {"response_type", "code"},
        {"scope", scopes},
        {"state", pkce.state},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", "S256"},
    };
    if (config.auth_url.find("google") != std::string::npos) {
        q.emplace_back("access_type", "offline");
        q.emplace_back("prompt", "consent");
    }
    if (config.auth_url.find("microsoftonline") != std::string::npos)
        q.emplace_back("prompt", "consent");
    std::string url = config.auth_url;
    const auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    if (hash != std::string::npos) url.resize(hash);
    if (url.find('?') == std::string::npos)
        url += '?';
    else if (url.back() != '?' && url.back() != '&')
        url += '&';
    return url + form_encode(q) + fragment;
}

Result<TokenResponse, OAuthError> exchange_authorization_code(const OAuthProviderConfig& config,
                                                              std::string_view code,
                                                              std::string_view verifier,
                                                              std::string_view redirect_uri) {
    FormFields fields = {
        {"grant_type", "authorization_code"},        {"code", std::string(code)},
        {"redirect_uri", std::string(redirect_uri)}, {"client_id", config.client_id},
        {"code_verifier", std::string(verifier)},
    };
    if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
    static constexpr GrantTexts texts{
        "OAuth exchanging authorization code at {}",
        "OAuth token exchange succeeded (expires_in: {}s, has_refresh: {})",
        "OAuth token exchange failed: {} — {}"};
    return run_grant(config, fields, texts);
}

Result<TokenResponse, OAuthError> refresh_access_token(const OAuthProviderConfig& config,
                                                       std::string_view refresh_token) {
    FormFields fields = {
        {"grant_type", "refresh_token"},
        {"refresh_token", std::string(refresh_token)},
        {"client_id", config.client_id},
    };
    if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
    static constexpr GrantTexts texts{
        "OAuth refreshing access token at {}",
        "OAuth token refresh succeeded (expires_in: {}s, has_new_refresh: {})",
        "OAuth token refresh failed: {} — {}"};
    return run_grant(config, fields, texts);
}

}  // namespace wf::oauth
