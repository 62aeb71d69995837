#include "calendar/ical.h"

#include <libical/ical.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "util/text_value.h"

namespace wf::calendar {
namespace {

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentHandle = std::unique_ptr<icalcomponent, ComponentDeleter>;

// libical reports problems through a global error state and, in some builds, by aborting;
// errors must stay values here.
void quiet_libical() {
    static const bool once = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)once;
}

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
    return std::string(v);
}

icaltimezone* zone_for(icalcomponent* root, icalproperty* p) {
    icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (!tz) return nullptr;
    const char* tzid = icalparameter_get_tzid(tz);
    if (!tzid || !*tzid) return nullptr;
    if (root) {
        if (icaltimezone* z = icalcomponent_get_timezone(root, tzid)) return z;
    }
    return icaltimezone_get_builtin_timezone(tzid);
}

Instant instant_of(struct icaltimetype t, icaltimezone* zone) {
    if (icaltime_is_utc(t) || !zone) zone = icaltimezone_get_utc_timezone();
    const time_t secs = icaltime_as_timet_with_zone(t, zone);
    return Instant{static_cast<std::int64_t>(secs), 0};
}

CivilDate date_of(struct icaltimetype t) {
    return CivilDate{t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)};
}

// DTSTART or DTEND of the component: none when absent or unreadable.
std::optional<EventTime> time_property(icalcomponent* root, icalcomponent* c,
                                       icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return std::nullopt;
    icalvalue* v = icalproperty_get_value(p);
    if (!v) return std::nullopt;
    const icalvalue_kind vk = icalvalue_isa(v);
    if (vk != ICAL_DATETIME_VALUE && vk != ICAL_DATE_VALUE) return std::nullopt;
    struct icaltimetype t = icalvalue_get_datetime(v);
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return std::nullopt;
    if (!is_valid_date(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)))
        return std::nullopt;
    if (t.is_date) return EventTime{date_of(t)};
    return EventTime{instant_of(t, zone_for(root, p))};
}

std::optional<EventTime> end_from_duration(icalcomponent* c, const EventTime& start) {
    icalproperty* p = icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY);
    if (!p) return std::nullopt;
    struct icaldurationtype d = icalproperty_get_duration(p);
    if (icaldurationtype_is_bad_duration(d)) return std::nullopt;
    const std::int64_t sign = d.is_neg ? -1 : 1;
    if (auto* date = std::get_if<CivilDate>(&start)) {
        const std::int64_t days = sign * (static_cast<std::int64_t>(d.days) + 7LL * d.weeks);
        return EventTime{civil_from_days(days_from_civil(*date) + days)};
    }
    const auto& s = std::get<Instant>(start);
    return EventTime{Instant{s.unix_seconds + icaldurationtype_as_int(d), s.nanos}};
}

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

std::vector<Attendee> attendees_of(icalcomponent* c) {
    std::vector<Attendee> out;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
        const char* v = icalproperty_get_attendee(p);
        if (!v) continue;
        std::string email(v);
        if (email.rfind("mailto:", 0) == 0) email.erase(0, 7);
        Attendee a;
        a.email = std::move(email);
        if (icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) {
            if (const char* name = icalparameter_get_cn(cn)) a.name = name;
        }
        a.status = attendee_status(p);
        out.push_back(std::move(a));
    }
    return out;
}

std::optional<IcalEvent> event_of(icalcomponent* root, icalcomponent* c, const Uuid& calendar_id,
                                  const Uuid& account_id, const std::optional<std::string>& etag) {
    auto uid = text_of(icalcomponent_get_first_property(c, ICAL_UID_PROPERTY));
    if (!uid || uid->empty()) return std::nullopt;
    auto start = time_property(root, c, ICAL_DTSTART_PROPERTY);
    if (!start) return std::nullopt;
    IcalEvent out;
    CalendarEvent& e = out.event;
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
    else if (auto d = end_from_duration(c, *start))
        e.end = *d;
    else
        e.end = *start;
    e.all_day = std::holds_alternative<CivilDate>(e.start);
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
    e.updated_at = Instant::now();
    if (icalproperty* lm = icalcomponent_get_first_property(c, ICAL_LASTMODIFIED_PROPERTY)) {
        struct icaltimetype t = icalproperty_get_lastmodified(lm);
        if (!icaltime_is_null_time(t) && !t.is_date) e.updated_at = instant_of(t, nullptr);
    }
    e.remote_etag = etag;
    out.is_override = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr;
    return out;
}

