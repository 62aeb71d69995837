/*
 * Turns iCalendar text into IcalEvent records, writes a new event as a complete VCALENDAR object,
 * and edits one event inside an object already fetched. Reading walks libical's component tree,
 * but the text is also split into content lines wherever its exact wording matters: for DURATION
 * values and for editing. An edit first reads the fetched text back into an event, compares that
 * with the wanted one, and collects line replacements and additions. The text is then put together
 * again from the fetched lines, so properties that the edit doesn't touch keep their bytes. The
 * functions keep no state between calls.
 */
#include "calendar/ical.h"

#include <libical/ical.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "calendar/ical_parts.h"
#include "calendar/recurrence.h"
#include "util/text_value.h"

namespace wf::calendar {
namespace {

using namespace ical_parts;

// Accepts a null property, so callers can pass the result of a property lookup straight in. A TEXT
// value comes back with its escapes resolved; another kind of value comes back in its iCalendar
// spelling.
std::optional<std::string> text_of(icalproperty* p) {
    if (!p) return std::nullopt;
    const char* v = nullptr;
    icalvalue* value = icalproperty_get_value(p);
    if (!value) return std::nullopt;
    if (icalvalue_isa(value) == ICAL_TEXT_VALUE)
        v = icalvalue_get_text(value);
    else
        v = icalproperty_get_value_as_string(p);
    if (!v) return std::nullopt;
    // Copied because the characters belong to libical, not to the caller.
    return std::string(v);
}

// DTSTART, DTEND or RECURRENCE-ID of the component: none when absent or unreadable. `zone` is
// set to the zone the time was read in, when it named a known one.
std::optional<EventTime> time_property(icalcomponent* root, icalcomponent* c,
                                       icalproperty_kind kind, icaltimezone** zone = nullptr) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return std::nullopt;
    icalvalue* v = icalproperty_get_value(p);
    if (!v) return std::nullopt;
    const icalvalue_kind vk = icalvalue_isa(v);
    // The value may have been parsed as another kind, whose fields don't form a point in time, so
    // the kind is checked before the time is taken out.
    if (vk != ICAL_DATETIME_VALUE && vk != ICAL_DATE_VALUE) return std::nullopt;
    struct icaltimetype t = icalvalue_get_datetime(v);
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return std::nullopt;
    // Must come before date_of and instant_of, so that a day that doesn't exist in the calendar
    // drops the property instead of being converted.
    if (!is_valid_date(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)))
        return std::nullopt;
    if (t.is_date) return EventTime{date_of(t)};
    // A UTC time needs no zone, and zone_of may find none; both reach instant_of as null. `*zone`
    // is written just on this path, not for a date or an unreadable time, so the caller has to set
    // it to null beforehand.
    icaltimezone* z = icaltime_is_utc(t) ? nullptr : zone_of(root, p);
    if (zone) *zone = z;
    return EventTime{instant_of(t, z)};
}

// The TZID parameter's text of a property.
std::optional<std::string> tzid_of(icalcomponent* c, icalproperty_kind kind) {
    // Gives the name as the object spells it, whether or not a zone of that name is known; the
    // caller has to check that first.
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return std::nullopt;
    icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (!tz) return std::nullopt;
    const char* tzid = icalparameter_get_tzid(tz);
    if (!tzid || !*tzid) return std::nullopt;
    return std::string(tzid);
}

// A missing PARTSTAT counts as NeedsAction, which is also the default in RFC 5545. Values without
// a counterpart here, such as DELEGATED, end up there too.
AttendeeStatus attendee_status(icalproperty* p) {
    icalparameter* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    if (!ps) return AttendeeStatus::NeedsAction;
    switch (icalparameter_get_partstat(ps)) {
        case ICAL_PARTSTAT_ACCEPTED:
            return AttendeeStatus::Accepted;
        case ICAL_PARTSTAT_DECLINED:
            return AttendeeStatus::Declined;
        case ICAL_PARTSTAT_TENTATIVE:
            return AttendeeStatus::Tentative;
        default:
            return AttendeeStatus::NeedsAction;
    }
}

