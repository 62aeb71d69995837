#include "storage/repo_calendar.h"

#include <utility>

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/row_readers.h"
#include "storage/rows.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::storage {

using detail::list;
using detail::run;
using detail::run_one;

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

#define WF_EVENT_COLUMNS                                                                         \
    "id, calendar_id, account_id, title, description, location, start_time, end_time, all_day, " \
    "recurrence_rule, attendees, status, remote_id, remote_etag, updated_at, time_zone, "        \
    "ical_object, recurrence_end"

constexpr std::string_view kEventSelectSql = "SELECT " WF_EVENT_COLUMNS " FROM calendar_events ";
constexpr std::string_view kGetEventSql =
    "SELECT " WF_EVENT_COLUMNS " FROM calendar_events WHERE id = ?1";
constexpr std::string_view kUpsertEventSql =
    "INSERT INTO calendar_events (" WF_EVENT_COLUMNS
    ") "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(calendar_id, remote_id) DO UPDATE SET "
    "title = excluded.title, description = excluded.description, "
    "location = excluded.location, start_time = excluded.start_time, "
    "end_time = excluded.end_time, all_day = excluded.all_day, "
    "recurrence_rule = excluded.recurrence_rule, attendees = excluded.attendees, "
    "status = excluded.status, remote_etag = excluded.remote_etag, "
    "updated_at = excluded.updated_at, time_zone = excluded.time_zone, "
    "ical_object = excluded.ical_object, recurrence_end = excluded.recurrence_end";

#undef WF_EVENT_COLUMNS

constexpr std::string_view kDeleteEventSql = "DELETE FROM calendar_events WHERE id = ?1";
constexpr std::string_view kDeleteByRemoteIdSql =
    "DELETE FROM calendar_events WHERE calendar_id = ?1 AND remote_id = ?2";
constexpr std::string_view kRemoteIdsSql =
    "SELECT remote_id FROM calendar_events "
    "WHERE calendar_id = ?1 AND COALESCE(recurrence_end, end_time) >= ?2 AND start_time <= ?3";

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
    return run(
        db, kUpsertSql,
        {c.id, c.account_id, c.name, c.color, c.is_primary, c.is_writable, c.remote_id, c.visible});
}

Result<void, StorageError> set_calendar_color(Connection& db, const Uuid& id,
                                              std::optional<std::string_view> color) {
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

Result<CalendarEvent, SqlError> map_calendar_event_row(const Row& row) {
    CalendarEvent e;
    WF_TRY(std::string start, row.text(6));
    WF_TRY(std::string end, row.text(7));
    WF_TRY(std::int32_t all_day, row.i32(8));
    e.all_day = all_day != 0;
    e.start = event_time_from_text(start, e.all_day);
    e.end = event_time_from_text(end, e.all_day);
    // What the server sent is kept as text; a stored value this program cannot read falls back
    // instead of hiding the whole calendar.
    WF_TRY(std::string attendees, row.text(10));
    if (auto parsed = parse_attendees(attendees)) e.attendees = std::move(parsed).value();
    WF_TRY(std::string status, row.text(11));
    auto parsed_status = parse_event_status(status);
    e.status = parsed_status ? *parsed_status : EventStatus::Confirmed;
    WF_TRY(std::string updated_at, row.text(14));
    auto parsed_updated = parse_rfc3339(updated_at);
    e.updated_at = parsed_updated ? *parsed_updated : Instant::now();
    WF_TRY(e.id, row.uuid(0));
    WF_TRY(e.calendar_id, row.uuid(1));
    WF_TRY(e.account_id, row.uuid(2));
    WF_TRY(e.title, row.text(3));
    WF_TRY(e.description, row.optional_text(4));
    WF_TRY(e.location, row.optional_text(5));
    WF_TRY(e.recurrence_rule, row.optional_text(9));
    WF_TRY(e.remote_id, row.text(12));
    WF_TRY(e.remote_etag, row.optional_text(13));
    WF_TRY(e.time_zone, row.optional_text(15));
    WF_TRY(e.ical_object, row.optional_text(16));
    WF_TRY(std::optional<std::string> recurrence_end, row.optional_text(17));
    if (recurrence_end) {
        // A repetition whose end cannot be read is looked for everywhere, never lost.
        if (auto instant = parse_rfc3339(*recurrence_end))
            e.recurrence_end = *instant;
        else if (auto date = parse_date(*recurrence_end))
            e.recurrence_end = *date;
        else
            e.recurrence_end = kNeverEnds;
    }
    return e;
}

Result<std::vector<CalendarEvent>, StorageError> list_events_in_range(
    Connection& db, const std::vector<Uuid>& calendar_ids, std::string_view from,
    std::string_view to) {
    if (calendar_ids.empty()) return std::vector<CalendarEvent>{};
    std::size_t n = calendar_ids.size();
    std::string sql =
        std::string(kEventSelectSql) + "WHERE calendar_id IN (" + detail::placeholders(1, n, ", ");
    sql += fmt(
        ") AND COALESCE(recurrence_end, end_time) >= ?{} AND start_time <= ?{} ORDER BY start_time",
        n + 1, n + 2);
    std::vector<Value> values(calendar_ids.begin(), calendar_ids.end());
    values.emplace_back(from);
    values.emplace_back(to);
    // Built per call and prepared uncached: the text differs with every number of calendars.
    return detail::list_once(db, sql, values, map_calendar_event_row);
}

Result<void, StorageError> upsert_calendar_event(Connection& db, const CalendarEvent& e) {
    std::string start = event_time_to_text(e.start);
    std::string end = event_time_to_text(e.end);
    std::string attendees = serialize_attendees(e.attendees);
    std::string status = serialize_event_status(e.status);
    std::string updated_at = format_rfc3339(e.updated_at, UtcSuffix::PlusZero);
    std::optional<std::string> recurrence_end;
    if (e.recurrence_end) recurrence_end = event_time_to_text(*e.recurrence_end);
    return run(db, kUpsertEventSql,
               {e.id, e.calendar_id, e.account_id, e.title, e.description, e.location, start, end,
                e.all_day, e.recurrence_rule, attendees, status, e.remote_id, e.remote_etag,
                updated_at, e.time_zone, e.ical_object, recurrence_end});
}

Result<CalendarEvent, StorageError> get_calendar_event(Connection& db, const Uuid& id) {
    return not_found_if_no_row(query_row(db, kGetEventSql, {id}, map_calendar_event_row));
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
