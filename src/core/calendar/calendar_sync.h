// The calendar sync: completes missing calendar configurations (OAuth accounts get their
// provider's service, password accounts with calendars switched on go through CalDAV
// discovery), then brings each selected account's calendars and the events of the window
// (90 days back, 365 ahead) in line with its service. One account's failure is logged and the
// next account is synced.
//
// Blocking; runs as one command task. No connection is held while a server is asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_access.h"
#include "storage/database.h"

namespace wf::core::calendar {

// Google or Microsoft for OAuth accounts that have no configuration yet.
void assign_oauth_calendar_configs(storage::Connection& db, const std::vector<Account>& accounts);
// Discovery for password accounts with calendars switched on and no configuration yet.
void discover_missing_caldav_configs(storage::Connection& db, const std::vector<Account>& accounts,
                                     const wf::calendar::DiscoveryOptions& options);
// The candidates that have a configuration (and, for OAuth, tokens of the current scope).
std::vector<Account> select_calendar_accounts(const std::vector<Account>& candidates);
// One account; the error's display text is the account's failure text.
Result<void, CoreError> sync_account_calendars(const CalendarServiceOptions& options,
                                               const Account& account);

// The whole command; account_id is the argument's text (none: every account).
Result<void, CoreError> sync_calendars(const CalendarServiceOptions& options,
                                       const std::optional<std::string>& account_id);

}  // namespace wf::core::calendar