// The address of a CAL-ADDRESS value: URI schemes are case-insensitive (RFC 3986 3.1), so
// "MAILTO:" is taken off as "mailto:" is.
std::string address_of(std::string value) {
    static constexpr std::string_view kScheme = "mailto:";
    if (value.size() >= kScheme.size()) {
        bool same = true;
        for (std::size_t i = 0; i < kScheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(value[i])) == kScheme[i];
        if (same) value.erase(0, kScheme.size());
    }
    return value;
}

std::vector<Attendee> attendees_of(icalcomponent* c) {
    std::vector<Attendee> out;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
        const char* v = icalproperty_get_attendee(p);
        if (!v) continue;
        Attendee a;
        a.email = address_of(v);
        if (icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) {
            if (const char* name = icalparameter_get_cn(cn)) a.name = name;
        }
        a.status = attendee_status(p);
        out.push_back(std::move(a));
    }
    return out;
}

// One logical content line: its physical lines as fetched (line ends included) and unfolded.
struct ContentLine {
    // Joining the `raw` of all lines in order gives back the input exactly. edit_ical_object
    // depends on this to leave untouched lines as they were.
    std::string raw;
    std::string text;
    std::string name;  // upper case, before ';' or ':'
};

// Folded input is joined in `text` but kept in `raw`: "SUMMARY:ab\r\n cd\r\n" becomes one line
// with the text "SUMMARY:abcd" and both physical lines in `raw`. Bare LF line ends work as well as
// CR LF.
std::vector<ContentLine> split_lines(std::string_view data) {
    std::vector<ContentLine> out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t end = data.find('\n', i);
        std::size_t next = end == std::string_view::npos ? data.size() : end + 1;
        std::string_view phys = data.substr(i, next - i);
        std::string_view content = phys;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.remove_suffix(1);
        // `phys` holds at least one character, because `next` is past `i`, so phys[0] exists. A
        // leading blank on the very first line has nothing to continue and starts a line of its
        // own.
        if ((phys[0] == ' ' || phys[0] == '\t') && !out.empty()) {
            out.back().raw.append(phys);
            out.back().text.append(content.substr(1));
        } else {
            out.push_back({std::string(phys), std::string(content), {}});
        }
        i = next;
    }
    // Names are taken after all folds are joined, since a fold may fall inside the name itself.
    // Without ';' or ':' the whole line becomes the name.
    for (auto& l : out) {
        std::size_t stop = l.text.find_first_of(";:");
        std::string name = l.text.substr(0, stop);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        l.name = std::move(name);
    }
    return out;
}

// For ATTENDEE;CN="a:b":mailto:x the result is "mailto:x", as the colon inside the quotes is
// passed over. A line without a separating colon gives an empty string.
std::string value_after_colon(const std::string& text) {
    // The first ':' outside a quoted parameter value ends the name and parameters.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ':' && !quoted) return text.substr(i + 1);
    }
    return {};
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The DURATION value each VEVENT of the text carries, in the order the VEVENTs stand: libical
// keeps only its own reading of the value, which wraps large numbers.
std::vector<std::optional<std::string>> durations_as_written(std::string_view data) {
    // Holds one slot for each VEVENT, empty when it has no DURATION, so that a position here
    // matches the position of the VEVENT in read_calendar.
    std::vector<std::optional<std::string>> out;
    std::vector<std::string> open;  // the components around the line
    for (const auto& l : split_lines(data)) {
        if (l.name == "BEGIN") {
            open.push_back(upper(value_after_colon(l.text)));
            if (open.back() == "VEVENT") out.emplace_back();
        } else if (l.name == "END") {
            if (!open.empty()) open.pop_back();
        } else if (l.name == "DURATION" && !open.empty() && open.back() == "VEVENT" &&
                   !out.empty() && !out.back()) {
            out.back() = value_after_colon(l.text);
        }
    }
    return out;
}

// Whether `word` (upper case) stands in the text in any letter case.
bool mentions(std::string_view text, std::string_view word) {
    // The lengths are added rather than subtracted, because text.size() - word.size() would wrap
    // around for a text shorter than the word.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && std::toupper(static_cast<unsigned char>(text[at + i])) == word[i])
            ++i;
        if (i == word.size()) return true;
    }
    return false;
}

