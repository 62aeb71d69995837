// The local copy of each account's calendars and their events. Timed events keep their times as
// RFC 3339 text in UTC, all-day events as dates; range queries compare those texts byte by byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/calendar.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {

// ---- calendars ----

// "SELECT <kCalendarColumns> FROM calendars …".
inline constexpr std::string_view kCalendarColumns =
    "id, account_id, name, color, is_primary, is_writable, remote_id, visible";

Result<Calendar, SqlError> map_calendar_row(const Row& row);

// The account's calendars, the primary one first, then by name.
Result<std::vector<Calendar>, StorageError> list_account_calendars(Connection& db,
                                                                   const Uuid& account_id);
// Every account's calendars: all primary ones first, each group by name across accounts.
Result<std::vector<Calendar>, StorageError> list_all_calendars(Connection& db);
// NotFound when no calendar has the id.
Result<Calendar, StorageError> get_calendar(Connection& db, const Uuid& id);

// Writes a calendar the synchronisation fetched. A calendar the account already has (same
// remote id) keeps its id and takes the new name and flags, but keeps the visibility and the
// colour the user chose: the server's colour only fills a calendar that has none.
Result<void, StorageError> upsert_calendar(Connection& db, const Calendar& calendar);

// The user's choices (no colour: the calendar has none); NotFound when no calendar has the id.
Result<void, StorageError> set_calendar_color(Connection& db, const Uuid& id,
                                              std::optional<std::string_view> color);
Result<void, StorageError> set_calendar_visible(Connection& db, const Uuid& id, bool visible);

// ---- events ----

// "SELECT <kCalendarEventColumns> FROM calendar_events …".
inline constexpr std::string_view kCalendarEventColumns =
    "id, calendar_id, account_id, title, description, location, start_time, end_time, all_day, "
    "recurrence_rule, attendees, status, remote_id, remote_etag, updated_at, time_zone, "
    "ical_object, recurrence_end";

// A DateTime as RFC 3339 in UTC with +00:00, an AllDay date as "%Y-%m-%d".
std::string event_time_to_text(const EventTime& t);

// The stored text of a start or end time read back: with all_day, a date text is AllDay;
// otherwise an RFC 3339 date-time (a blank for the 'T' accepted) is DateTime, then a date text
// AllDay, and any other text the current time.
EventTime event_time_from_text(std::string_view text, bool all_day);

// The eighteen columns, read leniently: unreadable times, attendees, status and updated_at fall
// back (see event_time_from_text; no attendees; Confirmed; now), an unreadable recurrence_end
// reads as a repetition that never ends. Only column types and the three UUIDs can fail the row.
Result<CalendarEvent, SqlError> map_calendar_event_row(const Row& row);

// Events of the given calendars that overlap from..to by text (end >= from, start <= to), by
// start text; a repeating event's end is that of its last occurrence, so a series that began
// before the range is among them (the caller finds its occurrences). No calendar ids: an empty
// list without a query.
Result<std::vector<CalendarEvent>, StorageError> list_events_in_range(
    Connection& db, const std::vector<Uuid>& calendar_ids, std::string_view from,
    std::string_view to);

// Inserts, or for an event the calendar already has (same remote id) replaces every content
// column; the stored id and account stay.
Result<void, StorageError> upsert_calendar_event(Connection& db, const CalendarEvent& event);

// NotFound when no event has the id.
Result<CalendarEvent, StorageError> get_calendar_event(Connection& db, const Uuid& id);
Result<void, StorageError> delete_calendar_event_record(Connection& db, const Uuid& id);
Result<void, StorageError> delete_event_by_remote_id(Connection& db, const Uuid& calendar_id,
                                                     std::string_view remote_id);

// Remote ids of the calendar's events that overlap from..to (a series by its last occurrence),
// as the database yields them.
Result<std::vector<std::string>, StorageError> list_remote_event_ids_in_window(
    Connection& db, const Uuid& calendar_id, std::string_view from, std::string_view to);

}  // namespace wf::storage
