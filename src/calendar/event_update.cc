#include "calendar/event_update.h"

#include <string_view>

namespace wf::calendar {
namespace {

bool same_time(const EventTime& a, const EventTime& b) {
    if (a.index() != b.index()) return false;
    if (auto* d = std::get_if<CivilDate>(&a)) return *d == std::get<CivilDate>(b);
    return std::get<Instant>(a).unix_seconds == std::get<Instant>(b).unix_seconds;
}

std::optional<std::string_view> rule_without_prefix(const std::optional<std::string>& rule) {
    if (!rule) return std::nullopt;
    std::string_view v = *rule;
    if (v.starts_with("RRULE:")) v.remove_prefix(6);
    return v;
}

// A field the update sets conflicts when the service's value differs from both ours and the
// update's: another client changed it, and to something else than the user now wants.
template <class T, class Same>
bool conflicts(const std::optional<T>& wanted, const T& stored, const T& current, Same same) {
    return wanted && !same(stored, current) && !same(*wanted, current);
}

}  // namespace

CalendarEvent apply_event_update(CalendarEvent e, const UpdateCalendarEvent& u) {
    if (u.title) e.title = *u.title;
    if (u.description) e.description = *u.description;
    if (u.location) e.location = *u.location;
    if (u.start) e.start = *u.start;
    if (u.end) e.end = *u.end;
    if (u.all_day) e.all_day = *u.all_day;
    if (u.recurrence_rule) e.recurrence_rule = *u.recurrence_rule;
    if (u.time_zone) e.time_zone = *u.time_zone;
    return e;
}

CalendarResult<CalendarEvent> merge_event_update(const CalendarEvent& stored,
                                                 const CalendarEvent& current,
                                                 const UpdateCalendarEvent& u) {
    const bool unchanged = stored.remote_etag && stored.remote_etag == current.remote_etag;
    if (!unchanged) {
        const auto equal = [](const auto& a, const auto& b) { return a == b; };
        const auto same_rule = [](const std::optional<std::string>& a,
                                  const std::optional<std::string>& b) {
            return rule_without_prefix(a) == rule_without_prefix(b);
        };
        std::vector<std::string> fields;
        if (conflicts(u.title, stored.title, current.title, equal)) fields.push_back("title");
        if (conflicts(u.description, stored.description, current.description, equal))
            fields.push_back("description");
        if (conflicts(u.location, stored.location, current.location, equal))
            fields.push_back("location");
        if (conflicts(u.start, stored.start, current.start, same_time)) fields.push_back("start");
        if (conflicts(u.end, stored.end, current.end, same_time)) fields.push_back("end");
        if (conflicts(u.all_day, stored.all_day, current.all_day, equal))
            fields.push_back("all day");
        if (conflicts(u.recurrence_rule, stored.recurrence_rule, current.recurrence_rule,
                      same_rule))
            fields.push_back("repetition");
        if (conflicts(u.time_zone, stored.time_zone, current.time_zone, equal))
            fields.push_back("time zone");
        if (!fields.empty()) return Err{CalendarError::conflict(std::move(fields))};
    }
    return apply_event_update(current, u);
}

}  // namespace wf::calendar