// Without DTEND: DTSTART plus DURATION as written, else DTSTART.
EventTime end_of(icalcomponent* c, const EventTime& start,
                 const std::optional<std::string>& written) {
    // The value as written is tried first, then libical's rendering of it. If neither can be
    // parsed, the event ends where it starts.
    icalproperty* p = icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY);
    if (!p) return start;
    std::optional<Duration> d;
    if (written) d = parse_duration(*written);
    if (!d) {
        if (const char* v = icalproperty_get_value_as_string(p)) d = parse_duration(v);
    }
    if (!d) return start;
    return end_after(start, *d);
}

// Gives none when the component has no UID or no readable DTSTART; read_calendar then leaves the
// event out without recording an error. Other missing properties fall back to a default or stay
// unset.
std::optional<IcalEvent> event_of(icalcomponent* root, icalcomponent* c, const Uuid& calendar_id,
                                  const Uuid& account_id, const std::optional<std::string>& etag,
                                  const std::optional<std::string>& duration) {
    auto uid = text_of(icalcomponent_get_first_property(c, ICAL_UID_PROPERTY));
    if (!uid || uid->empty()) return std::nullopt;
    icaltimezone* start_zone = nullptr;
    auto start = time_property(root, c, ICAL_DTSTART_PROPERTY, &start_zone);
    if (!start) return std::nullopt;
    IcalEvent out;
    CalendarEvent& e = out.event;
    // A fresh id is made on each read, so two reads of the same object give different ids. The UID
    // kept in remote_id is what stays the same between them.
    e.id = Uuid::random_v4();
    e.calendar_id = calendar_id;
    e.account_id = account_id;
    e.remote_id = *uid;
    e.title = text_of(icalcomponent_get_first_property(c, ICAL_SUMMARY_PROPERTY)).value_or("");
    e.description = text_of(icalcomponent_get_first_property(c, ICAL_DESCRIPTION_PROPERTY));
    e.location = text_of(icalcomponent_get_first_property(c, ICAL_LOCATION_PROPERTY));
    e.start = *start;
    if (auto end = time_property(root, c, ICAL_DTEND_PROPERTY))
        e.end = *end;
    else
        e.end = end_of(c, *start, duration);
    e.all_day = std::holds_alternative<CivilDate>(e.start);
    // The zone is named only where the times were read in it: an unknown TZID reads as UTC.
    if (start_zone) e.time_zone = tzid_of(c, ICAL_DTSTART_PROPERTY);
    // The rule is stored with its "RRULE:" prefix, and just the first one is taken if the event
    // has several.
    if (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)) {
        if (const char* v = icalproperty_get_value_as_string(r); v && *v)
            e.recurrence_rule = std::string("RRULE:") + v;
    }
    switch (icalcomponent_get_status(c)) {
        case ICAL_STATUS_TENTATIVE:
            e.status = EventStatus::Tentative;
            break;
        case ICAL_STATUS_CANCELLED:
            e.status = EventStatus::Cancelled;
            break;
        default:
            e.status = EventStatus::Confirmed;
    }
    e.attendees = attendees_of(c);
    // The time of reading stands in until a LAST-MODIFIED with a time of day replaces it.
    e.updated_at = Instant::now();
    if (icalproperty* lm = icalcomponent_get_first_property(c, ICAL_LASTMODIFIED_PROPERTY)) {
        struct icaltimetype t = icalproperty_get_lastmodified(lm);
        if (!icaltime_is_null_time(t) && !t.is_date) e.updated_at = instant_of(t, nullptr);
    }
    e.remote_etag = etag;
    out.recurrence_id = time_property(root, c, ICAL_RECURRENCEID_PROPERTY);
    // Judged by the presence of the property, not by recurrence_id, which is none when the value
    // can't be read. Otherwise a changed instance with an unreadable RECURRENCE-ID would pass for
    // the series' master.
    out.is_override = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr;
    // Changed instances get no recurrence_end; their effect on the series is added to the master
    // in read_calendar.
    if (!out.is_override) e.recurrence_end = recurrence_end_of(root, c, e.start, e.end);
    return out;
}

