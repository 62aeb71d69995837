// Sign-in with Google or Microsoft in the system browser (authorization code with PKCE over a
// loopback redirect): start_oauth creates an account from it, re_auth_oauth replaces the tokens
// of an existing one. Both end with "oauth-complete" {"account_id","email"}. They block the
// calling task for up to five minutes while the browser step runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "app/events.h"
#include "oauth/loopback_listener.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::app {

struct SignInOptions {
    oauth::CallbackWait wait;
};

Result<void, AppError> start_oauth(std::string_view provider, EventSink& events,
                                   const SignInOptions& options = {});
Result<void, AppError> re_auth_oauth(const Uuid& account_id, EventSink& events,
                                     const SignInOptions& options = {});

// The "email" text of an ID token's payload (the signature is not checked: the token came from
// the token endpoint over TLS); none when there is none or the token does not read.
std::optional<std::string> email_from_id_token(std::string_view id_token);

}  // namespace wf::app
