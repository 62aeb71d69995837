#include "storage/repo_account.h"

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/row_readers.h"
#include "storage/rows.h"

namespace wf::storage {

using detail::run;

Result<Account, StorageError> get_account(Connection& db, const Uuid& id) {
    static const std::string sql =
        "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1";
    return not_found_if_no_row(
        query_row(db, sql, {id}, [&](const Row& row) { return map_account_row_with_id(row, id); }));
}

Result<std::vector<Account>, StorageError> load_account_rows(Connection& db) {
    static const std::string sql =
        "SELECT " + std::string(kAccountColumns) + " FROM accounts ORDER BY name";
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {}, true));
    auto accounts = collect_rows(stmt, map_account_row);
    if (!accounts) return Err{StorageError(std::move(accounts).error())};
    return std::move(accounts).value();
}

Result<void, StorageError> insert_account(Connection& db, const Account& account) {
    const std::string incoming = serialize_incoming_config(account.incoming);
    const std::string outgoing = serialize_smtp_config(account.outgoing);
    const std::string auth = serialize_auth_method(account.auth_method);
    return run(db,
               "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config, "
               "signature, is_default, auth_method, calendar_enabled) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
               {account.id, account.name, account.email, incoming, outgoing, account.signature,
                account.is_default, auth, account.calendar_enabled});
}

Result<void, StorageError> update_account_record(Connection& db, const Account& account) {
    const std::string incoming = serialize_incoming_config(account.incoming);
    const std::string outgoing = serialize_smtp_config(account.outgoing);
    return detail::run_one(
        db,
        "UPDATE accounts SET name = ?1, incoming_config = ?2, outgoing_config = ?3, "
        "signature = ?4, is_default = ?5, calendar_enabled = ?6 WHERE id = ?7",
        {account.name, incoming, outgoing, account.signature, account.is_default,
         account.calendar_enabled, account.id});
}

Result<void, StorageError> delete_account_record(Connection& db, const Uuid& id) {
    return detail::run_one(db, "DELETE FROM accounts WHERE id = ?1", {id});
}

Result<void, StorageError> set_account_signature(Connection& db, const Uuid& id,
                                                 const std::optional<std::string>& signature) {
    return detail::run_one(db, "UPDATE accounts SET signature = ?1 WHERE id = ?2", {signature, id});
}

Result<std::optional<std::string>, StorageError> get_account_calendar_config_text(Connection& db,
                                                                                  const Uuid& id) {
    auto text = query_row(db, "SELECT calendar_config FROM accounts WHERE id = ?1", {id},
                          [](const Row& row) { return row.optional_text(0); });
    if (!text) return Err{StorageError(std::move(text).error())};
    return std::move(text).value();
}

// The stored configuration is a CalDAV object (json_type is NULL for anything else).
constexpr std::string_view kStoredIsCalDav =
    "json_valid(calendar_config) AND json_type(calendar_config, '$.CalDav') = 'object'";

Result<void, StorageError> set_account_calendar_config(
    Connection& db, const Uuid& id, const std::optional<CalendarConfig>& config) {
    std::optional<std::string> text;
    if (config) text = serialize_calendar_config(*config);
    static const std::string sql =
        "UPDATE accounts SET calendar_config = CASE WHEN ?1 IS NOT NULL AND " +
        std::string(kStoredIsCalDav) +
        " AND json_type(calendar_config, '$.CalDav.accepted_username') = 'text' AND "
        "json_extract(calendar_config, '$.CalDav.url') IS json_extract(?1, '$.CalDav.url') "
        "THEN json_set(?1, '$.CalDav.accepted_username', "
        "json_extract(calendar_config, '$.CalDav.accepted_username')) ELSE ?1 END WHERE id = ?2";
    return run(db, sql, {text, id});
}

Result<std::optional<std::string>, StorageError> get_caldav_accepted_username(Connection& db,
                                                                              const Uuid& id) {
    static const std::string sql =
        "SELECT CASE WHEN " + std::string(kStoredIsCalDav) +
        " AND json_type(calendar_config, '$.CalDav.accepted_username') = 'text' THEN "
        "json_extract(calendar_config, '$.CalDav.accepted_username') END FROM accounts WHERE id = "
        "?1";
    auto name = query_row(db, sql, {id}, [](const Row& row) { return row.optional_text(0); });
    if (!name) return Err{not_found_if_no_rows(std::move(name).error())};
    return std::move(name).value();
}

