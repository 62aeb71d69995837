// Calendars and their events.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/time.h"
#include "util/uuid.h"

namespace wf {

struct Calendar {
    Uuid id;
    Uuid account_id;
    std::string name;
    std::optional<std::string> color;
    bool is_primary = false;
    bool is_writable = false;
    std::string remote_id;
    bool visible = true;
    friend bool operator==(const Calendar&, const Calendar&) = default;
};

// A timed event's instant (UTC) or an all-day event's date.
using EventTime = std::variant<Instant, CivilDate>;

enum class EventStatus { Confirmed, Tentative, Cancelled };
enum class AttendeeStatus { Accepted, Declined, Tentative, NeedsAction };

struct Attendee {
    std::optional<std::string> name;
    std::string email;
    AttendeeStatus status = AttendeeStatus::NeedsAction;
    friend bool operator==(const Attendee&, const Attendee&) = default;
};

struct CalendarEvent {
    Uuid id;
    Uuid calendar_id;
    Uuid account_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> location;
    EventTime start;
    EventTime end;
    bool all_day = false;  // stored apart from the kind of start and end; they need not agree
    std::optional<std::string> recurrence_rule;
    std::vector<Attendee> attendees;
    EventStatus status = EventStatus::Confirmed;
    std::string remote_id;
    std::optional<std::string> remote_etag;
    Instant updated_at;
    // The zone its times are given in (the TZID as written, an IANA name when we write it); none
    // for UTC, floating times and dates.
    std::optional<std::string> time_zone;
    // Kept from the service for the calendar's own use, never shown: the iCalendar object the
    // event was read from (its repetition, the times taken out of it and its changed instances),
    // and when its last occurrence ends (none for a single event, kNeverEnds for a repetition
    // without end).
    std::optional<std::string> ical_object;
    std::optional<EventTime> recurrence_end;
    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// The recurrence_end of a repetition that goes on for ever: the last second a stored time can
// hold.
inline const Instant kNeverEnds{253402300799, 0};  // 9999-12-31T23:59:59Z

// One time an event happens, as the calendar lists them: the event with this occurrence's start
// and end (and a changed instance's own texts and status); for a repeating event also the times
// of the event itself, which an edit changes for the whole series.
struct EventOccurrence {
    CalendarEvent event;
    std::optional<EventTime> series_start;
    std::optional<EventTime> series_end;
    friend bool operator==(const EventOccurrence&, const EventOccurrence&) = default;
};

}  // namespace wf
