/*
 * Gathers what a sign-in needs to know about each provider, taking each endpoint and client value
 * from the environment first and from the build otherwise, while the scopes are fixed here.
 * provider_config only collects the values, without judging them; not_configured_reason then
 * checks a collected configuration and words the problem for the user.
 */
#include "oauth/providers.h"

#include <cstdlib>

#include "net/url.h"
#include "oauth/build_settings.h"
#include "util/strings.h"

namespace wf::oauth {
namespace {

// Settings of the build (src/oauth/CMakeLists.txt).
constexpr const char* kBuildGoogleAuthUrl = WF_GOOGLE_AUTH_URL;
constexpr const char* kBuildGoogleTokenUrl = WF_GOOGLE_TOKEN_URL;
constexpr const char* kBuildGoogleUserinfoUrl = WF_GOOGLE_USERINFO_URL;
constexpr const char* kBuildGoogleClientId = WF_GOOGLE_CLIENT_ID;
constexpr const char* kBuildGoogleClientSecret = WF_GOOGLE_CLIENT_SECRET;
constexpr const char* kBuildMicrosoftAuthUrl = WF_MICROSOFT_AUTH_URL;
constexpr const char* kBuildMicrosoftTokenUrl = WF_MICROSOFT_TOKEN_URL;
constexpr const char* kBuildMicrosoftUserinfoUrl = WF_MICROSOFT_USERINFO_URL;
constexpr const char* kBuildMicrosoftClientId = WF_MICROSOFT_CLIENT_ID;

// A variable that is set but empty counts as unset, so the environment can replace a built-in
// value but can't blank it.
std::string setting(const char* env_name, const char* built_in) {
    const char* v = std::getenv(env_name);
    return v && *v ? std::string(v) : std::string(built_in);
}

}  // namespace

// The environment is read again on each call, so two calls can differ if it changes in between. A
// caller that needs one consistent set of values should keep the returned copy.
OAuthProviderConfig provider_config(OAuthProvider provider) {
    if (provider == OAuthProvider::Google) {
        OAuthProviderConfig c;
        c.auth_url = setting("WRENFOLD_GOOGLE_AUTH_URL", kBuildGoogleAuthUrl);
        c.token_url = setting("WRENFOLD_GOOGLE_TOKEN_URL", kBuildGoogleTokenUrl);
        c.client_id = setting("WRENFOLD_GOOGLE_CLIENT_ID", kBuildGoogleClientId);
        c.scopes = {
            "https://mail.google.com/",
            "https://www.googleapis.com/auth/contacts.readonly",
            "https://www.googleapis.com/auth/contacts.other.readonly",
            "https://www.googleapis.com/auth/calendar",
            "email",
            "profile",
        };
        std::string secret = setting("WRENFOLD_GOOGLE_CLIENT_SECRET", kBuildGoogleClientSecret);
        // An empty secret leaves the optional unset, which is what not_configured_reason tests
        // for; storing "" would look like a configured secret.
        if (!secret.empty()) c.client_secret = std::move(secret);
        return c;
    }
    OAuthProviderConfig c;
    c.auth_url = setting("WRENFOLD_MICROSOFT_AUTH_URL", kBuildMicrosoftAuthUrl);
    c.token_url = setting("WRENFOLD_MICROSOFT_TOKEN_URL", kBuildMicrosoftTokenUrl);
    c.client_id = setting("WRENFOLD_MICROSOFT_CLIENT_ID", kBuildMicrosoftClientId);
    // With Microsoft, offline_access is what makes the token endpoint issue a refresh token;
    // without it access would end when the first access token expires.
    c.scopes = {
        "https://outlook.office365.com/IMAP.AccessAsUser.All",
        "https://outlook.office365.com/SMTP.Send",
        "Calendars.ReadWrite",
        "offline_access",
        "email",
        "profile",
    };
    return c;  // a public client: no secret
}

// Kept apart from OAuthProviderConfig, so not_configured_reason doesn't see this address;
// userinfo_email checks it just before use.
std::string userinfo_url(OAuthProvider provider) {
    return provider == OAuthProvider::Google
               ? setting("WRENFOLD_GOOGLE_USERINFO_URL", kBuildGoogleUserinfoUrl)
               : setting("WRENFOLD_MICROSOFT_USERINFO_URL", kBuildMicrosoftUserinfoUrl);
}

std::string_view provider_display_name(OAuthProvider provider) {
    return provider == OAuthProvider::Google ? "Google" : "Microsoft";
}

// Checks the client id, then the secret, then the sign-in page, and returns the first problem
// found, so a user missing both Google values is told about the id first.
std::optional<std::string> not_configured_reason(OAuthProvider provider,
                                                 const OAuthProviderConfig& config) {
    const std::string_view name = provider_display_name(provider);
    const char* variable = provider == OAuthProvider::Google ? "WRENFOLD_GOOGLE_CLIENT_ID"
                                                             : "WRENFOLD_MICROSOFT_CLIENT_ID";
    // The placeholder has to be tested as well as the empty text, since it would otherwise pass
    // for a real id.
    if (config.client_id.empty() || config.client_id == kMicrosoftClientIdPlaceholder)
        return fmt("{} sign-in is not configured in this build: no OAuth client id (set {})", name,
                   variable);
    // Only Google is held to a secret; provider_config leaves Microsoft's unset on purpose, so
    // testing both would refuse each Microsoft sign-in.
    if (provider == OAuthProvider::Google && !config.client_secret)
        return fmt(
            "{} sign-in is not configured in this build: no OAuth client secret (set "
            "WRENFOLD_GOOGLE_CLIENT_SECRET)",
            name);
    // The user types the account's password into that page.
    if (auto refused = net::refuse_credential_url(config.auth_url))
        return fmt("{} sign-in page refused: {}", name, *refused);
    return std::nullopt;
}

}  // namespace wf::oauth
