#include "app/oauth_signin.h"

#include <array>
#include <filesystem>

#include "app/commands.h"
#include "app/desktop_services.h"
#include "app/paths.h"
#include "core/core_error.h"
#include "core/credentials.h"
#include "core/key_store.h"
#include "json/value.h"
#include "net/http_client.h"
#include "oauth/grants.h"
#include "oauth/providers.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::app {
namespace {

constexpr std::string_view kStateTarget = "wrenfold_app::oauth_state";
constexpr std::string_view kCommandsTarget = "wrenfold_app::commands";

struct ServerPreset {
    ImapConfig imap;
    SmtpConfig smtp;
};

// The servers of the provider the user signed in with: its tokens are good for no others.
ServerPreset preset_for(OAuthProvider provider, const std::string& email) {
    if (provider == OAuthProvider::Google)
        return {{"imap.gmail.com", 993, Security::Tls, email, false},
                {"smtp.gmail.com", 465, Security::Tls, email, false}};
    return {{"outlook.office365.com", 993, Security::Tls, email, false},
            {"smtp.office365.com", 587, Security::StartTls, email, false}};
}

std::optional<std::string> base64_decode(std::string_view text, bool url_safe) {
    auto value = [url_safe](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == (url_safe ? '-' : '+')) return 62;
        if (c == (url_safe ? '_' : '/')) return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

std::optional<std::string> string_member(const json::Value& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The user-info endpoint: "email", then "mail", then "userPrincipalName"; the first key present
// decides.
Result<std::string, std::string> userinfo_email(OAuthProvider provider, const std::string& token) {
    const std::string url = oauth::userinfo_url(provider);
    if (auto refused = oauth::refuse_credential_url(url)) return Err{std::move(*refused)};
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    request.total_timeout = std::chrono::seconds(30);
    request.max_body_bytes = 1u << 20;
    request.max_redirects = 0;  // the token goes to the configured host only
    auto response = net::http_request(request);
    if (!response) return Err{std::move(response).error().message};
    auto body = json::parse_json_value(response->body);
    if (!body) return Err{"error decoding response body: " + body.error().display()};
    for (const char* key : {"email", "mail", "userPrincipalName"}) {
        if (!body->is_object() || !body->contains(key)) continue;
        if (auto text = string_member(*body, key)) return std::move(*text);
        break;
    }
    return Err{std::string("Could not extract email from OAuth provider")};
}

Result<std::string, std::string> signed_in_email(OAuthProvider provider,
                                                 const oauth::TokenResponse& tokens) {
    if (tokens.id_token)
        if (auto email = email_from_id_token(*tokens.id_token)) return std::move(*email);
    return userinfo_email(provider, tokens.access_token);
}

std::optional<OAuthProvider> provider_named(std::string_view text) {
    if (text == "google") return OAuthProvider::Google;
    if (text == "microsoft") return OAuthProvider::Microsoft;
    return std::nullopt;
}

// PKCE, listener, browser, redirect, code exchange.
Result<oauth::TokenResponse, std::string> browser_step(OAuthProvider provider,
                                                       const SignInOptions& options) {
    const oauth::OAuthProviderConfig config = oauth::provider_config(provider);
    if (auto why = oauth::not_configured_reason(provider, config)) return Err{std::move(*why)};
    const oauth::PkceParams pkce = oauth::generate_pkce();
    WF_TRY(oauth::LoopbackListener listener, oauth::LoopbackListener::bind());
    const std::string redirect_uri = listener.redirect_uri();
    const std::string url = oauth::build_auth_url(config, pkce, redirect_uri);
    auto browser = opener();
    if (!browser) return Err{std::string("No web browser can be opened in this session")};
    WF_TRY_VOID(browser->open_uri(url));
    WF_TRY(std::string code, std::move(listener).wait_for_callback(pkce.state, options.wait));
    auto tokens = oauth::exchange_authorization_code(config, code, pkce.verifier, redirect_uri);
    if (!tokens) return Err{tokens.error().display()};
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
void clear_avatar_cache_files() {
    std::error_code ec;
    const auto dir = data_dir_path() / "avatar_cache";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) std::filesystem::remove(entry.path(), ec);
}

}  // namespace

std::optional<std::string> email_from_id_token(std::string_view id_token) {
    auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = id_token.substr(first + 1);
    std::string payload(rest.substr(0, rest.find('.')));
    while (payload.size() % 4 != 0) payload += '=';
    auto bytes = base64_decode(payload, true);
    if (!bytes) bytes = base64_decode(payload, false);
    if (!bytes) return std::nullopt;
    auto claims = json::parse_json_value(*bytes);
    if (!claims) return std::nullopt;
    return string_member(*claims, "email");
}

Result<void, AppError> start_oauth(std::string_view provider_text, EventSink& events,
                                   const SignInOptions& options) {
    auto provider = provider_named(provider_text);
    if (!provider) return Err{AppError::message(fmt("Unknown provider: {}", provider_text))};
    auto tokens = browser_step(*provider, options);
    if (!tokens) return Err{AppError::message(std::move(tokens).error())};
    if (!tokens->refresh_token)
        return Err{AppError::message("No refresh token received. Re-authorize with consent.")};
    auto email = signed_in_email(*provider, *tokens);
    if (!email) return Err{AppError::message(std::move(email).error())};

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
    const std::int64_t expires_at = core::token_expiry(core::unix_now(), tokens->expires_in);

    auto db = storage::open_database(app_database_path());
    if (!db) return Err{AppError::message(storage::format_storage_error(db.error()))};
    if (auto inserted = storage::insert_account(*db, account); !inserted)
        return Err{AppError::message(storage::format_storage_error(inserted.error()))};
    if (auto stored = core::store_signed_in_tokens(account.id, tokens->access_token,
                                                   *tokens->refresh_token, expires_at);
        !stored) {
        // An account without its tokens could never sign in: take the row back out.
        (void)storage::delete_account_record(*db, account.id);
        return Err{AppError::message(stored.error().display())};
    }
    events.emit("oauth-complete", oauth_complete_payload(account.id, account.email));
    log::info(kStateTarget, fmt("OAuth account created: {}", account.email));
    return {};
}

Result<void, AppError> re_auth_oauth(const Uuid& account_id, EventSink& events,
                                     const SignInOptions& options) {
    Account account;
    {
        auto db = storage::open_database(app_database_path());
        if (!db) return Err{AppError(std::move(db).error())};
        auto loaded = storage::get_account(*db, account_id);
        if (!loaded) return Err{AppError(storage::StorageError::not_found())};
        account = std::move(loaded).value();
    }
    const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value);
    if (!oauth2) return Err{AppError::message("Account is not OAuth")};
    auto tokens = browser_step(oauth2->provider, options);
    if (!tokens) return Err{AppError::message(std::move(tokens).error())};
    if (!tokens->refresh_token) return Err{AppError::message("No refresh token received")};
    // Tokens of another mailbox would silently sync someone else's mail into this account.
    auto email = signed_in_email(oauth2->provider, *tokens);
    if (!email) return Err{AppError::message(std::move(email).error())};
    if (lower_ascii(*email) != lower_ascii(account.email))
        return Err{
            AppError::message(fmt("Signed in as {}, but this account is {}: sign in with "
                                  "that address",
                                  *email, account.email))};

    const std::int64_t expires_at = core::token_expiry(core::unix_now(), tokens->expires_in);
    log::info(kCommandsTarget, fmt("Storing OAuth tokens for account {}", account_id.to_string()));
    if (auto stored = core::store_signed_in_tokens(account.id, tokens->access_token,
                                                   *tokens->refresh_token, expires_at);
        !stored)
        return Err{AppError::core(core::CoreError::keyring(stored.error().display()).display())};
    clear_avatar_cache_files();
    log::info(kCommandsTarget, "Avatar cache cleared after re-auth");
    events.emit("oauth-complete", oauth_complete_payload(account.id, account.email));
    log::info(kCommandsTarget, fmt("OAuth re-authenticated: {}", account.email));
    return {};
}

void register_sign_in_commands(CommandRegistry& r) {
    r.waiting_task(
        "start_oauth",
        [](CommandContext& ctx, std::string provider) { return start_oauth(provider, ctx.events); },
        arg<std::string>("provider"));
    r.waiting_task(
        "re_auth_oauth", [](CommandContext& ctx, Uuid id) { return re_auth_oauth(id, ctx.events); },
        arg<Uuid>("accountId"));
}

}  // namespace wf::app
