// What the front end sends to create or change a calendar event.
#pragma once

#include <optional>
#include <string>

#include "model/calendar.h"
#include "util/uuid.h"

namespace wf {

struct NewCalendarEvent {
    Uuid calendar_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> location;
    EventTime start;
    EventTime end;
    bool all_day = false;                        // not checked against the kinds of start and end
    std::optional<std::string> recurrence_rule;  // an iCalendar RRULE value
    // The IANA zone a timed event is written in, so that it repeats at its wall-clock time
    // across clock changes; none writes UTC.
    std::optional<std::string> time_zone;
    friend bool operator==(const NewCalendarEvent&, const NewCalendarEvent&) = default;
};

// A text an update may leave alone, clear or set: none is "not given", a present none is
// "clear it", a present text (the empty text too) is the new value.
using TextUpdate = std::optional<std::optional<std::string>>;

// A partial update: fields not given keep their stored values. Title, times and the all-day
// switch can be changed but not cleared.
struct UpdateCalendarEvent {
    std::optional<std::string> title;
    TextUpdate description;
    TextUpdate location;
    std::optional<EventTime> start;
    std::optional<EventTime> end;
    std::optional<bool> all_day;
    TextUpdate recurrence_rule;
    TextUpdate time_zone;  // cleared: the times are written in UTC
    friend bool operator==(const UpdateCalendarEvent&, const UpdateCalendarEvent&) = default;
};

}  // namespace wf
