// What the calendar commands do. The listings and display choices only touch the store; event
// edits change the server first and store the server's answer after it agreed, with no
// connection held while the server is asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_access.h"
#include "model/calendar_args.h"

namespace wf::core::calendar {

// Ids arrive as the front end's texts: a text that is no UUID fails with "Invalid account ID",
// "Invalid calendar ID" or "Invalid event ID".

Result<std::vector<Calendar>, CoreError> list_calendars(
    const std::filesystem::path& database, const std::optional<std::string>& account_id);
// Without ids: the visible calendars of every account; with them, those that are UUIDs. Every
// occurrence in the range: a repeating event once for each time it happens there (start and end
// as RFC 3339 or dates; other texts find each stored event once, at its own times), by start.
Result<std::vector<EventOccurrence>, CoreError> list_calendar_events(
    const std::filesystem::path& database,
    const std::optional<std::vector<std::string>>& calendar_ids, const std::string& start,
    const std::string& end);
Result<void, CoreError> toggle_calendar_visible(const std::filesystem::path& database,
                                                const std::string& calendar_id, bool visible);
// None clears the colour.
Result<void, CoreError> update_calendar_color(const std::filesystem::path& database,
                                              const std::string& calendar_id,
                                              const std::optional<std::string>& color);
// None clears the configuration. A CalDAV address that is not https is refused (BadInput) and
// nothing is stored: the account's password goes only over an encrypted connection.
Result<void, CoreError> set_calendar_config(const std::filesystem::path& database,
                                            const std::string& account_id,
                                            const std::optional<CalendarConfig>& config);

// Creates the event in the calendar named by calendar_id and stores it under that calendar. A
// rule libical cannot read or a zone the system does not know is refused before the server is
// asked.
Result<CalendarEvent, CoreError> create_calendar_event(const CalendarServiceOptions& options,
                                                       const std::string& calendar_id,
                                                       NewCalendarEvent event);
// The update's fields go onto the server's current copy, so another client's change of other
// fields stays; a field both changed is refused with a text that says to sync first.
Result<CalendarEvent, CoreError> update_calendar_event(const CalendarServiceOptions& options,
                                                       const std::string& event_id,
                                                       const UpdateCalendarEvent& update);
Result<void, CoreError> delete_calendar_event(const CalendarServiceOptions& options,
                                              const std::string& event_id);

}  // namespace wf::core::calendar
