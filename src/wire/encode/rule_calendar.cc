#include "wire/encode/rule_calendar.h"

#include "wire/decode/calendar_event.h"
#include "wire/decode/rule.h"
#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

constexpr json::Field<Calendar> kCalendarFields[] = {
    out<&Calendar::id>("id"),
    out<&Calendar::account_id>("account_id"),
    out<&Calendar::name>("name"),
    out<&Calendar::color>("color"),
    out<&Calendar::is_primary>("is_primary"),
    out<&Calendar::is_writable>("is_writable"),
    out<&Calendar::remote_id>("remote_id"),
    out<&Calendar::visible>("visible"),
};
constexpr json::RecordSpec<Calendar> kCalendarSpec{"struct Calendar", kCalendarFields};

// Attendees and the event status are written by their column codecs: the event table keeps them
// in these forms.
constexpr json::Field<CalendarEvent> kEventFields[] = {
    out<&CalendarEvent::id>("id"),
    out<&CalendarEvent::calendar_id>("calendar_id"),
    out<&CalendarEvent::account_id>("account_id"),
    out<&CalendarEvent::title>("title"),
    out<&CalendarEvent::description>("description"),
    out<&CalendarEvent::location>("location"),
    out<&CalendarEvent::start>("start"),
    out<&CalendarEvent::end>("end"),
    out<&CalendarEvent::all_day>("all_day"),
    out<&CalendarEvent::recurrence_rule>("recurrence_rule"),
    out<&CalendarEvent::attendees>("attendees"),
    out<&CalendarEvent::status>("status"),
    out<&CalendarEvent::remote_id>("remote_id"),
    out<&CalendarEvent::remote_etag>("remote_etag"),
    out<&CalendarEvent::updated_at>("updated_at"),
    out<&CalendarEvent::time_zone>("time_zone"),
};
constexpr json::RecordSpec<CalendarEvent> kEventSpec{"struct CalendarEvent", kEventFields};

constexpr json::Field<Signature> kSignatureFields[] = {
    out<&Signature::id>("id"),
    out<&Signature::account_id>("account_id"),
    out<&Signature::name>("name"),
    out<&Signature::content_html>("content_html"),
    out<&Signature::is_default>("is_default"),
    out<&Signature::created_at>("created_at"),
};
constexpr json::RecordSpec<Signature> kSignatureSpec{"struct Signature", kSignatureFields};

}  // namespace

// create_rule and update_rule send the same form back: the argument reader's table writes it.
void Encoder<Rule>::write(json::Writer& w, const Rule& r) {
    RuleForm::write(w, r);
}

void Encoder<Calendar>::write(json::Writer& w, const Calendar& c) {
    json::write_record(w, c, kCalendarSpec);
}

void Encoder<EventTime>::write(json::Writer& w, const EventTime& t) {
    EventTimeForm::write(w, t);
}

void Encoder<CalendarEvent>::write(json::Writer& w, const CalendarEvent& e) {
    json::write_record(w, e, kEventSpec);
}

// The event's fields with this occurrence's times, then the series' own (null for a single
// event): the calendar views place the first, the event dialog edits the second.
void Encoder<EventOccurrence>::write(json::Writer& w, const EventOccurrence& o) {
    w.begin_object();
    json::write_record_fields(w, o.event, kEventSpec);
    w.key("series_start");
    if (o.series_start)
        EventTimeForm::write(w, *o.series_start);
    else
        w.null();
    w.key("series_end");
    if (o.series_end)
        EventTimeForm::write(w, *o.series_end);
    else
        w.null();
    w.end_object();
}

void Encoder<ThemeMode>::write(json::Writer& w, const ThemeMode& m) {
    w.string(theme_mode_word(m));
}

void Encoder<AiProvider>::write(json::Writer& w, const AiProvider& p) {
    w.string(ai_provider_word(p));
}

void Encoder<Signature>::write(json::Writer& w, const Signature& s) {
    json::write_record(w, s, kSignatureSpec);
}

}  // namespace wf::wire
