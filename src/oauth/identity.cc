/*
 * Works out which mailbox a finished sign-in belongs to. The ID token's payload is tried first
 * because it needs no network; anything wrong with it is swallowed as an empty optional, so
 * control simply falls through to a request authenticated with the access token. Only that second
 * path can produce a SignInError, and its error is the one the caller sees.
 */
#include "oauth/identity.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "json/value.h"
#include "net/http_client.h"
#include "oauth/providers.h"
#include "util/base64.h"

namespace wf::oauth {
namespace {

std::optional<std::string> string_member(const json::Value& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JWT segment in either Base64 alphabet (not both), with or without its padding.
std::optional<std::string> decode_segment(std::string_view segment) {
    const bool url_safe = segment.find_first_of("-_") != std::string_view::npos;
    const bool standard = segment.find_first_of("+/") != std::string_view::npos;
    if (url_safe && standard) return std::nullopt;
    std::string text(segment);
    // The decoder is handed one alphabet and whole groups of four, so the text is rewritten first:
    // the six characters "eyJ-_w" become "eyJ+/w==".
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text += '=';
    return base64_decode_strict(text);
}

}  // namespace

std::optional<std::string> email_from_id_token(std::string_view id_token) {
    auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = id_token.substr(first + 1);
    // For "h.p.s" the rest is "p.s" and the segment "p". Without a second dot, find gives npos and
    // substr takes all that remains.
    auto bytes = decode_segment(rest.substr(0, rest.find('.')));
    if (!bytes) return std::nullopt;
    auto claims = json::parse_json_value(*bytes);
    if (!claims) return std::nullopt;
    return string_member(*claims, "email");
}

Result<std::string, SignInError> userinfo_email(OAuthProvider provider,
                                                const std::string& access_token) {
    const std::string url = userinfo_url(provider);
    // Checked before the request is built, so a refused address is never sent the bearer token.
    if (auto refused = refuse_credential_url(url))
        return Err{SignInError{SignInError::Kind::InsecureAddress, std::move(*refused)}};
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
    request.total_timeout = std::chrono::seconds(30);
    // 1u << 20 is 1,048,576 bytes, the bound on how much answer is held in memory.
    request.max_body_bytes = 1u << 20;
    request.max_redirects = 0;  // the token goes to the configured host only
    auto response = net::http_request(request);
    if (!response)
        return Err{
            SignInError{SignInError::Kind::Unreachable, std::move(response).error().message}};
    auto body = json::parse_json_value(response->body);
    if (!body)
        return Err{SignInError{SignInError::Kind::BadAnswer,
                               "error decoding response body: " + body.error().display()}};
    for (const char* key : {"email", "mail", "userPrincipalName"}) {
        if (!body->is_object() || !body->contains(key)) continue;
        if (auto text = string_member(*body, key)) return std::move(*text);
        break;
    }
    return Err{
        SignInError{SignInError::Kind::BadAnswer, "Could not extract email from OAuth provider"}};
}

Result<std::string, SignInError> signed_in_email(OAuthProvider provider,
                                                 const TokenResponse& tokens) {
    // A missing token and one without a readable address are treated alike: both lead to the
    // user-info request.
    if (tokens.id_token)
        if (auto email = email_from_id_token(*tokens.id_token)) return std::move(*email);
    return userinfo_email(provider, tokens.access_token);
}

}  // namespace wf::oauth
