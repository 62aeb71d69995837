#include "wire/decode/calendar_event.h"

#include <nlohmann/json.hpp>

#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::Value;

constexpr std::string_view kEventTimeNames[] = {"DateTime", "AllDay"};

// A text an update may leave alone (key missing), clear (null) or set.
struct TextUpdateValue {
    using type = TextUpdate;
    static Decoded<TextUpdate> from_value(const Value& v) {
        if (v.is_null()) return TextUpdate(std::optional<std::string>());
        WF_TRY(std::string text, json::read_string(v));
        return TextUpdate(std::optional<std::string>(std::move(text)));
    }
};

using N = NewCalendarEvent;
constexpr json::Field<N> kNewFields[] = {
    json::required<&N::calendar_id>("calendar_id"),
    json::required<&N::title>("title"),
    json::optional_field<&N::description>("description"),
    json::optional_field<&N::location>("location"),
    json::required<&N::start, EventTimeForm>("start"),
    json::required<&N::end, EventTimeForm>("end"),
    json::required<&N::all_day>("all_day"),
    json::optional_field<&N::recurrence_rule>("recurrence_rule"),
    json::omitted_at_default<&N::time_zone>("time_zone"),
};
constexpr json::RecordSpec<N> kNewSpec{"struct NewCalendarEvent", kNewFields};

// Every field optional: a missing key is "not given"; the array form still needs the first
// seven (the time zone came later and may be left off).
using U = UpdateCalendarEvent;
using OptionalTime = detail::OptionalValue<EventTimeForm>;
constexpr json::Field<U> kUpdateFields[] = {
    json::optional_field<&U::title>("title"),
    json::optional_field<&U::description, TextUpdateValue>("description"),
    json::optional_field<&U::location, TextUpdateValue>("location"),
    json::optional_field<&U::start, OptionalTime>("start"),
    json::optional_field<&U::end, OptionalTime>("end"),
    json::optional_field<&U::all_day>("all_day"),
    json::optional_field<&U::recurrence_rule, TextUpdateValue>("recurrence_rule"),
    json::omitted_at_default<&U::time_zone, TextUpdateValue>("time_zone"),
};
constexpr json::RecordSpec<U> kUpdateSpec{"struct UpdateCalendarEvent", kUpdateFields};

}  // namespace

Decoded<NewCalendarEvent> deserialize_new_calendar_event(const Value& v) {
    return json::read_record(v, kNewSpec);
}
Decoded<NewCalendarEvent> deserialize_new_calendar_event_seq(const Value& array) {
    return json::read_record_seq(array, kNewSpec);
}
Decoded<NewCalendarEvent> deserialize_new_calendar_event_map(const Value& object) {
    return json::read_record_map(object, kNewSpec);
}
std::optional<std::size_t> identify_new_calendar_event_field(std::string_view key) {
    return json::identify_field(kNewSpec, key);
}

Decoded<UpdateCalendarEvent> deserialize_update_calendar_event(const Value& v) {
    return json::read_record(v, kUpdateSpec);
}
Decoded<UpdateCalendarEvent> deserialize_update_calendar_event_seq(const Value& array) {
    return json::read_record_seq(array, kUpdateSpec);
}
Decoded<UpdateCalendarEvent> deserialize_update_calendar_event_map(const Value& object) {
    return json::read_record_map(object, kUpdateSpec);
}
std::optional<std::size_t> identify_update_calendar_event_field(std::string_view key) {
    return json::identify_field(kUpdateSpec, key);
}

Decoded<EventTime> read_event_time_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kEventTimeNames));
    WF_TRY(const Value* c, json::newtype_content(content));
    if (index == 0) {
        if (!c->is_string()) {
            return Err{json::invalid_type(json::describe_value(*c),
                                          "an RFC 3339 formatted date and time string")};
        }
        auto t = parse_rfc3339_relaxed(c->get_ref<const std::string&>());
        if (!t) return Err{json::custom_error(std::move(t).error().text)};
        return EventTime(*t);
    }
    if (!c->is_string())
        return Err{json::invalid_type(json::describe_value(*c), "a formatted date string")};
    auto d = parse_date_relaxed(c->get_ref<const std::string&>());
    if (!d) return Err{json::custom_error(std::move(d).error().text)};
    return EventTime(*d);
}
Decoded<EventTime> read_event_time_object(const Value& object) {
    return detail::read_one_key_object(object, read_event_time_variant);
}
Decoded<EventTime> deserialize_event_time(const Value& v) {
    return detail::read_enum_value(v, read_event_time_variant);
}
Decoded<std::optional<EventTime>> deserialize_optional_event_time(const Value& v) {
    return OptionalTime::from_value(v);
}

Decoded<EventTime> EventTimeForm::from_value(const Value& v) {
    return deserialize_event_time(v);
}
void EventTimeForm::write(json::Writer& w, const EventTime& t) {
    if (const auto* instant = std::get_if<Instant>(&t)) {
        w.begin_variant("DateTime");
        w.string(format_rfc3339(*instant, UtcSuffix::Z));
    } else {
        w.begin_variant("AllDay");
        w.string(format_date(std::get<CivilDate>(t)));
    }
    w.end_variant();
}

Decoded<NewCalendarEvent> NewCalendarEventForm::from_value(const Value& v) {
    return deserialize_new_calendar_event(v);
}
void NewCalendarEventForm::write(json::Writer& w, const NewCalendarEvent& e) {
    json::write_record(w, e, kNewSpec);
}

Decoded<UpdateCalendarEvent> UpdateCalendarEventForm::from_value(const Value& v) {
    return deserialize_update_calendar_event(v);
}

}  // namespace wf::wire
