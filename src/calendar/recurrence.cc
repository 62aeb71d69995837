#include "calendar/recurrence.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "calendar/ical.h"
#include "calendar/ical_parts.h"

namespace wf::calendar {
namespace {

using namespace ical_parts;

std::int64_t floor_days(std::int64_t seconds) {
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

std::string_view without_rule_name(std::string_view rule) {
    if (rule.size() >= 6) {
        std::string head(rule.substr(0, 6));
        for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (head == "RRULE:") rule.remove_prefix(6);
    }
    return rule;
}

// A repeating VEVENT's times on one line of seconds (seconds_of): instants for a timed series,
// UTC midnights of the dates for an all-day one.
struct Series {
    icaltimetype dtstart{};        // local in `zone`, UTC, floating, or a date
    icaltimezone* zone = nullptr;  // the series' zone; null for UTC and floating times
    bool dates = false;            // an all-day series
    std::vector<icalrecurrencetype> rules;
    std::vector<std::int64_t> rdates;
    std::set<std::int64_t> exdates;  // starts taken out
    std::set<std::int64_t> exdays;   // local days taken out whole (a DATE in a timed series)
};

// A time of the series' properties: in its own TZID, else (floating) in the series' zone.
std::int64_t key_of(const Series& s, icaltimetype t, icaltimezone* own_zone) {
    if (s.dates || t.is_date) return days_from_civil(date_of(t)) * 86400;
    return instant_of(t, own_zone ? own_zone : s.zone).unix_seconds;
}

std::int64_t local_day_of(const Series& s, std::int64_t start) {
    return days_from_civil(date_of(local_time_of(Instant{start, 0}, s.zone))) * 86400;
}

std::optional<Series> series_of(icalcomponent* root, icalcomponent* c) {
    icalproperty* sp = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    if (!sp) return std::nullopt;
    Series s;
    s.dtstart = icalproperty_get_dtstart(sp);
    if (icaltime_is_null_time(s.dtstart) || !icaltime_is_valid_time(s.dtstart)) return std::nullopt;
    s.dates = s.dtstart.is_date;
    if (!s.dates && !icaltime_is_utc(s.dtstart)) {
        // Floating and unknown-zone times are read as UTC; the rule steps through them alike.
        s.zone = zone_of(root, sp);
        s.dtstart.zone = s.zone;
    }
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype r = icalproperty_get_rrule(p);
        if (r.freq != ICAL_NO_RECURRENCE) s.rules.push_back(r);
    }
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype v = icalproperty_get_rdate(p);
        const icaltimetype t = icaltime_is_null_time(v.time) ? v.period.start : v.time;
        if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) continue;
        s.rdates.push_back(key_of(s, t, zone_of(root, p)));
    }
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype t = icalproperty_get_exdate(p);
        if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) continue;
        if (t.is_date && !s.dates)
            s.exdays.insert(days_from_civil(date_of(t)) * 86400);
        else
            s.exdates.insert(key_of(s, t, zone_of(root, p)));
    }
    if (s.rules.empty() && s.rdates.empty()) return std::nullopt;
    return s;
}

// The iterator of one rule, begun at the first of its starts not before `first` where the rule
// allows that (no COUNT: a counted rule must count from DTSTART), else at DTSTART.
icalrecur_iterator* iterator_from(const Series& s, const icalrecurrencetype& rule,
                                  std::optional<std::int64_t> first) {
    icalrecur_iterator* it = icalrecur_iterator_new(rule, s.dtstart);
    if (!it || rule.count != 0 || !first || *first <= key_of(s, s.dtstart, nullptr)) return it;
    icaltimetype from = s.dates ? icaltime_from_timet_with_zone(static_cast<time_t>(*first), 1,
                                                                icaltimezone_get_utc_timezone())
                                : local_time_of(Instant{*first, 0}, s.zone);
    from.zone = s.dtstart.zone;
    if (icalrecur_iterator_set_start(it, from)) return it;
    icalrecur_iterator_free(it);
    return icalrecur_iterator_new(rule, s.dtstart);
}

