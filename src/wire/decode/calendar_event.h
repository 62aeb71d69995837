// Readers of the calendar event arguments: `NewCalendarEvent` (create_calendar_event `event`),
// `UpdateCalendarEvent` (update_calendar_event `update`, a partial update) and `EventTime`.
// Keys are snake_case.
//
// An event time is {"DateTime": "2024-05-01T07:30:00.000Z"} (RFC 3339 with a required offset:
// "Z", "UTC" in any case or ±hh:mm; "T", "t" or a space between date and time; held in UTC) or
// {"AllDay": "2024-05-01"}. A date-time that does not read fails with the parser's description
// alone ("premature end of input", "input is out of range", ...).
//
// In an update, description, location, recurrence_rule and time_zone have three states: a
// missing key leaves the stored value, null clears it, a text replaces it. A new event's
// time_zone may be left out (UTC).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/calendar.h"
#include "model/calendar_args.h"

namespace wf::wire {

json::Decoded<NewCalendarEvent> deserialize_new_calendar_event(const json::Value& v);
json::Decoded<NewCalendarEvent> deserialize_new_calendar_event_seq(const json::Value& array);
json::Decoded<NewCalendarEvent> deserialize_new_calendar_event_map(const json::Value& object);
std::optional<std::size_t> identify_new_calendar_event_field(std::string_view key);

json::Decoded<UpdateCalendarEvent> deserialize_update_calendar_event(const json::Value& v);
json::Decoded<UpdateCalendarEvent> deserialize_update_calendar_event_seq(const json::Value& array);
json::Decoded<UpdateCalendarEvent> deserialize_update_calendar_event_map(const json::Value& object);
std::optional<std::size_t> identify_update_calendar_event_field(std::string_view key);

json::Decoded<EventTime> deserialize_event_time(const json::Value& v);
// null gives none.
json::Decoded<std::optional<EventTime>> deserialize_optional_event_time(const json::Value& v);
json::Decoded<EventTime> read_event_time_variant(std::string_view name, const json::Value* content);
json::Decoded<EventTime> read_event_time_object(const json::Value& object);

struct EventTimeForm {
    using type = EventTime;
    static json::Decoded<EventTime> from_value(const json::Value& v);
    // {"DateTime":"…Z"} or {"AllDay":"YYYY-MM-DD"}.
    static void write(json::Writer& w, const EventTime& t);
};
struct NewCalendarEventForm {
    using type = NewCalendarEvent;
    static json::Decoded<NewCalendarEvent> from_value(const json::Value& v);
    static void write(json::Writer& w, const NewCalendarEvent& e);
};
struct UpdateCalendarEventForm {
    using type = UpdateCalendarEvent;
    static json::Decoded<UpdateCalendarEvent> from_value(const json::Value& v);
};

}  // namespace wf::wire
