// iCalendar (RFC 5545) for the CalDAV client: reading events out of calendar objects (libical),
// writing the object of a new event, and editing a fetched object in place so that everything
// we do not change (attendees, alarms, exceptions, other clients' properties) stays as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_error.h"
#include "model/calendar.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::calendar {

struct IcalEvent {
    CalendarEvent event;       // remote_id is the UID; the caller replaces it with the resource
    bool is_override = false;  // a VEVENT with RECURRENCE-ID: one changed instance
    std::optional<EventTime> recurrence_id;  // the start of the occurrence it replaces
};

struct IcalRead {
    std::vector<IcalEvent> events;    // every usable VEVENT, in order
    std::vector<std::string> errors;  // one per object the parser refused
};

// Reads every VEVENT of the objects in `data`. Times: UTC, TZID (the system's zone of that name,
// else the object's VTIMEZONE; the name is the event's time_zone) and floating or
// unknown-zone times taken as UTC; a DATE value stays a date; without DTEND the end is DTSTART +
// DURATION (saturating, never before the start), else DTSTART. A repeating event (RRULE or
// RDATE) carries when its last occurrence ends, its changed instances included. An attendee's
// "mailto:" is taken off in any letter case. A VEVENT without UID or DTSTART is left out.
IcalRead read_ical_events(std::string_view data, const Uuid& calendar_id, const Uuid& account_id,
                          const std::optional<std::string>& etag);

// "20250301T090000Z" or "20250301".
std::string format_ical_time(const EventTime& t);
// RFC 5545 TEXT escaping: backslash, semicolon, comma, line breaks as \n.
std::string escape_ical_text(std::string_view text);

struct NewEventText {
    std::string uid;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> location;
    EventTime start;
    EventTime end;
    std::optional<std::string> recurrence_rule;  // with or without the "RRULE:" name
    std::optional<std::string> time_zone;        // an IANA name; none or unknown: UTC
};
// The whole object of a new event, CR LF line ends, long lines folded. Timed events with a zone
// are written in it, with its VTIMEZONE; the rule's UNTIL as rule_for_writing makes it.
std::string build_vevent_text(const NewEventText& e);

// The fetched object with the event's master VEVENT changed to `wanted`: only the properties
// whose value differs from what the object holds (SUMMARY, DESCRIPTION, LOCATION, DTSTART,
// DTEND or DURATION, RRULE) are replaced, added or removed, and DTSTAMP is renewed; every other
// line stays byte for byte. A changed time keeps the TZID it had when the zone is known; a
// changed time_zone writes both times in the new zone (adding its VTIMEZONE). When a series'
// start moves, its EXDATEs move by as much. An object without a master event is a Parse error.
Result<std::string, CalendarError> edit_ical_object(std::string_view fetched,
                                                    const CalendarEvent& wanted);

}  // namespace wf::calendar