void read_calendar(icalcomponent* vcal, IcalRead& out, const Uuid& calendar_id,
                   const Uuid& account_id, const std::optional<std::string>& etag) {
    for (icalcomponent* c = icalcomponent_get_first_component(vcal, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(vcal, ICAL_VEVENT_COMPONENT)) {
        if (auto e = event_of(vcal, c, calendar_id, account_id, etag)) out.events.push_back(*e);
    }
}

}  // namespace

IcalRead read_ical_events(std::string_view data, const Uuid& calendar_id, const Uuid& account_id,
                          const std::optional<std::string>& etag) {
    quiet_libical();
    IcalRead out;
    const std::string text(data);
    ComponentHandle root(icalparser_parse_string(text.c_str()));
    if (!root) {
        out.errors.push_back("no iCalendar object could be read");
        return out;
    }
    switch (icalcomponent_isa(root.get())) {
        case ICAL_VCALENDAR_COMPONENT:
            read_calendar(root.get(), out, calendar_id, account_id, etag);
            break;
        case ICAL_XROOT_COMPONENT:
            for (icalcomponent* c =
                     icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
                 c; c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
                if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT)
                    read_calendar(c, out, calendar_id, account_id, etag);
                else
                    out.errors.push_back("not a VCALENDAR object");
            }
            break;
        default:
            out.errors.push_back("not a VCALENDAR object");
    }
    return out;
}

std::string format_ical_time(const EventTime& t) {
    char buf[32];
    if (auto* d = std::get_if<CivilDate>(&t)) {
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", d->year, d->month, d->day);
        return buf;
    }
    const auto& i = std::get<Instant>(t);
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
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(line[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        len = std::min(len, line.size() - i);
        if (col + len > 75) {
            out += "\r\n ";
            col = 1;
        }
        out.append(line.substr(i, len));
        col += len;
        i += len;
    }
    out += "\r\n";
    return out;
}

std::string time_line(std::string_view name, const EventTime& t) {
    if (std::holds_alternative<CivilDate>(t))
        return std::string(name) + ";VALUE=DATE:" + format_ical_time(t);
    return std::string(name) + ":" + format_ical_time(t);
}

std::string rule_value(std::string_view rule) {
    if (rule.size() >= 6 && rule.substr(0, 6) == "RRULE:") rule.remove_prefix(6);
    return std::string(rule);
}

std::string now_stamp() {
    return format_ical_time(EventTime{Instant::now()});
}

}  // namespace

std::string build_vevent_text(const NewEventText& e) {
    std::string out;
    out += folded("BEGIN:VCALENDAR");
    out += folded("VERSION:2.0");
    out += folded("PRODID:-//Wrenfold//CalDAV Client//EN");
    out += folded("BEGIN:VEVENT");
    out += folded("UID:" + escape_ical_text(e.uid));
    out += folded("DTSTAMP:" + now_stamp());
    out += folded(time_line("DTSTART", e.start));
    out += folded(time_line("DTEND", e.end));
    out += folded("SUMMARY:" + escape_ical_text(e.title));
    if (e.description) out += folded("DESCRIPTION:" + escape_ical_text(*e.description));
    if (e.location) out += folded("LOCATION:" + escape_ical_text(*e.location));
    if (e.recurrence_rule) out += folded("RRULE:" + rule_value(*e.recurrence_rule));
    out += folded("END:VEVENT");
    out += folded("END:VCALENDAR");
    return out;
}

// ---- editing a fetched object ----

namespace {

// One logical content line: its physical lines as fetched (line ends included) and unfolded.
struct ContentLine {
    std::string raw;
    std::string text;
    std::string name;  // upper case, before ';' or ':'
};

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
        if ((phys[0] == ' ' || phys[0] == '\t') && !out.empty()) {
            out.back().raw.append(phys);
            out.back().text.append(content.substr(1));
        } else {
            out.push_back({std::string(phys), std::string(content), {}});
        }
        i = next;
    }
    for (auto& l : out) {
        std::size_t stop = l.text.find_first_of(";:");
        std::string name = l.text.substr(0, stop);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        l.name = std::move(name);
    }
    return out;
}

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