// Calls emit(start) for the series' starts up to `last`: each rule's (those before `first` may
// be left out), DTSTART (always the first instance) and the RDATEs. emit answers false to end
// the rule it is called for. False when a rule stopped at kMaxRuleSteps short of `last`.
template <class Emit>
bool each_start(const Series& s, std::optional<std::int64_t> first, std::int64_t last, Emit emit) {
    bool whole = true;
    for (const auto& rule : s.rules) {
        icalrecur_iterator* it = iterator_from(s, rule, first);
        if (!it) continue;
        for (std::size_t steps = 0;; ++steps) {
            if (steps == kMaxRuleSteps) {
                whole = false;
                break;
            }
            const icaltimetype t = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(t)) break;
            const std::int64_t k = key_of(s, t, nullptr);
            if (k > last || !emit(k)) break;
        }
        icalrecur_iterator_free(it);
    }
    const std::int64_t begin = key_of(s, s.dtstart, nullptr);
    if (begin <= last) emit(begin);
    for (std::int64_t k : s.rdates)
        if (k <= last) emit(k);
    return whole;
}

// The first VEVENT without RECURRENCE-ID and the VCALENDAR that holds it (its zones).
struct Master {
    icalcomponent* calendar = nullptr;
    icalcomponent* event = nullptr;
};
Master master_in(icalcomponent* root) {
    auto in_calendar = [](icalcomponent* cal) -> icalcomponent* {
        for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); c;
             c = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT))
            if (!icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) return c;
        return nullptr;
    };
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return {root, in_calendar(root)};
    for (icalcomponent* cal = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
         cal; cal = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
        if (icalcomponent* e = in_calendar(cal)) return {cal, e};
    return {};
}

// An object for a repeating event stored without one (a rule kept by an earlier version, or a
// service that sends the rule alone).
std::string object_of_rule(const CalendarEvent& e) {
    std::string start;
    if (std::holds_alternative<CivilDate>(e.start)) {
        start = "DTSTART;VALUE=DATE:" + format_ical_time(e.start);
    } else if (icaltimezone* zone = writing_zone(e.time_zone)) {
        start = "DTSTART;TZID=" + *e.time_zone + ":" +
                local_time_text(local_time_of(std::get<Instant>(e.start), zone));
    } else {
        start = "DTSTART:" + format_ical_time(e.start);
    }
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenfold//EN\r\nBEGIN:VEVENT\r\n"
           "UID:rule\r\n" +
           start + "\r\nRRULE:" + std::string(without_rule_name(*e.recurrence_rule)) +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

EventTime time_like(const EventTime& kind, std::int64_t seconds) {
    if (std::holds_alternative<CivilDate>(kind)) return civil_from_days(floor_days(seconds));
    return Instant{seconds, 0};
}

EventOccurrence occurrence_at(const CalendarEvent& series, std::int64_t start,
                              std::int64_t length) {
    EventOccurrence o;
    o.event = series;
    o.event.ical_object.reset();
    o.event.start = time_like(series.start, start);
    o.event.end = time_like(series.end, start + length);
    o.series_start = series.start;
    o.series_end = series.end;
    return o;
}

}  // namespace

std::optional<EventTime> ical_parts::recurrence_end_of(icalcomponent* root, icalcomponent* event,
                                                       const EventTime& start,
                                                       const EventTime& end) {
    auto s = series_of(root, event);
    if (!s) return std::nullopt;
    const std::int64_t length = std::max<std::int64_t>(0, seconds_of(end) - seconds_of(start));
    std::int64_t last = key_of(*s, s->dtstart, nullptr);
    for (const auto& rule : s->rules) {
        if (!icaltime_is_null_time(rule.until)) {
            // A day's slack: an UNTIL date, or one read in another zone, may end later that day.
            last = std::max(last, key_of(*s, rule.until, nullptr) + 86400);
            continue;
        }
        if (rule.count <= 0) return EventTime{kNeverEnds};
        icalrecur_iterator* it = icalrecur_iterator_new(rule, s->dtstart);
        if (!it) continue;
        bool counted = false;
        for (std::size_t steps = 0; steps < kMaxRuleSteps; ++steps) {
            const icaltimetype t = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(t)) {
                counted = true;
                break;
            }
            last = std::max(last, key_of(*s, t, nullptr));
        }
        icalrecur_iterator_free(it);
        if (!counted) return EventTime{kNeverEnds};
    }
    for (std::int64_t k : s->rdates) last = std::max(last, k);
    if (last + length >= kNeverEnds.unix_seconds) return EventTime{kNeverEnds};
    return EventTime{Instant{last + length, 0}};
}