// `index` counts VEVENTs over the whole text, not per calendar, so the caller passes the same
// variable for each VCALENDAR it reads.
void read_calendar(icalcomponent* vcal, IcalRead& out, const Uuid& calendar_id,
                   const Uuid& account_id, const std::optional<std::string>& etag,
                   const std::vector<std::optional<std::string>>& durations, std::size_t& index) {
    // Events before this position came from an earlier VCALENDAR in the same text and are kept out
    // of the matching below.
    const std::size_t first = out.events.size();
    for (icalcomponent* c = icalcomponent_get_first_component(vcal, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(vcal, ICAL_VEVENT_COMPONENT)) {
        // When the line reading found fewer events than libical, or was skipped, there is no
        // written value and end_of uses libical's.
        const std::optional<std::string> duration =
            index < durations.size() ? durations[index] : std::nullopt;
        // Advanced before event_of can reject the component; otherwise one dropped event would
        // give all later ones the wrong DURATION.
        ++index;
        if (auto e = event_of(vcal, c, calendar_id, account_id, etag, duration))
            out.events.push_back(*e);
    }
    // A changed instance moved past the rule's last one still belongs to the series.
    for (std::size_t i = first; i < out.events.size(); ++i) {
        CalendarEvent& master = out.events[i].event;
        if (out.events[i].is_override || !master.recurrence_end) continue;
        for (std::size_t j = first; j < out.events.size(); ++j) {
            const IcalEvent& o = out.events[j];
            if (!o.is_override || o.event.remote_id != master.remote_id) continue;
            if (seconds_of(o.event.end) > seconds_of(*master.recurrence_end))
                master.recurrence_end = Instant{seconds_of(o.event.end), 0};
        }
    }
}

}  // namespace

// Problems are collected in `errors` next to the events that could be read, so a caller may get
// both. Text that can't be parsed at all gives one error and no events.
IcalRead read_ical_events(std::string_view data, const Uuid& calendar_id, const Uuid& account_id,
                          const std::optional<std::string>& etag) {
    IcalRead out;
    ComponentHandle root = parse_object(data);
    if (!root) {
        out.errors.push_back("no iCalendar object could be read");
        return out;
    }
    // Most objects have no DURATION: they are not read line by line a second time.
    std::vector<std::optional<std::string>> durations;
    if (mentions(data, "DURATION")) durations = durations_as_written(data);
    std::size_t index = 0;
    switch (icalcomponent_isa(root.get())) {
        case ICAL_VCALENDAR_COMPONENT:
            read_calendar(root.get(), out, calendar_id, account_id, etag, durations, index);
            break;
        // libical wraps several top-level components in an XROOT. Each VCALENDAR under it is read,
        // and a sibling of another kind adds an error without stopping the rest.
        case ICAL_XROOT_COMPONENT:
            for (icalcomponent* c =
                     icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
                 c; c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
                if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT)
                    read_calendar(c, out, calendar_id, account_id, etag, durations, index);
                else
                    out.errors.push_back("not a VCALENDAR object");
            }
            break;
        default:
            out.errors.push_back("not a VCALENDAR object");
    }
    return out;
}

// A date gives eight digits such as 20240305, and an instant gives UTC with a trailing Z. Parts of
// a second are not written.
std::string format_ical_time(const EventTime& t) {
    char buf[32];
    if (auto* d = std::get_if<CivilDate>(&t)) {
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", d->year, d->month, d->day);
        return buf;
    }
    const auto& i = std::get<Instant>(t);
    // Rounds down to the day also before 1970, where plain division would round toward zero. For
    // -1 this gives day -1 and a remainder of 86399, so the text is 19691231T235959Z. It keeps
    // `rem` between 0 and 86399, which the hour, minute and second below rely on.
    const std::int64_t days =
        i.unix_seconds >= 0 ? i.unix_seconds / 86400 : -((-i.unix_seconds + 86399) / 86400);
    const std::int64_t rem = i.unix_seconds - days * 86400;
    const CivilDate d = civil_from_days(days);
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", d.year, d.month, d.day,
                  static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                  static_cast<int>(rem % 60));
    return buf;
}

std::string escape_ical_text(std::string_view text) {
    return escape_text_value(text);
}

