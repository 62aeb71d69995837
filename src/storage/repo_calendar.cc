#include "storage/repo_calendar.h"

#include <utility>

#include "storage/row_readers.h"
#include "storage/rows.h"
#include "util/time.h"

namespace wf::storage {

namespace {

#define WF_CALENDAR_SELECT                                                                  \
    "SELECT id, account_id, name, color, is_primary, is_writable, remote_id, visible FROM " \
    "calendars "

constexpr std::string_view kListAccountSql =
    WF_CALENDAR_SELECT "WHERE account_id = ?1 ORDER BY is_primary DESC, name";
constexpr std::string_view kListAllSql = WF_CALENDAR_SELECT "ORDER BY is_primary DESC, name";
constexpr std::string_view kGetSql = WF_CALENDAR_SELECT "WHERE id = ?1";

#undef WF_CALENDAR_SELECT

// The server's colour fills an empty one only, and visibility is the user's alone: a sync must
// not undo what the user set with set_calendar_color or set_calendar_visible.
constexpr std::string_view kUpsertSql =
    "INSERT INTO calendars (id, account_id, name, color, is_primary, is_writable, remote_id, "
    "visible) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(account_id, remote_id) DO UPDATE SET "
    "name = excluded.name, "
    "color = COALESCE(calendars.color, excluded.color), "
    "is_primary = excluded.is_primary, "
    "is_writable = excluded.is_writable";
constexpr std::string_view kSetColorSql = "UPDATE calendars SET color = ?1 WHERE id = ?2";
constexpr std::string_view kSetVisibleSql = "UPDATE calendars SET visible = ?1 WHERE id = ?2";

constexpr std::string_view kDeleteEventSql = "DELETE FROM calendar_events WHERE id = ?1";
constexpr std::string_view kDeleteByRemoteIdSql =
    "DELETE FROM calendar_events WHERE calendar_id = ?1 AND remote_id = ?2";
constexpr std::string_view kRemoteIdsSql =
    "SELECT remote_id FROM calendar_events "
    "WHERE calendar_id = ?1 AND end_time >= ?2 AND start_time <= ?3";

Result<int, StorageError> run(Connection& db, std::string_view sql,
                              std::initializer_list<Value> values) {
    auto changed = execute(db, sql, values);
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return *changed;
}

Result<void, StorageError> run_one(Connection& db, std::string_view sql,
                                   std::initializer_list<Value> values) {
    WF_TRY(int changed, run(db, sql, values));
    if (changed == 0) return Err{StorageError::not_found()};
    return {};
}

template <class Reader>
auto list(Connection& db, std::string_view sql, std::initializer_list<Value> values,
          Reader&& reader) -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    auto bound = stmt->bind(values);
    if (!bound) return Err{StorageError(std::move(bound).error())};
    auto rows = collect_rows(*stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

}  // namespace

Result<Calendar, SqlError> map_calendar_row(const Row& row) {
    Calendar c;
    WF_TRY(c.id, row.uuid(0));
    WF_TRY(c.account_id, row.uuid(1));
    WF_TRY(c.name, row.text(2));
    WF_TRY(c.color, row.optional_text(3));
    WF_TRY(std::int32_t is_primary, row.i32(4));
    WF_TRY(std::int32_t is_writable, row.i32(5));
    WF_TRY(c.remote_id, row.text(6));
    WF_TRY(std::int32_t visible, row.i32(7));
    c.is_primary = is_primary != 0;
    c.is_writable = is_writable != 0;
    c.visible = visible != 0;
    return c;
}

Result<std::vector<Calendar>, StorageError> list_account_calendars(Connection& db,
                                                                   const Uuid& account_id) {
    return list(db, kListAccountSql, {account_id}, map_calendar_row);
}

Result<std::vector<Calendar>, StorageError> list_all_calendars(Connection& db) {
    return list(db, kListAllSql, {}, map_calendar_row);
}

Result<Calendar, StorageError> get_calendar(Connection& db, const Uuid& id) {
    return not_found_if_no_row(query_row(db, kGetSql, {id}, map_calendar_row));
}

Result<void, StorageError> upsert_calendar(Connection& db, const Calendar& c) {
    WF_TRY(int changed, run(db, kUpsertSql,
                            {c.id, c.account_id, c.name, c.color, c.is_primary, c.is_writable,
                             c.remote_id, c.visible}));
    (void)changed;
    return {};
}

Result<void, StorageError> set_calendar_color(Connection& db, const Uuid& id,
                                              std::string_view color) {
    return run_one(db, kSetColorSql, {color, id});
}

Result<void, StorageError> set_calendar_visible(Connection& db, const Uuid& id, bool visible) {
    return run_one(db, kSetVisibleSql, {visible, id});
}

std::string event_time_to_text(const EventTime& t) {
    if (const auto* instant = std::get_if<Instant>(&t))
        return format_rfc3339(*instant, UtcSuffix::PlusZero);
    return format_date(std::get<CivilDate>(t));
}

EventTime event_time_from_text(std::string_view text, bool all_day) {
    if (all_day) {
        if (auto date = parse_date(text)) return *date;
    }
    if (auto instant = parse_rfc3339(text)) return *instant;
    if (auto date = parse_date(text)) return *date;
    return Instant::now();
}

Result<void, StorageError> delete_calendar_event_record(Connection& db, const Uuid& id) {
    return run_one(db, kDeleteEventSql, {id});
}

Result<void, StorageError> delete_event_by_remote_id(Connection& db, const Uuid& calendar_id,
                                                     std::string_view remote_id) {
    return run_one(db, kDeleteByRemoteIdSql, {calendar_id, remote_id});
}

Result<std::vector<std::string>, StorageError> list_remote_event_ids_in_window(
    Connection& db, const Uuid& calendar_id, std::string_view from, std::string_view to) {
    return list(db, kRemoteIdsSql, {calendar_id, from, to}, map_remote_event_id_row);
}

}  // namespace wf::storage
