// Repeating events: the times an event happens in a range, found from the iCalendar object it
// was read from (every RRULE and RDATE, less the EXDATEs, with its changed and cancelled
// instances), each computed in the event's own zone so that it keeps its wall-clock time across
// clock changes; and the checks of a rule and a zone the event dialog sends.
//
// Pure functions over libical; no I/O. Each listing of one event is bounded: at most
// kMaxRuleSteps steps of each rule and kMaxOccurrences occurrences.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/calendar.h"

namespace wf::calendar {

inline constexpr std::size_t kMaxRuleSteps = 100'000;
inline constexpr std::size_t kMaxOccurrences = 2'000;

// The times `event` happens that overlap from..to (an occurrence's end not before `from`, its
// start not after `to`), by start. A single event (no recurrence_end) is answered as it is,
// whatever the range: the store chose it. A repeating one is expanded from its ical_object, or,
// without one, from its recurrence_rule and start (in its time_zone when it has one).
std::vector<EventOccurrence> occurrences_between(const CalendarEvent& event, const Instant& from,
                                                 const Instant& to);

// What is wrong with a rule the user wants to write (with or without its "RRULE:" name), none
// when libical reads a repetition from it.
std::optional<std::string> recurrence_rule_problem(std::string_view rule);

// Whether an event can be written in the zone: UTC under any of its names, or a zone of the
// system's time zone database.
bool is_known_time_zone(std::string_view name);

// The rule's value as it is written for an event that starts at `start` in `zone_name` (none:
// UTC): an UNTIL given as a date or as a time without zone means the end of that day, or that
// time, in the event's zone, written in UTC as RFC 5545 asks when the start has a zone; for an
// all-day event it is written as a date. The "RRULE:" name is removed; any other rule is
// written as given.
std::string rule_for_writing(std::string_view rule, const EventTime& start,
                             const std::optional<std::string>& zone_name);

}  // namespace wf::calendar
