// What calendar sync and event editing need from an account: its calendar configuration and a
// client for the service it names, built with the account's credentials.
//
// Blocking (store, credential store, token refresh); call from a worker thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/discovery.h"
#include "calendar/google_client.h"
#include "calendar/provider.h"
#include "core/accounts/credentials.h"
#include "core/core_error.h"
#include "model/account.h"
#include "util/result.h"

namespace wf::core::calendar {

struct CalendarServiceOptions {
    std::filesystem::path database;
    wf::calendar::DiscoveryOptions discovery;
    // Connection overrides for the CalDAV clients (tests).
    std::vector<std::string> connect_to;
    std::string google_base_url = wf::calendar::default_google_calendar_base_url();
    TokenOptions tokens;
};

// The account's configuration read afresh from its own connection; none for every failure.
std::optional<CalendarConfig> load_calendar_config(const std::filesystem::path& database,
                                                   const Uuid& account_id);

// The access token of an OAuth account, refreshed first when it is due. Errors (kind
// Credentials, a sign-in asked for): "Calendar sync requires OAuth authentication" for a password
// account, else the credential failure's text.
Result<std::string, CoreError> get_calendar_oauth_tokens(const Account& account,
                                                         const TokenOptions& options = {});

// The configuration, or "No calendar config for account", "Invalid calendar config: …" or the
// store's error.
Result<CalendarConfig, CoreError> calendar_config_lookup(const std::filesystem::path& database,
                                                         const Uuid& account_id);

// The user name the account signs in to its mail server with, which CalDAV servers often know
// the user by when the e-mail address is not it.
const std::string& mail_login(const Account& account);

// A client for the configured service: CalDAV with the name the server accepted last, then the
// e-mail address and the mail login as the server refuses them (a name it accepts anew is kept
// for the next client), and the stored password,
// Google with a valid access token. "Failed to get password: …", the token texts above, or
// "Microsoft calendar not yet supported".
Result<std::unique_ptr<wf::calendar::CalendarProvider>, CoreError> calendar_client_for_account(
    const CalendarConfig& config, const Account& account, const CalendarServiceOptions& options);

// A calendar client's failure as the core's: its display text, with the category its kind has
// (401/403 authentication, transport transient, 404/410 not found).
CoreError calendar_failure(const wf::calendar::CalendarError& error);

// A store failure with its bare text ("not found", "database error: …").
CoreError store_failure(storage::StorageError error);

}  // namespace wf::core::calendar
