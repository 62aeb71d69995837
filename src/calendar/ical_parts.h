// What the iCalendar reader and writer and the repetition of events share inside the calendar
// library: libical handles, time zones, and the times and durations of a component. Nothing
// outside src/calendar includes it.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/calendar.h"

namespace wf::calendar::ical_parts {

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentHandle = std::unique_ptr<icalcomponent, ComponentDeleter>;

// libical reports problems through a global error state and, in some builds, by aborting;
// errors must stay values here. Call before any other libical function.
void quiet_libical();

// The object's root component (a VCALENDAR, or an XROOT holding several); null when libical
// reads nothing.
ComponentHandle parse_object(std::string_view data);

// The zone a TZID names: the system's zone of that name, else the object's own VTIMEZONE of that
// name; null when neither is known.
icaltimezone* zone_named(icalcomponent* root, const char* tzid);
// The zone of the property's TZID parameter; null without one or when it is unknown.
icaltimezone* zone_of(icalcomponent* root, icalproperty* p);
// Whether the name stands for UTC ("UTC", "Etc/UTC", "GMT", "Z", in any case).
bool names_utc(std::string_view name);
// The zone we write for an IANA name: null for UTC (and its other names) and for names the
// system does not know.
icaltimezone* writing_zone(const std::optional<std::string>& name);

// A date-time as an instant: UTC when it says so, else in `zone`; floating times and an unknown
// zone (null) are taken as UTC.
Instant instant_of(icaltimetype t, icaltimezone* zone);
CivilDate date_of(icaltimetype t);
// The local time of an instant in `zone` (UTC when null).
icaltimetype local_time_of(const Instant& t, icaltimezone* zone);
// "20250301T100000" of a local time.
std::string local_time_text(icaltimetype t);

// A DURATION value read with saturating arithmetic: libical's own reading wraps numbers of ten
// digits and more (a duration of many weeks comes out negative).
struct Duration {
    bool negative = false;
    std::int64_t days = 0;     // weeks included
    std::int64_t seconds = 0;  // hours, minutes and seconds
};
std::optional<Duration> parse_duration(std::string_view text);

// `start` moved by the duration, never before `start` and never past the last time a stored
// event can hold (kNeverEnds, its date for an all-day start).
EventTime end_after(const EventTime& start, const Duration& d);

// Seconds of a time on one line: an instant's seconds, a date's UTC midnight.
std::int64_t seconds_of(const EventTime& t);

// When the last occurrence of a repeating VEVENT ends (each lasting end - start: its rules, its
// RDATEs and its DTSTART); none when it does not repeat, kNeverEnds when it has no last one.
// In recurrence.cc.
std::optional<EventTime> recurrence_end_of(icalcomponent* root, icalcomponent* event,
                                           const EventTime& start, const EventTime& end);

}  // namespace wf::calendar::ical_parts
