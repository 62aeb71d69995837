// The account store: accounts, the last connection state of each account (account_health, no
// foreign key: it outlives its account) and the capabilities its server announced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/account.h"
#include "model/health.h"
#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

// NotFound when no row has the id; any other failure (a locked database, a column that does not
// read) is a Database error. The record's id is the one asked for.
Result<Account, StorageError> get_account(Connection& db, const Uuid& id);
// Every account by name (byte order); the first row that fails ends the call.
Result<std::vector<Account>, StorageError> load_account_rows(Connection& db);
// calendar_config is not written: a new account has none.
Result<void, StorageError> insert_account(Connection& db, const Account& account);
// Writes name, both configurations, signature and the two switches; email, auth_method and
// calendar_config keep their stored values. NotFound when no row has the id.
Result<void, StorageError> update_account_record(Connection& db, const Account& account);
// Deletes the account and, by cascade, its folders, messages, rules, templates, queued
// operations, capabilities, calendars, events and blocked senders. NotFound when no row has it.
Result<void, StorageError> delete_account_record(Connection& db, const Uuid& id);
Result<void, StorageError> set_account_signature(Connection& db, const Uuid& id,
                                                 const std::optional<std::string>& signature);

// The stored calendar configuration (JSON text, unparsed; none when NULL). No row with the id is
// the no-rows Database failure.
Result<std::optional<std::string>, StorageError> get_account_calendar_config_text(Connection& db,
                                                                                  const Uuid& id);
// Stores the configuration (none: NULL). An id without a row changes nothing and is no failure.
// A CalDAV configuration with the URL already stored keeps the user name that server accepted.
Result<void, StorageError> set_account_calendar_config(Connection& db, const Uuid& id,
                                                       const std::optional<CalendarConfig>& config);
// The user name the account's CalDAV server accepted last, kept beside its URL in the stored
// configuration ("accepted_username", which the configuration's readers pass over); none when
// no name was accepted yet or the account has no CalDAV configuration.
Result<std::optional<std::string>, StorageError> get_caldav_accepted_username(Connection& db,
                                                                              const Uuid& id);
// Keeps the name; nothing changes for an account without a CalDAV configuration.
Result<void, StorageError> set_caldav_accepted_username(Connection& db, const Uuid& id,
                                                        std::string_view username);
// Inserts or replaces the account's state; its last_successful_sync replaces the stored one
// only when it has one.
Result<void, StorageError> upsert_account_health(Connection& db, const AccountHealth& health);
// Keeps `at` as the account's last successful sync; the stored state stays (an account without a
// row gets one, Connected: its pass just signed in).
Result<void, StorageError> record_successful_sync(Connection& db, const Uuid& account_id,
                                                  const Instant& at);
// Every stored state with its last successful sync (absent when none, or unreadable). A stored
// id that is not a UUID or a state that does not read is Other with the parser's message;
// nothing partial is returned.
Result<std::vector<AccountHealth>, StorageError> list_account_health(Connection& db);
// The caller's JSON text, stored unchecked; an account id not in accounts is refused.
Result<void, StorageError> upsert_account_capabilities(Connection& db, const Uuid& account_id,
                                                       std::string_view capabilities_json);
// The prefix of the account's personal namespace ("" where the server's own folders sit at the
// top, "INBOX." where they sit under the inbox), kept beside its capabilities (a row is made
// when there is none). Absent when no pass has told it yet.
Result<void, StorageError> set_personal_namespace_prefix(Connection& db, const Uuid& account_id,
                                                         std::string_view prefix);
Result<std::optional<std::string>, StorageError> get_personal_namespace_prefix(
    Connection& db, const Uuid& account_id);

}  // namespace wf::storage