namespace {

// One content line with CR LF, folded at 75 octets without splitting a UTF-8 sequence.
std::string folded(std::string_view line) {
    // `col` counts the octets on the current physical line. A line of 80 ASCII characters becomes
    // 75 of them, then a line with one blank and the other 5.
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(line[i]);
        // The lead byte tells how long the UTF-8 sequence is, so it is moved as a whole: a
        // two-byte character at column 74 would reach 76 and goes to the next line.
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        // A sequence cut off at the end of the text claims more bytes than are left; without this
        // limit `i` and `col` would run past the real end.
        len = std::min(len, line.size() - i);
        if (col + len > 75) {
            out += "\r\n ";
            // The blank that marks a continuation counts toward its 75 octets.
            col = 1;
        }
        out.append(line.substr(i, len));
        col += len;
        i += len;
    }
    out += "\r\n";
    return out;
}

// A date needs VALUE=DATE because DTSTART and DTEND are taken as date-times by default.
std::string time_line(std::string_view name, const EventTime& t) {
    if (std::holds_alternative<CivilDate>(t))
        return std::string(name) + ";VALUE=DATE:" + format_ical_time(t);
    return std::string(name) + ":" + format_ical_time(t);
}

// A time line in the zone, named by `tzid` as the object names it; in UTC or as a date where
// there is no zone or the time is a date.
std::string zoned_time_line(std::string_view name, const EventTime& t, icaltimezone* zone,
                            const std::optional<std::string>& tzid) {
    // All three conditions matter: a zone without a name can't be referred to, a name without a
    // zone can't be converted to, and a date has no zone.
    if (zone && tzid && std::holds_alternative<Instant>(t))
        return std::string(name) + ";TZID=" + *tzid + ":" +
               local_time_text(local_time_of(std::get<Instant>(t), zone));
    return time_line(name, t);
}

std::string now_stamp() {
    return format_ical_time(EventTime{Instant::now()});
}

// The VTIMEZONE of a system zone under the TZID we write, without the zone's history before
// `from` (RFC 5545 asks for one beside every TZID an object uses).
std::string vtimezone_text(icaltimezone* zone, const std::string& tzid, const Instant& from) {
    icalcomponent* system = icaltimezone_get_component(zone);
    if (!system) return {};
    // Works on a clone, since the component belongs to libical's shared zone. Cutting its history
    // or renaming it in place would change the zone for other users in the process.
    ComponentHandle vtz(icalcomponent_new_clone(system));
    icaltimezone_truncate_vtimezone(
        vtz.get(),
        icaltime_from_timet_with_zone(static_cast<time_t>(from.unix_seconds), 0,
                                      icaltimezone_get_utc_timezone()),
        icaltime_null_time(), 1);
    // The name inside the VTIMEZONE has to equal the TZID parameter on the time lines, and
    // libical's own zones may carry a different one.
    if (icalproperty* p = icalcomponent_get_first_property(vtz.get(), ICAL_TZID_PROPERTY))
        icalproperty_set_tzid(p, tzid.c_str());
    char* text = icalcomponent_as_ical_string_r(vtz.get());
    if (!text) return {};
    std::string out;
    // Splitting undoes libical's folding, and folded() then applies the same line rules as the
    // rest of the object.
    for (const auto& l : split_lines(text)) out += folded(l.text);
    // The _r variant hands its buffer to the caller, so it has to be freed here once the text has
    // been copied.
    icalmemory_free_buffer(text);
    return out;
}

}  // namespace

