// Sign-in with Google or Microsoft in the system browser (authorization code with PKCE over a
// loopback redirect): start_oauth creates an account from it, re_auth_oauth replaces the tokens
// of an existing one. Both end with "oauth-complete" {"account_id","email"}. They block the
// calling job for up to five minutes while the browser step runs: run them on the runtime's
// LongWaits lane, whose stop token ends the wait when the program closes.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/core_error.h"
#include "core/desktop_services.h"
#include "core/events.h"
#include "oauth/loopback_listener.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core {

// Where a sign-in reads and writes, and what it shows the provider's page with.
struct SignInPlaces {
    std::filesystem::path database;      // the accounts' database file
    std::filesystem::path avatar_cache;  // emptied after a sign-in again
    std::shared_ptr<Opener> browser;     // none: "No web browser can be opened in this session"
};

struct SignInOptions {
    oauth::CallbackWait wait;
};

// Errors are the step's own texts, shown bare ("Unknown provider: x", the listener's, the token
// endpoint's, the store's, the key store's).
Result<void, CoreError> start_oauth(std::string_view provider, const SignInPlaces& places,
                                    EventSink& events, const SignInOptions& options = {});
// As start_oauth; a key store that refuses the new tokens is "keyring: …".
Result<void, CoreError> re_auth_oauth(const Uuid& account_id, const SignInPlaces& places,
                                      EventSink& events, const SignInOptions& options = {});

}  // namespace wf::core