std::vector<EventOccurrence> occurrences_between(const CalendarEvent& event, const Instant& from,
                                                 const Instant& to) {
    const std::vector<EventOccurrence> single{{event, std::nullopt, std::nullopt}};
    if (!event.recurrence_end) return single;
    if (!event.ical_object && !event.recurrence_rule) return single;
    const std::string object = event.ical_object ? *event.ical_object : object_of_rule(event);
    ComponentHandle root = parse_object(object);
    if (!root) return single;
    const Master m = master_in(root.get());
    if (!m.event) return single;
    auto s = series_of(m.calendar, m.event);
    if (!s) return single;

    const std::int64_t length =
        std::max<std::int64_t>(0, seconds_of(event.end) - seconds_of(event.start));
    const std::int64_t lo = from.unix_seconds;
    const std::int64_t hi = to.unix_seconds;

    // Changed instances of this series, by the start they replace (read only where the object
    // has any: each reading works out its zones again).
    IcalRead read;
    if (object.find("RECURRENCE-ID") != std::string::npos)
        read = read_ical_events(object, event.calendar_id, event.account_id, {});
    std::optional<std::string> uid;
    for (const auto& e : read.events)
        if (!e.is_override) {
            uid = e.event.remote_id;
            break;
        }
    std::map<std::int64_t, const CalendarEvent*> changed;
    for (const auto& e : read.events)
        if (e.is_override && e.recurrence_id && (!uid || e.event.remote_id == *uid))
            changed[seconds_of(*e.recurrence_id)] = &e.event;

    std::set<std::int64_t> starts;
    each_start(*s, lo - length - 2 * 86400, hi, [&](std::int64_t k) {
        if (k + length >= lo) starts.insert(k);
        return starts.size() < kMaxOccurrences;
    });

    std::vector<EventOccurrence> out;
    for (std::int64_t k : starts) {
        if (s->exdates.count(k) || changed.count(k)) continue;
        if (!s->exdays.empty() && s->exdays.count(local_day_of(*s, k))) continue;
        out.push_back(occurrence_at(event, k, length));
    }
    for (const auto& [rid, instance] : changed) {
        if (instance->status == EventStatus::Cancelled) continue;
        if (seconds_of(instance->end) < lo || seconds_of(instance->start) > hi) continue;
        EventOccurrence o = occurrence_at(event, seconds_of(instance->start), 0);
        o.event.title = instance->title;
        o.event.description = instance->description;
        o.event.location = instance->location;
        o.event.start = instance->start;
        o.event.end = instance->end;
        o.event.all_day = instance->all_day;
        o.event.status = instance->status;
        o.event.attendees = instance->attendees;
        out.push_back(std::move(o));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return seconds_of(a.event.start) < seconds_of(b.event.start);
    });
    if (out.size() > kMaxOccurrences) out.resize(kMaxOccurrences);
    return out;
}

std::optional<std::string> recurrence_rule_problem(std::string_view rule) {
    const std::string text(without_rule_name(rule));
    quiet_libical();
    const icalrecurrencetype r = icalrecurrencetype_from_string(text.c_str());
    icalerror_clear_errno();
    if (r.freq == ICAL_NO_RECURRENCE) return "Invalid recurrence rule: " + text;
    return std::nullopt;
}

bool is_known_time_zone(std::string_view name) {
    const std::optional<std::string> zone{std::string(name)};
    return names_utc(name) || writing_zone(zone) != nullptr;
}

std::string rule_for_writing(std::string_view rule, const EventTime& start,
                             const std::optional<std::string>& zone_name) {
    const std::string text(without_rule_name(rule));
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("UNTIL=") == std::string::npos) return text;
    quiet_libical();
    icalrecurrencetype r = icalrecurrencetype_from_string(text.c_str());
    icalerror_clear_errno();
    if (r.freq == ICAL_NO_RECURRENCE || icaltime_is_null_time(r.until)) return text;
    icaltimetype until = r.until;
    icaltimezone* zone = writing_zone(zone_name);
    if (std::holds_alternative<CivilDate>(start)) {
        if (until.is_date) return text;
        // The date the last day has in the event's zone.
        if (icaltime_is_utc(until)) until = local_time_of(instant_of(until, nullptr), zone);
        until.is_date = 1;
        until.hour = until.minute = until.second = 0;
        until.zone = nullptr;
    } else {
        if (icaltime_is_utc(until)) return text;
        if (until.is_date) {
            until.is_date = 0;
            until.hour = 23;
            until.minute = 59;
            until.second = 59;
        }
        until =
            icaltime_from_timet_with_zone(static_cast<time_t>(instant_of(until, zone).unix_seconds),
                                          0, icaltimezone_get_utc_timezone());
    }
    r.until = until;
    char* written = icalrecurrencetype_as_string_r(&r);
    if (!written) return text;
    std::string out(written);
    icalmemory_free_buffer(written);
    return out;
}

}  // namespace wf::calendar