// Writes one VEVENT inside one VCALENDAR, with the VTIMEZONE ahead of it when a zone is used.
// folded() supplies the CR LF after each line, so the pieces are simply appended.
std::string build_vevent_text(const NewEventText& e) {
    icaltimezone* zone = writing_zone(e.time_zone);
    const bool timed =
        std::holds_alternative<Instant>(e.start) || std::holds_alternative<Instant>(e.end);
    // Dates carry no TZID, so an all-day event gets neither a zone name nor a VTIMEZONE.
    if (!timed) zone = nullptr;
    // Set together with `zone`, so the time lines and the rule see both or neither. With no usable
    // zone, the times are written in UTC even if e.time_zone names one.
    const std::optional<std::string> tzid = zone ? e.time_zone : std::nullopt;
    std::string out;
    out += folded("BEGIN:VCALENDAR");
    out += folded("VERSION:2.0");
    out += folded("PRODID:-//Wrenfold//CalDAV Client//EN");
    if (zone) {
        // `zone` survives only when at least one of the two times is an instant, so if the start
        // isn't one, reading the end as an instant can't throw.
        const Instant from = std::holds_alternative<Instant>(e.start) ? std::get<Instant>(e.start)
                                                                      : std::get<Instant>(e.end);
        out += vtimezone_text(zone, *tzid, from);
    }
    out += folded("BEGIN:VEVENT");
    out += folded("UID:" + escape_ical_text(e.uid));
    out += folded("DTSTAMP:" + now_stamp());
    out += folded(zoned_time_line("DTSTART", e.start, zone, tzid));
    out += folded(zoned_time_line("DTEND", e.end, zone, tzid));
    out += folded("SUMMARY:" + escape_ical_text(e.title));
    if (e.description) out += folded("DESCRIPTION:" + escape_ical_text(*e.description));
    if (e.location) out += folded("LOCATION:" + escape_ical_text(*e.location));
    if (e.recurrence_rule)
        out += folded("RRULE:" + rule_for_writing(*e.recurrence_rule, e.start, tzid));
    out += folded("END:VEVENT");
    out += folded("END:VCALENDAR");
    return out;
}

// ---- editing a fetched object ----

namespace {

// Where a content line's value begins: after the first ':' outside a quoted parameter value.
std::size_t value_start(const std::string& text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ':' && !quoted) return i + 1;
    }
    // Without a separating colon the whole line counts as name, and the value is empty.
    return text.size();
}

// The TZID parameter of a content line, if any.
std::optional<std::string> tzid_param(const std::string& text) {
    // The search runs on an upper-case copy so that "tzid=" is found too. Upper-casing keeps the
    // length, so positions carry over to `text`, from which the value is cut with its own letter
    // case: "DTSTART;TZID=Europe/Paris:20240305T090000" gives Europe/Paris.
    const std::string head = upper(text.substr(0, text.find(':')));
    const std::size_t at = head.find(";TZID=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t b = at + 6;
    std::size_t e = text.find_first_of(";:", b);
    std::string v = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// A changed time, in the zone `tzid` names when the object or the system knows it, else UTC.
std::string changed_time_line(std::string_view name, const EventTime& t, icalcomponent* root,
                              const std::optional<std::string>& tzid) {
    icaltimezone* zone = tzid ? zone_named(root, tzid->c_str()) : nullptr;
    return zoned_time_line(name, t, zone, tzid);
}

// An EXDATE line with each of its times moved by `delta` seconds (whole days for dates), in the
// form it had: when the series' start moves, the occurrences taken out move with it.
std::string shifted_exdate_line(const std::string& text, std::int64_t delta, icalcomponent* root,
                                icaltimezone* series_zone) {
    const std::size_t at = value_start(text);
    const std::optional<std::string> tzid = tzid_param(text);
    // A line without a TZID takes the series' zone for its local times.
    icaltimezone* zone = tzid ? zone_named(root, tzid->c_str()) : series_zone;
    // Rounds to the nearest whole day, half a day going away from zero. A move of 23 hours (82800
    // + 43200 = 126000) and one of 25 hours (90000 + 43200 = 133200) both give 1, and one hour
    // gives 0.
    const std::int64_t days = (delta >= 0 ? delta + 43200 : delta - 43200) / 86400;
    // The name and parameters are copied unchanged, which holds because the values below keep
    // their kind and zone.
    std::string out = text.substr(0, at);
    std::size_t from = at;
    bool first = true;
    // The last value has no comma after it, so `comma` becomes text.size() and `from` ends one
    // past it, which stops the loop.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        const std::string value = text.substr(from, comma - from);
        std::string moved = value;
        icaltimetype t = icaltime_from_string(value.c_str());
        // A value libical can't read leaves its error number set; clearing it keeps that from
        // being taken for a failure of a later call. Such a value stays in the line unmoved.
        icalerror_clear_errno();
        if (!icaltime_is_null_time(t)) {
            if (t.is_date) {
                const CivilDate d = civil_from_days(days_from_civil(date_of(t)) + days);
                moved = format_ical_time(EventTime{d});
            } else if (icaltime_is_utc(t)) {
                moved = format_ical_time(
                    EventTime{Instant{instant_of(t, nullptr).unix_seconds + delta, 0}});
            } else {
                const Instant i{instant_of(t, zone).unix_seconds + delta, 0};
                moved = local_time_text(local_time_of(i, zone));
            }
        }
        if (!first) out += ",";
        out += moved;
        first = false;
        from = comma + 1;
    }
    return out;
}

}  // namespace

