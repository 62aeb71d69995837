/*
 * Runs the browser authorization and turns what comes back into stored state: a new account row
 * with its token set, or a fresh token set for an existing row. Both public functions get their
 * tokens from browser_step, then require a refresh token and a mailbox address before they write
 * either. The completion event goes out after the tokens are stored, so a failed sign-in returns
 * an error and emits nothing.
 */
#include "core/accounts/sign_in.h"

#include <filesystem>

#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/unkept_write.h"
#include "json/writer.h"
#include "oauth/grants.h"
#include "oauth/identity.h"
#include "oauth/providers.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {

constexpr std::string_view kStateTarget = "wrenfold_app::oauth_state";
constexpr std::string_view kCommandsTarget = "wrenfold_app::commands";

struct ServerPreset {
    ImapConfig imap;
    SmtpConfig smtp;
};

// The servers of the provider the user signed in with: its tokens are good for no others.
ServerPreset preset_for(OAuthProvider provider, const std::string& email) {
    // Whatever is not Google takes the Microsoft servers, and the calendar choice in start_oauth
    // splits the same way, so a further provider needs a branch in both places.
    if (provider == OAuthProvider::Google)
        return {{"imap.gmail.com", 993, Security::Tls, email, false},
                {"smtp.gmail.com", 465, Security::Tls, email, false}};
    // Port and security mode belong together: 587 starts in clear text and upgrades by STARTTLS,
    // while 993 and 465 speak TLS from the first byte.
    return {{"outlook.office365.com", 993, Security::Tls, email, false},
            {"smtp.office365.com", 587, Security::StartTls, email, false}};
}

CoreError plain(std::string text) {
    return CoreError::sign_in(std::move(text));
}

std::optional<OAuthProvider> provider_named(std::string_view text) {
    if (text == "google") return OAuthProvider::Google;
    if (text == "microsoft") return OAuthProvider::Microsoft;
    return std::nullopt;
}

// PKCE, listener, browser, redirect, code exchange.
Result<oauth::TokenResponse, CoreError> browser_step(OAuthProvider provider,
                                                     const SignInPlaces& places,
                                                     const SignInOptions& options) {
    const oauth::OAuthProviderConfig config = oauth::provider_config(provider);
    if (auto why = oauth::not_configured_reason(provider, config))
        return Err{plain(std::move(*why)).with_category(ErrorCategory::Permanent)};
    const oauth::PkceParams pkce = oauth::generate_pkce();
    // Bound before the URL is built because the redirect address comes from the listener, and
    // before the browser opens so that the redirect finds it listening.
    auto listener = oauth::LoopbackListener::bind();
    if (!listener) return Err{plain(std::move(listener).error().text)};
    // Kept for both the authorization URL and the code exchange: OAuth requires the two to carry
    // the identical redirect address.
    const std::string redirect_uri = listener->redirect_uri();
    const std::string url = oauth::build_auth_url(config, pkce, redirect_uri);
    if (!places.browser) return Err{plain("No web browser can be opened in this session")};
    if (auto opened = places.browser->open_uri(url); !opened)
        return Err{plain(std::move(opened).error().text)};
    // The wait consumes the listener, so one bind serves one sign-in. It is given the state of the
    // pkce that went into the URL, and the verifier of that same pkce must go with the code to the
    // exchange.
    auto code = std::move(*listener).wait_for_callback(pkce.state, options.wait);
    if (!code) return Err{plain(std::move(code).error().text)};
    auto tokens = oauth::exchange_authorization_code(config, *code, pkce.verifier, redirect_uri);
    if (!tokens) return Err{CoreError::from(std::move(tokens).error())};
    return std::move(tokens).value();
}

std::string oauth_complete_payload(const Uuid& id, const std::string& email) {
    json::Writer w;
    w.begin_object();
    w.key("account_id");
    w.string(id.to_string());
    w.key("email");
    w.string(email);
    w.end_object();
    return std::move(w).take();
}

// Every file of the avatar cache; the cache of this run starts again from them being gone.
void clear_avatar_cache_files(const std::filesystem::path& dir) {
    // With the error_code overload a directory that can't be opened gives an empty range, so a
    // missing cache is no error. Subdirectories stay.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) std::filesystem::remove(entry.path(), ec);
}

}  // namespace