Result<void, StorageError> set_caldav_accepted_username(Connection& db, const Uuid& id,
                                                        std::string_view username) {
    static const std::string sql =
        "UPDATE accounts SET calendar_config = json_set(calendar_config, "
        "'$.CalDav.accepted_username', ?1) WHERE id = ?2 AND " +
        std::string(kStoredIsCalDav);
    return run(db, sql, {username, id});
}

Result<void, StorageError> upsert_account_health(Connection& db, const AccountHealth& health) {
    const std::string state = serialize_connection_state(health.state);
    std::optional<std::string> synced;
    if (health.last_successful_sync)
        synced = format_rfc3339(*health.last_successful_sync, UtcSuffix::PlusZero);
    // A report without a sync time (the watcher's) keeps the one stored.
    return run(db,
               "INSERT INTO account_health (account_id, state, updated_at, last_successful_sync) "
               "VALUES (?1, ?2, datetime('now'), ?3) "
               "ON CONFLICT(account_id) DO UPDATE SET state = excluded.state, "
               "updated_at = excluded.updated_at, last_successful_sync = "
               "COALESCE(excluded.last_successful_sync, account_health.last_successful_sync)",
               {health.account_id, state, synced});
}

Result<void, StorageError> record_successful_sync(Connection& db, const Uuid& account_id,
                                                  const Instant& at) {
    const std::string connected = serialize_connection_state({ConnectionState::Connected{}});
    return run(db,
               "INSERT INTO account_health (account_id, state, updated_at, last_successful_sync) "
               "VALUES (?1, ?2, datetime('now'), ?3) "
               "ON CONFLICT(account_id) DO UPDATE SET "
               "last_successful_sync = excluded.last_successful_sync",
               {account_id, connected, format_rfc3339(at, UtcSuffix::PlusZero)});
}

Result<std::vector<AccountHealth>, StorageError> list_account_health(Connection& db) {
    WF_TRY(Statement stmt,
           detail::prepare_bound(
               db, "SELECT account_id, state, last_successful_sync FROM account_health", {}, true));
    std::vector<AccountHealth> out;
    for (;;) {
        auto step = stmt.step();
        if (!step) return Err{StorageError(std::move(step).error())};
        if (*step == Step::Done) break;
        const Row row = stmt.row();
        auto id_text = row.text(0);
        if (!id_text) return Err{StorageError(std::move(id_text).error())};
        auto state_text = row.text(1);
        if (!state_text) return Err{StorageError(std::move(state_text).error())};
        auto id = Uuid::parse(*id_text);
        if (!id) return Err{StorageError::other(std::move(id).error().text)};
        auto state = parse_connection_state(*state_text);
        if (!state) return Err{StorageError::other(state.error().display())};
        auto synced_text = row.optional_text(2);
        if (!synced_text) return Err{StorageError(std::move(synced_text).error())};
        std::optional<Instant> synced;
        // A time that does not read is no time: the account shows as not yet synced.
        if (*synced_text)
            if (auto t = parse_rfc3339(**synced_text)) synced = *t;
        out.push_back(AccountHealth{*id, std::move(state).value(), synced});
    }
    auto reset = stmt.reset();
    if (!reset) return Err{StorageError(std::move(reset).error())};
    return out;
}

Result<void, StorageError> upsert_account_capabilities(Connection& db, const Uuid& account_id,
                                                       std::string_view capabilities_json) {
    return run(db,
               "INSERT INTO account_capabilities (account_id, capabilities_json, updated_at) "
               "VALUES (?1, ?2, datetime('now')) "
               "ON CONFLICT(account_id) DO UPDATE SET "
               "capabilities_json = excluded.capabilities_json, updated_at = excluded.updated_at",
               {account_id, capabilities_json});
}

Result<void, StorageError> set_personal_namespace_prefix(Connection& db, const Uuid& account_id,
                                                         std::string_view prefix) {
    return run(db,
               "INSERT INTO account_capabilities (account_id, personal_prefix) VALUES (?1, ?2) "
               "ON CONFLICT(account_id) DO UPDATE SET personal_prefix = excluded.personal_prefix",
               {account_id, prefix});
}

Result<std::optional<std::string>, StorageError> get_personal_namespace_prefix(
    Connection& db, const Uuid& account_id) {
    auto prefix = none_if_no_rows(
        query_row(db, "SELECT personal_prefix FROM account_capabilities WHERE account_id = ?1",
                  {account_id}, [](const Row& row) { return row.optional_text(0); }));
    if (!prefix) return Err{std::move(prefix).error()};
    if (!*prefix) return std::optional<std::string>();
    return std::move(**prefix);
}

}  // namespace wf::storage
