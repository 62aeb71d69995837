#include "calendar/ical_parts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace wf::calendar::ical_parts {

void quiet_libical() {
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

ComponentHandle parse_object(std::string_view data) {
    quiet_libical();
    const std::string text(data);
    return ComponentHandle(icalparser_parse_string(text.c_str()));
}

icaltimezone* zone_named(icalcomponent* root, const char* tzid) {
    if (!tzid || !*tzid) return nullptr;
    // A name of the system's zone database means that zone: its rules are complete (an
    // object's own VTIMEZONE often gives only today's), and libical works out its clock changes
    // once for the program instead of once for every object read. Other names (a client's own,
    // "Eastern Standard Time") are the object's VTIMEZONE.
    if (icaltimezone* system = icaltimezone_get_builtin_timezone(tzid)) return system;
    if (icaltimezone* system = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return system;
    if (root) return icalcomponent_get_timezone(root, tzid);
    return nullptr;
}

icaltimezone* zone_of(icalcomponent* root, icalproperty* p) {
    icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (!tz) return nullptr;
    return zone_named(root, icalparameter_get_tzid(tz));
}

bool names_utc(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "UTC" || upper == "ETC/UTC" || upper == "GMT" || upper == "ETC/GMT" ||
           upper == "Z" || upper == "ZULU" || upper == "ETC/ZULU" || upper == "UNIVERSAL" ||
           upper == "ETC/UNIVERSAL";
}

icaltimezone* writing_zone(const std::optional<std::string>& name) {
    if (!name || name->empty() || names_utc(*name)) return nullptr;
    quiet_libical();
    icaltimezone* zone = icaltimezone_get_builtin_timezone(name->c_str());
    if (zone == icaltimezone_get_utc_timezone()) return nullptr;
    return zone;
}

Instant instant_of(icaltimetype t, icaltimezone* zone) {
    if (icaltime_is_utc(t) || !zone) zone = icaltimezone_get_utc_timezone();
    const time_t secs = icaltime_as_timet_with_zone(t, zone);
    return Instant{static_cast<std::int64_t>(secs), 0};
}

CivilDate date_of(icaltimetype t) {
    return CivilDate{t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)};
}

icaltimetype local_time_of(const Instant& t, icaltimezone* zone) {
    if (!zone) zone = icaltimezone_get_utc_timezone();
    return icaltime_from_timet_with_zone(static_cast<time_t>(t.unix_seconds), 0, zone);
}

std::string local_time_text(icaltimetype t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

namespace {

// Far beyond any stored time, and small enough that sums of a few never overflow.
constexpr std::int64_t kCap = std::int64_t{1} << 50;

std::int64_t capped_add(std::int64_t a, std::int64_t b) {
    return std::min(kCap, a + b);
}
std::int64_t capped_mul(std::int64_t a, std::int64_t b) {
    if (a != 0 && b > kCap / a) return kCap;
    return std::min(kCap, a * b);
}

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
    // dur-value = (["+"] / "-") "P" (dur-date / dur-time / dur-week), RFC 5545 3.3.6; the units
    // are read in any order, each number saturating.
    Duration d;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    if (i >= text.size() || (text[i] != 'P' && text[i] != 'p')) return std::nullopt;
    ++i;
    bool in_time = false, any = false;
    while (i < text.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (c == 'T') {
            in_time = true;
            ++i;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
            return std::nullopt;
        }
        std::int64_t n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            n = capped_add(capped_mul(n, 10), text[i++] - '0');
        if (i >= text.size()) return std::nullopt;
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
        if (unit == 'W' && !in_time)
            d.days = capped_add(d.days, capped_mul(n, 7));
        else if (unit == 'D' && !in_time)
            d.days = capped_add(d.days, n);
        else if (unit == 'H' && in_time)
            d.seconds = capped_add(d.seconds, capped_mul(n, 3600));
        else if (unit == 'M' && in_time)
            d.seconds = capped_add(d.seconds, capped_mul(n, 60));
        else if (unit == 'S' && in_time)
            d.seconds = capped_add(d.seconds, n);
        else
            return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    return d;
}

std::int64_t seconds_of(const EventTime& t) {
    if (const auto* date = std::get_if<CivilDate>(&t)) return days_from_civil(*date) * 86400;
    return std::get<Instant>(t).unix_seconds;
}

EventTime end_after(const EventTime& start, const Duration& d) {
    // An end before the start is no end a reader can show: the event ends as it starts.
    if (d.negative) return start;
    if (const auto* date = std::get_if<CivilDate>(&start)) {
        const std::int64_t last = days_from_civil(utc_date_of(kNeverEnds));
        const std::int64_t days = capped_add(d.days, d.seconds / 86400);
        return EventTime{civil_from_days(std::min(last, capped_add(days_from_civil(*date), days)))};
    }
    const Instant& s = std::get<Instant>(start);
    const std::int64_t secs =
        capped_add(s.unix_seconds, capped_add(capped_mul(d.days, 86400), d.seconds));
    if (secs >= kNeverEnds.unix_seconds) return EventTime{kNeverEnds};
    return EventTime{Instant{secs, s.nanos}};
}

}  // namespace wf::calendar::ical_parts