Result<void, CoreError> start_oauth(std::string_view provider_text, const SignInPlaces& places,
                                    EventSink& events, const SignInOptions& options) {
    auto provider = provider_named(provider_text);
    if (!provider)
        return Err{plain(fmt("Unknown provider: {}", provider_text))
                       .with_category(ErrorCategory::BadInput)};
    WF_TRY(oauth::TokenResponse tokens, browser_step(*provider, places, options));
    // Access tokens run out, so without a refresh token the account would soon need the browser
    // again. This test also makes the dereference of refresh_token below valid.
    if (!tokens.refresh_token)
        return Err{plain("No refresh token received. Re-authorize with consent.")
                       .with_category(ErrorCategory::Authentication)};
    auto email = oauth::signed_in_email(*provider, tokens);
    if (!email) return Err{plain(std::move(email).error().text)};

    const ServerPreset preset = preset_for(*provider, *email);
    Account account;
    account.id = Uuid::random_v4();
    account.name = *email;
    account.email = *email;
    account.incoming = preset.imap;
    account.outgoing = preset.smtp;
    account.auth_method = AuthMethod::oauth2(*provider);
    account.calendar_config = *provider == OAuthProvider::Google
                                  ? CalendarConfig{CalendarConfig::Google{}}
                                  : CalendarConfig{CalendarConfig::Microsoft{}};
    // expires_in is a lifetime, not a date, so it is combined with the clock read after the
    // exchange, not with the time the browser opened.
    const std::int64_t expires_at = token_expiry(unix_now(), tokens.expires_in);

    auto db = storage::open_database(places.database);
    if (!db) return Err{CoreError::from(std::move(db).error()).without_prefix()};
    // The row goes in before the tokens, so a failed insert leaves no secret behind for an account
    // that doesn't exist.
    if (auto inserted = storage::insert_account(*db, account); !inserted)
        return Err{CoreError::from(std::move(inserted).error()).without_prefix()};
    if (auto stored = store_signed_in_tokens(account.id, tokens.access_token, *tokens.refresh_token,
                                             expires_at);
        !stored) {
        // An account without its tokens could never sign in: take the row back out.
        warn_if_unkept(kCommandsTarget, storage::delete_account_record(*db, account.id),
                       "Account without its tokens not taken back out; it asks to sign in again");
        return Err{CoreError::from(std::move(stored).error()).without_prefix()};
    }
    events.emit("oauth-complete", oauth_complete_payload(account.id, account.email));
    log::info(kStateTarget, fmt("OAuth account created: {}", account.email));
    return {};
}

Result<void, CoreError> re_auth_oauth(const Uuid& account_id, const SignInPlaces& places,
                                      EventSink& events, const SignInOptions& options) {
    Account account;
    {
        // This block ends the database handle before the browser step, which may wait for minutes;
        // the copy in account is what the rest works on.
        auto db = storage::open_database(places.database);
        if (!db) return Err{CoreError::from(std::move(db).error()).without_prefix()};
        auto loaded = storage::get_account(*db, account_id);
        if (!loaded)
            return Err{CoreError::from(storage::StorageError::not_found()).without_prefix()};
        account = std::move(loaded).value();
    }
    // The provider comes from the stored account, not from the caller, so signing in again can't
    // move an account to another provider.
    const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value);
    if (!oauth2) return Err{plain("Account is not OAuth").with_category(ErrorCategory::BadInput)};
    WF_TRY(oauth::TokenResponse tokens, browser_step(oauth2->provider, places, options));
    if (!tokens.refresh_token)
        return Err{plain("No refresh token received").with_category(ErrorCategory::Authentication)};
    // Tokens of another mailbox would silently sync someone else's mail into this account.
    auto email = oauth::signed_in_email(oauth2->provider, tokens);
    if (!email) return Err{plain(std::move(email).error().text)};
    if (lower_ascii(*email) != lower_ascii(account.email))
        return Err{plain(fmt("Signed in as {}, but this account is {}: sign in with that address",
                             *email, account.email))
                       .with_category(ErrorCategory::BadInput)};

    const std::int64_t expires_at = token_expiry(unix_now(), tokens.expires_in);
    log::info(kCommandsTarget, fmt("Storing OAuth tokens for account {}", account_id.to_string()));
    // No rollback as in start_oauth: the account existed before, so a refused write just returns
    // the error, here with its prefix kept.
    if (auto stored = store_signed_in_tokens(account.id, tokens.access_token, *tokens.refresh_token,
                                             expires_at);
        !stored)
        return Err{CoreError::from(std::move(stored).error())};
    clear_avatar_cache_files(places.avatar_cache);
    log::info(kCommandsTarget, "Avatar cache cleared after re-auth");
    events.emit("oauth-complete", oauth_complete_payload(account.id, account.email));
    log::info(kCommandsTarget, fmt("OAuth re-authenticated: {}", account.email));
    return {};
}

}  // namespace wf::core