// The TZID parameter of a content line, if any.
std::optional<std::string> tzid_param(const std::string& text) {
    const std::string head = upper(text.substr(0, text.find(':')));
    const std::size_t at = head.find(";TZID=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t b = at + 6;
    std::size_t e = text.find_first_of(";:", b);
    std::string v = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// A time line for a changed time: in the zone the old line named when it can be found, else UTC.
std::string changed_time_line(std::string_view name, const EventTime& t, icalcomponent* root,
                              const std::optional<std::string>& tzid) {
    if (tzid && std::holds_alternative<Instant>(t)) {
        icaltimezone* zone = root ? icalcomponent_get_timezone(root, tzid->c_str()) : nullptr;
        if (!zone) zone = icaltimezone_get_builtin_timezone(tzid->c_str());
        if (zone) {
            struct icaltimetype local = icaltime_from_timet_with_zone(
                static_cast<time_t>(std::get<Instant>(t).unix_seconds), 0, zone);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", local.year, local.month,
                          local.day, local.hour, local.minute, local.second);
            return std::string(name) + ";TZID=" + *tzid + ":" + buf;
        }
    }
    return time_line(name, t);
}

}  // namespace

Result<std::string, std::string> edit_ical_object(std::string_view fetched,
                                                  const CalendarEvent& wanted) {
    quiet_libical();
    const IcalRead current = read_ical_events(fetched, wanted.calendar_id, wanted.account_id, {});
    const IcalEvent* master = nullptr;
    for (const auto& e : current.events)
        if (!e.is_override) {
            master = &e;
            break;
        }
    if (!master) return Err{std::string("the fetched object holds no event to change")};
    const CalendarEvent& had = master->event;
    const std::string root_text(fetched);
    ComponentHandle root(icalparser_parse_string(root_text.c_str()));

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
                if (depth == 2 && upper(value_after_colon(l.text)) == "VEVENT") {
                    in_event = true;
                    is_override = false;
                    cand = i;
                }
            } else if (l.name == "END") {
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
        if (end == 0) return Err{std::string("the fetched object holds no event to change")};
    }
    // Indices of the master's own properties (not those of its VALARMs).
    auto own = [&](std::string_view name) -> std::optional<std::size_t> {
        int depth = 0;
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (lines[i].name == "BEGIN")
                ++depth;
            else if (lines[i].name == "END")
                --depth;
            else if (depth == 0 && lines[i].name == name)
                return i;
        }
        return std::nullopt;
    };
    std::vector<std::pair<std::size_t, std::optional<std::string>>> replace;  // index, new text
    std::vector<std::string> add;                                             // before END:VEVENT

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
    set_text("SUMMARY", had.title, wanted.title);
    set_text("DESCRIPTION", had.description, wanted.description);
    set_text("LOCATION", had.location, wanted.location);

    const bool start_changed = had.start != wanted.start;
    const bool end_changed = had.end != wanted.end;
    std::optional<std::string> start_tz;
    if (auto at = own("DTSTART")) {
        start_tz = tzid_param(lines[*at].text);
        if (start_changed)
            replace.emplace_back(*at,
                                 changed_time_line("DTSTART", wanted.start, root.get(), start_tz));
    }
    if (auto at = own("DTEND")) {
        if (end_changed)
            replace.emplace_back(*at, changed_time_line("DTEND", wanted.end, root.get(),
                                                        tzid_param(lines[*at].text)));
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
        if (wanted.recurrence_rule) line = "RRULE:" + rule_value(*wanted.recurrence_rule);
        if (at)
            replace.emplace_back(*at, line);
        else if (line)
            add.push_back(*line);
    }
    if (auto at = own("DTSTAMP")) replace.emplace_back(*at, "DTSTAMP:" + now_stamp());

    // The line end the object uses, for the lines we add.
    for (auto& [i, text] : replace) {
        if (text)
            lines[i].raw = folded(*text);
        else
            lines[i].raw.clear();
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == end)
            for (const auto& a : add) out += folded(a);
        out += lines[i].raw;
    }
    return out;
}

}  // namespace wf::calendar
