// The two identity providers: endpoints, client identifiers, scopes. The values come from the
// build (CMake cache variables WRENFOLD_GOOGLE_* and WRENFOLD_MICROSOFT_*) and can be replaced
// at run time by environment variables of the same names, so tests and packagers can point the
// program at other endpoints without a rebuild (an endpoint that receives a credential, and the
// sign-in page, only over https or on this computer: net::refuse_credential_url):
//
//     WRENFOLD_GOOGLE_AUTH_URL  WRENFOLD_GOOGLE_TOKEN_URL  WRENFOLD_GOOGLE_USERINFO_URL
//     WRENFOLD_GOOGLE_CLIENT_ID  WRENFOLD_GOOGLE_CLIENT_SECRET
//     WRENFOLD_MICROSOFT_AUTH_URL  WRENFOLD_MICROSOFT_TOKEN_URL  WRENFOLD_MICROSOFT_USERINFO_URL
//     WRENFOLD_MICROSOFT_CLIENT_ID
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/account.h"

namespace wf::oauth {

struct OAuthProviderConfig {
    std::string auth_url;
    std::string token_url;
    std::string client_id;
    std::vector<std::string> scopes;
    std::optional<std::string> client_secret;  // Google only
};

// The Microsoft client id that ships when the build names none.
inline constexpr std::string_view kMicrosoftClientIdPlaceholder = "MICROSOFT_CLIENT_ID_PLACEHOLDER";

OAuthProviderConfig provider_config(OAuthProvider provider);
// The user-info endpoint that names the signed-in address.
std::string userinfo_url(OAuthProvider provider);
// "Google" or "Microsoft".
std::string_view provider_display_name(OAuthProvider provider);

// Why this build cannot sign in with the provider (no client id, or Microsoft's placeholder, or
// a sign-in page over plain http to another computer), as a text for the user; none when it
// can.
std::optional<std::string> not_configured_reason(OAuthProvider provider,
                                                 const OAuthProviderConfig& config);

}  // namespace wf::oauth
