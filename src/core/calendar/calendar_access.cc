/*
 * Turns an account's stored calendar configuration into a client that can talk to its service.
 * calendar_client_for_account looks at the kind of configuration, fetches the matching secret, a
 * password for CalDAV or an access token for Google, and builds the client with it. The database
 * helpers open a connection of their own on each call, so no connection is shared or kept.
 * Failures of the store, the credentials and the calendar service are turned into CoreError here,
 * with categories callers can act on.
 */
#include "core/calendar/calendar_access.h"

#include "calendar/caldav_client.h"
#include "core/accounts/key_store.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "wire/decode/service_answers.h"

namespace wf::core::calendar {
namespace {

constexpr std::string_view kCalendarAccessTarget = "wrenfold_core::calendar_sync";

// Has two levels of absence: an error means the store could not be read, an empty optional that it
// holds no configuration text. The text is returned unparsed, because the two callers treat bad
// text differently.
Result<std::optional<std::string>, storage::StorageError> config_column(
    const std::filesystem::path& database, const Uuid& account_id) {
    WF_TRY(auto db, storage::open_database(database));
    return storage::get_account_calendar_config_text(db, account_id);
}

// The name the server accepted last: a store that cannot say starts from the address again.
std::string stored_caldav_username(const std::filesystem::path& database, const Uuid& account_id) {
    auto db = storage::open_database(database);
    if (!db) return {};
    auto name = storage::get_caldav_accepted_username(*db, account_id);
    // A failed read and a name never stored both become the empty string.
    if (!name || !*name) return {};
    return std::move(**name);
}

// Runs as a callback from the CalDAV client, where a store failure must not spoil a request the
// server has accepted. It is therefore only logged, and the next client starts from whatever name
// was stored before.
void keep_caldav_username(const std::filesystem::path& database, const Uuid& account_id,
                          const std::string& name) {
    auto db = storage::open_database(database);
    if (!db) {
        log::warn(kCalendarAccessTarget, "The CalDAV user name the server accepted is not kept: " +
                                             store_failure(std::move(db).error()).display());
        return;
    }
    if (auto kept = storage::set_caldav_accepted_username(*db, account_id, name); !kept)
        log::warn(kCalendarAccessTarget, "The CalDAV user name the server accepted is not kept: " +
                                             store_failure(std::move(kept).error()).display());
}

}  // namespace

CoreError store_failure(storage::StorageError error) {
    return CoreError::from(std::move(error)).without_prefix();
}

// The kind of error sets a first category and the status then overrides it, so the order matters.
// An Http error with status 404 starts as Transient and ends as NotFound; with a status none of
// the checks match, it stays Transient. Any other kind without a matching status is Permanent.
CoreError calendar_failure(const wf::calendar::CalendarError& error) {
    ErrorCategory category = ErrorCategory::Permanent;
    if (std::holds_alternative<wf::calendar::CalendarError::Http>(error.value))
        category = ErrorCategory::Transient;
    const int s = error.status();
    if (s == 401 || s == 403) category = ErrorCategory::Authentication;
    if (s == 404 || s == 410) category = ErrorCategory::NotFound;
    if (s == 429 || s >= 500) category = ErrorCategory::Transient;
    return CoreError::calendar(error.display()).with_category(category);
}

// The caller cannot tell a missing configuration from an unreadable one; calendar_config_lookup is
// the one that gives the reason.
std::optional<CalendarConfig> load_calendar_config(const std::filesystem::path& database,
                                                   const Uuid& account_id) {
    auto column = config_column(database, account_id);
    if (!column || !*column) return std::nullopt;
    auto config = wire::deserialize_calendar_config_json(**column);
    if (!config) return std::nullopt;
    return std::move(config).value();
}

Result<std::string, CoreError> get_calendar_oauth_tokens(const Account& account,
                                                         const TokenOptions& options) {
    // Whatever kept the token, another sign-in is what the user is asked for.
    const auto refused = [](std::string text) {
        return CoreError::credentials(std::move(text)).with_category(ErrorCategory::Authentication);
    };
    // Tested first, so no token is looked up for an account that signs in with a password.
    if (account.auth_method.is_password())
        return Err{refused("Calendar sync requires OAuth authentication")};
    auto token = get_valid_access_token(account, options);
    // Only the message of the failure is kept; its own category gives way to Authentication.
    if (!token) return Err{refused(token.error().message())};
    return std::move(token).value();
}

Result<CalendarConfig, CoreError> calendar_config_lookup(const std::filesystem::path& database,
                                                         const Uuid& account_id) {
    auto column = config_column(database, account_id);
    if (!column) return Err{store_failure(std::move(column).error())};
    // The optional is passed whole, so this one call covers both a missing and a malformed
    // configuration.
    auto config = wire::calendar_config_from_column(*column);
    if (!config) return Err{CoreError::bad_request(std::move(config).error().text)};
    return std::move(config).value();
}

// The lambda must name its reference return type: a deduced type would be a copy, and the function
// would return a reference to a dead temporary. The result is valid as long as the account is.
const std::string& mail_login(const Account& account) {
    return std::visit([](const auto& incoming) -> const std::string& { return incoming.username; },
                      account.incoming);
}

Result<std::unique_ptr<wf::calendar::CalendarProvider>, CoreError> calendar_client_for_account(
    const CalendarConfig& config, const Account& account, const CalendarServiceOptions& options) {
    if (auto* dav = std::get_if<CalendarConfig::CalDav>(&config.value)) {
        auto password = load_account_secret(account.id);
        if (!password)
            return Err{
                // Keeps the category of the credential failure instead of the one a credentials
                // error would have by default.
                CoreError::credentials("Failed to get password: " + password.error().display())
                    .with_category(category_of(password.error()))};
        wf::calendar::CalDavOptions o;
        o.base_url = dav->url;
        o.username = account.email;
        o.password = std::move(password).value();
        o.account_id = account.id;
        o.connect_to = options.connect_to;
        o.fallback_username = mail_login(account);
        o.accepted_username = stored_caldav_username(options.database, account.id);
        // Captures copies of the path and the id, since the client may call this after options and
        // account, which are only references here, are gone.
        o.on_accepted = [database = options.database, id = account.id](const std::string& name) {
            keep_caldav_username(database, id, name);
        };
        return wf::calendar::new_caldav_client(std::move(o));
    }
    if (std::holds_alternative<CalendarConfig::Google>(config.value)) {
        auto token = get_calendar_oauth_tokens(account, options.tokens);
        if (!token) return Err{std::move(token).error()};
        // The client gets the token as it is now. Building a new client goes through
        // get_calendar_oauth_tokens again.
        return wf::calendar::new_google_calendar_client(
            {std::move(token).value(), account.id, options.google_base_url});
    }
    // Reached by every configuration that is neither CalDAV nor Google, so a newly added kind
    // needs its own branch above or it gets this text.
    return Err{CoreError::unsupported("Microsoft calendar not yet supported")};
}

}  // namespace wf::core::calendar
