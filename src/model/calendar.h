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
    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

}  // namespace wf
