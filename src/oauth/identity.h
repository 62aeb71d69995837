// Who signed in: the e-mail address of the mailbox a completed sign-in's tokens belong to, read
// from the ID token when the provider sent one, else asked of the provider's user-info endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/account.h"
#include "oauth/grants.h"
#include "oauth/sign_in_error.h"
#include "util/result.h"

namespace wf::oauth {

// The "email" text of an ID token's payload (the signature is not checked: the token came from
// the token endpoint over TLS); none when there is none or the token does not read. The payload
// may use the URL-safe or the standard Base64 alphabet, padded or not.
std::optional<std::string> email_from_id_token(std::string_view id_token);

// The user-info endpoint's "email", then "mail", then "userPrincipalName" (the first key present
// decides). Blocking, 30 s at most; the token goes to the configured host only. Errors:
// InsecureAddress (the refusal), Unreachable (the HTTP client's text), BadAnswer ("error
// decoding response body: …", "Could not extract email from OAuth provider").
Result<std::string, SignInError> userinfo_email(OAuthProvider provider,
                                                const std::string& access_token);

// The ID token's address, else the user-info endpoint's.
Result<std::string, SignInError> signed_in_email(OAuthProvider provider,
                                                 const TokenResponse& tokens);

}  // namespace wf::oauth