// Changes the series' master, or the plain event, and leaves changed instances alone. Fails with a
// parse error when the text has no such event. Differences are found by comparing `wanted` with a
// new read of `fetched`, not with what the caller last saw.
Result<std::string, CalendarError> edit_ical_object(std::string_view fetched,
                                                    const CalendarEvent& wanted) {
    const IcalRead current = read_ical_events(fetched, wanted.calendar_id, wanted.account_id, {});
    const IcalEvent* master = nullptr;
    for (const auto& e : current.events)
        if (!e.is_override) {
            master = &e;
            break;
        }
    if (!master) return Err{CalendarError::parse("the fetched object holds no event to change")};
    const CalendarEvent& had = master->event;
    // Parsed again because read_ical_events doesn't hand out its tree, and the zone lookups below
    // need the object's own VTIMEZONEs.
    ComponentHandle root = parse_object(fetched);

    std::vector<ContentLine> lines = split_lines(fetched);
    // Find the master VEVENT's own lines: depth 2 inside the first VEVENT without RECURRENCE-ID.
    std::size_t begin = 0, end = 0;
    {
        int depth = 0;
        std::size_t cand = 0;
        bool in_event = false, is_override = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& l = lines[i];
            if (l.name == "BEGIN") {
                ++depth;
                // `depth` already includes the line just read: BEGIN:VCALENDAR makes it 1,
                // BEGIN:VEVENT 2 and a VALARM inside it 3.
                if (depth == 2 && upper(value_after_colon(l.text)) == "VEVENT") {
                    in_event = true;
                    is_override = false;
                    cand = i;
                }
            } else if (l.name == "END") {
                // Tested before `depth` goes down, so 2 means the VEVENT itself is closing. The
                // decision waits until here because RECURRENCE-ID may stand anywhere among the
                // event's properties.
                if (depth == 2 && in_event) {
                    in_event = false;
                    if (!is_override) {
                        begin = cand;
                        end = i;
                        break;
                    }
                }
                --depth;
            } else if (in_event && depth == 2 && l.name == "RECURRENCE-ID") {
                is_override = true;
            }
        }
        // Zero can stand for "not found", since an END:VEVENT at depth 2 has at least two BEGIN
        // lines before it.
        if (end == 0)
            return Err{CalendarError::parse("the fetched object holds no event to change")};
    }
    // Indices of the master's own properties (not those of its VALARMs).
    auto own_all = [&](std::string_view name) {
        std::vector<std::size_t> found;
        // This depth is relative to the master: 0 is the event itself, and anything nested in it
        // is higher.
        int depth = 0;
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (lines[i].name == "BEGIN")
                ++depth;
            else if (lines[i].name == "END")
                --depth;
            else if (depth == 0 && lines[i].name == name)
                found.push_back(i);
        }
        return found;
    };
    auto own = [&](std::string_view name) -> std::optional<std::size_t> {
        auto found = own_all(name);
        if (found.empty()) return std::nullopt;
        return found.front();
    };
    // An entry without text removes its line. Lines are emptied rather than erased from `lines`,
    // so the indices collected here stay valid until the text is put together.
    std::vector<std::pair<std::size_t, std::optional<std::string>>> replace;  // index, new text
    std::vector<std::string> add;                                             // before END:VEVENT
    std::string zone_block;  // a VTIMEZONE the object lacks, before the master

    // An unchanged value leaves its line alone, with its parameters and folding. A changed one
    // replaces the line without the old parameters, a cleared one removes it, and one that had no
    // line is added.
    auto set_text = [&](std::string_view name, const std::optional<std::string>& was,
                        const std::optional<std::string>& now) {
        if (was == now) return;
        auto at = own(name);
        std::optional<std::string> line;
        if (now) line = std::string(name) + ":" + escape_ical_text(*now);
        if (at)
            replace.emplace_back(*at, line);
        else if (line)
            add.push_back(*line);
    };
    // A missing SUMMARY was read as an empty title, so wanting an empty title doesn't add a line.
    set_text("SUMMARY", had.title, wanted.title);
    set_text("DESCRIPTION", had.description, wanted.description);
    set_text("LOCATION", had.location, wanted.location);

    // A changed zone writes both times in it; otherwise a changed time keeps the zone its line
    // had.
    const bool zone_changed = had.time_zone != wanted.time_zone;
    const bool start_changed = had.start != wanted.start || zone_changed;
    const bool end_changed = had.end != wanted.end || zone_changed;
    // With a changed zone, wanting none gives no TZID, and the time is written in UTC.
    auto zone_for_line = [&](const std::optional<std::string>& line_tzid) {
        return zone_changed ? wanted.time_zone : line_tzid;
    };
    // A VTIMEZONE is added just when the new TZID has none in the object yet; a second one under
    // the same name would be a duplicate.
    if (zone_changed && wanted.time_zone && std::holds_alternative<Instant>(wanted.start) &&
        !icalcomponent_get_timezone(root.get(), wanted.time_zone->c_str())) {
        if (icaltimezone* system = writing_zone(wanted.time_zone))
            zone_block = vtimezone_text(system, *wanted.time_zone, std::get<Instant>(wanted.start));
    }
    // Filled in even when DTSTART itself stays as it is, because an added DTEND and a changed rule
    // use the start's zone.
    std::optional<std::string> start_tz;
    if (auto at = own("DTSTART")) {
        start_tz = zone_for_line(tzid_param(lines[*at].text));
        if (start_changed)
            replace.emplace_back(*at,
                                 changed_time_line("DTSTART", wanted.start, root.get(), start_tz));
    }
    // DTEND keeps the TZID of its own line, which may differ from the start's.
    if (auto at = own("DTEND")) {
        if (end_changed)
            replace.emplace_back(*at,
                                 changed_time_line("DTEND", wanted.end, root.get(),
                                                   zone_for_line(tzid_param(lines[*at].text))));
    } else if (auto dur = own("DURATION")) {
        if (start_changed || end_changed) {
            replace.emplace_back(*dur, std::nullopt);
            add.push_back(changed_time_line("DTEND", wanted.end, root.get(), start_tz));
        }
    } else if (end_changed) {
        add.push_back(changed_time_line("DTEND", wanted.end, root.get(), start_tz));
    }
    if (had.recurrence_rule != wanted.recurrence_rule) {
        auto at = own("RRULE");
        std::optional<std::string> line;
        if (wanted.recurrence_rule)
            line = "RRULE:" + rule_for_writing(*wanted.recurrence_rule, wanted.start, start_tz);
        if (at)
            replace.emplace_back(*at, line);
        else if (line)
            add.push_back(*line);
    }
    // The occurrences taken out of a series move with its start.
    if (had.recurrence_end && had.start.index() == wanted.start.index()) {
        const std::int64_t delta = seconds_of(wanted.start) - seconds_of(had.start);
        if (delta != 0) {
            icaltimezone* series_zone =
                had.time_zone ? zone_named(root.get(), had.time_zone->c_str()) : nullptr;
            for (std::size_t at : own_all("EXDATE"))
                replace.emplace_back(
                    at, shifted_exdate_line(lines[at].text, delta, root.get(), series_zone));
        }
    }
    // Refreshed on each edit, even when nothing else differs, so the result need not equal the
    // fetched text.
    if (auto at = own("DTSTAMP")) replace.emplace_back(*at, "DTSTAMP:" + now_stamp());

    for (auto& [i, text] : replace) {
        if (text)
            lines[i].raw = folded(*text);
        else
            lines[i].raw.clear();
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // `begin` is the master's BEGIN:VEVENT, so the zone lands inside the VCALENDAR and outside
        // the event, while additions go right before END:VEVENT. Other components, unknown
        // properties and changed instances pass through from `raw`.
        if (i == begin) out += zone_block;
        if (i == end)
            for (const auto& a : add) out += folded(a);
        out += lines[i].raw;
    }
    return out;
}

}  // namespace wf::calendar
