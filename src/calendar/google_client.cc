#include "calendar/google_client.h"

#include <cctype>
#include <cstdlib>

#include "calendar/event_update.h"
#include "calendar/recurrence.h"
#include "json/record_reader.h"
#include "json/writer.h"
#include "net/http_client.h"
#include "net/url.h"
#include "util/log.h"

namespace wf::calendar {
namespace {

constexpr std::string_view kGoogleClientLog = "wrenfold_calendar::google";

using json::ListCodec;
using json::OptionalCodec;

constexpr json::Field<GEventTime> kTimeFields[] = {
    json::optional_field<&GEventTime::dateTime>("dateTime"),
    json::optional_field<&GEventTime::date>("date"),
    json::optional_field<&GEventTime::timeZone>("timeZone"),
};
constexpr json::RecordSpec<GEventTime> kTimeSpec{"struct GEventTime", kTimeFields};
using GEventTimeForm = json::RecordCodec<GEventTime, kTimeSpec>;

constexpr json::Field<GAttendee> kAttendeeFields[] = {
    json::optional_field<&GAttendee::displayName>("displayName"),
    json::optional_field<&GAttendee::email>("email"),
    json::optional_field<&GAttendee::responseStatus>("responseStatus"),
};
constexpr json::RecordSpec<GAttendee> kAttendeeSpec{"struct GAttendee", kAttendeeFields};
using GAttendeeForm = json::RecordCodec<GAttendee, kAttendeeSpec>;

constexpr json::Field<GEvent> kEventFields[] = {
    json::required<&GEvent::id>("id"),
    json::optional_field<&GEvent::status>("status"),
    json::optional_field<&GEvent::summary>("summary"),
    json::optional_field<&GEvent::description>("description"),
    json::optional_field<&GEvent::location>("location"),
    json::optional_field<&GEvent::start, OptionalCodec<GEventTimeForm>>("start"),
    json::optional_field<&GEvent::end, OptionalCodec<GEventTimeForm>>("end"),
    json::optional_field<&GEvent::recurrence>("recurrence"),
    json::optional_field<&GEvent::attendees, OptionalCodec<ListCodec<GAttendeeForm>>>("attendees"),
    json::optional_field<&GEvent::etag>("etag"),
    json::optional_field<&GEvent::updated>("updated"),
};
constexpr json::RecordSpec<GEvent> kEventSpec{"struct GEvent", kEventFields};
using GEventForm = json::RecordCodec<GEvent, kEventSpec>;

constexpr json::Field<GEventsList> kListFields[] = {
    json::defaulted<&GEventsList::items, ListCodec<GEventForm>>("items"),
    json::optional_field<&GEventsList::nextPageToken>("nextPageToken"),
    json::optional_field<&GEventsList::nextSyncToken>("nextSyncToken"),
};
constexpr json::RecordSpec<GEventsList> kListSpec{"struct GEventsList", kListFields};
using GEventsListForm = json::RecordCodec<GEventsList, kListSpec>;

constexpr json::Field<GCalendarEntry> kEntryFields[] = {
    json::required<&GCalendarEntry::id>("id"),
    json::optional_field<&GCalendarEntry::summary>("summary"),
    json::optional_field<&GCalendarEntry::backgroundColor>("backgroundColor"),
    json::defaulted<&GCalendarEntry::primary>("primary"),
    json::optional_field<&GCalendarEntry::accessRole>("accessRole"),
};
constexpr json::RecordSpec<GCalendarEntry> kEntrySpec{"struct GCalendarEntry", kEntryFields};
using GCalendarEntryForm = json::RecordCodec<GCalendarEntry, kEntrySpec>;

constexpr json::Field<GCalendarList> kCalListFields[] = {
    json::required<&GCalendarList::items, ListCodec<GCalendarEntryForm>>("items"),
};
constexpr json::RecordSpec<GCalendarList> kCalListSpec{"struct GCalendarList", kCalListFields};
using GCalendarListForm = json::RecordCodec<GCalendarList, kCalListSpec>;

template <class Form>
CalendarResult<typename Form::type> read_body(std::string_view body) {
    auto r = json::decode_json_text<Form>(body);
    if (!r) return Err{CalendarError::parse(r.error().display())};
    return std::move(r).value();
}

// ---- model mapping ----

CalendarResult<EventTime> from_google_time(const GEventTime& t) {
    if (t.dateTime) {
        auto i = parse_rfc3339(*t.dateTime);
        if (!i)
            return Err{
                CalendarError::parse("invalid dateTime '" + *t.dateTime + "': " + i.error().text)};
        return EventTime{*i};
    }
    if (t.date) {
        auto d = parse_date(*t.date);
        if (!d)
            return Err{CalendarError::parse("invalid date '" + *t.date + "': " + d.error().text)};
        return EventTime{*d};
    }
    return Err{CalendarError::parse("event time has neither dateTime nor date")};
}

AttendeeStatus attendee_status(const std::optional<std::string>& s) {
    if (s == "accepted") return AttendeeStatus::Accepted;
    if (s == "declined") return AttendeeStatus::Declined;
    if (s == "tentative") return AttendeeStatus::Tentative;
    return AttendeeStatus::NeedsAction;
}

std::optional<std::string> rrule_of(const std::optional<std::vector<std::string>>& recurrence) {
    if (!recurrence) return std::nullopt;
    for (const auto& line : *recurrence)
        if (line.rfind("RRULE:", 0) == 0) return line;
    return std::nullopt;
}

CalendarResult<CalendarEvent> from_google_event(const GEvent& g, const Uuid& calendar_id,
                                                const Uuid& account_id) {
    if (!g.start) return Err{CalendarError::parse("event missing start")};
    WF_TRY(EventTime start, from_google_time(*g.start));
    if (!g.end) return Err{CalendarError::parse("event missing end")};
    WF_TRY(EventTime end, from_google_time(*g.end));
    CalendarEvent e;
    e.id = Uuid::random_v4();
    e.calendar_id = calendar_id;
    e.account_id = account_id;
    e.title = g.summary.value_or("");
    e.description = g.description;
    e.location = g.location;
    e.start = start;
    e.end = end;
    e.all_day = std::holds_alternative<CivilDate>(start);
    if (!e.all_day && g.start->timeZone) e.time_zone = g.start->timeZone;
    e.recurrence_rule = rrule_of(g.recurrence);
    // Listings give every instance of a series on its own; a series itself (the answer to its
    // creation) repeats until the next sync brings those instances.
    if (e.recurrence_rule) e.recurrence_end = kNeverEnds;
    if (g.attendees)
        for (const auto& a : *g.attendees) {
            if (!a.email) continue;
            e.attendees.push_back({a.displayName, *a.email, attendee_status(a.responseStatus)});
        }
    e.status = g.status == "tentative"   ? EventStatus::Tentative
               : g.status == "cancelled" ? EventStatus::Cancelled
                                         : EventStatus::Confirmed;
    e.remote_id = g.id;
    e.remote_etag = g.etag;
    e.updated_at = Instant::now();
    if (g.updated)
        if (auto u = parse_rfc3339(*g.updated)) e.updated_at = *u;
    return e;
}

Calendar from_google_entry(const GCalendarEntry& g, const Uuid& account_id) {
    Calendar c;
    c.id = Uuid::random_v4();
    c.account_id = account_id;
    c.name = g.summary.value_or("");
    c.color = g.backgroundColor;
    c.is_primary = g.primary;
    c.is_writable = g.accessRole == "owner" || g.accessRole == "writer";
    c.remote_id = g.id;
    c.visible = true;
    return c;
}

void write_time(json::Writer& w, const EventTime& t, const std::optional<std::string>& zone) {
    w.begin_object();
    if (auto* i = std::get_if<Instant>(&t)) {
        w.key("dateTime");
        w.string(google_time_text(*i));
    } else {
        w.key("date");
        w.string(format_date(std::get<CivilDate>(t)));
    }
    if (zone) {
        w.key("timeZone");
        w.string(*zone);
    }
    w.end_object();
}

// The body of a new event.
std::string new_event_body(const NewCalendarEvent& e) {
    json::Writer w;
    w.begin_object();
    w.key("summary");
    w.string(e.title);
    if (e.description) {
        w.key("description");
        w.string(*e.description);
    }
    if (e.location) {
        w.key("location");
        w.string(*e.location);
    }
    // A recurring event needs a zone for its instances: its own, else UTC.
    std::optional<std::string> zone = e.time_zone;
    if (e.recurrence_rule && !zone) zone = "UTC";
    w.key("start");
    write_time(w, e.start, zone);
    w.key("end");
    write_time(w, e.end, zone);
    if (e.recurrence_rule) {
        w.key("recurrence");
        w.begin_array();
        w.string("RRULE:" + rule_for_writing(*e.recurrence_rule, e.start, e.time_zone));
        w.end_array();
    }
    w.end_object();
    return std::move(w).take();
}

void write_optional_text(json::Writer& w, std::string_view key,
                         const std::optional<std::string>& v) {
    w.key(key);
    if (v)
        w.string(*v);
    else
        w.null();
}

// The PATCH body: only what differs from the service's copy; null removes a field.
std::string patch_body(const CalendarEvent& want, const CalendarEvent& had, const GEvent& g) {
    json::Writer w;
    w.begin_object();
    if (want.title != had.title) {
        w.key("summary");
        w.string(want.title);
    }
    if (want.description != had.description)
        write_optional_text(w, "description", want.description);
    if (want.location != had.location) write_optional_text(w, "location", want.location);
    const bool recurring = want.recurrence_rule.has_value();
    const bool rule_changed = want.recurrence_rule != had.recurrence_rule;
    // Times are sent again when they or the recurrence change: a recurring event's times must
    // name a zone, the one the service had or UTC.
    const bool zone_changed = want.time_zone != had.time_zone;
    if (want.start != had.start || want.end != had.end || (rule_changed && recurring) ||
        zone_changed) {
        std::optional<std::string> start_zone, end_zone;
        if (zone_changed) {
            start_zone = end_zone =
                want.time_zone || !recurring ? want.time_zone : std::optional<std::string>("UTC");
        } else if (recurring) {
            start_zone = g.start && g.start->timeZone ? g.start->timeZone
                                                      : std::optional<std::string>("UTC");
            end_zone = g.end && g.end->timeZone ? g.end->timeZone : start_zone;
        } else {
            if (g.start) start_zone = g.start->timeZone;
            if (g.end) end_zone = g.end->timeZone;
        }
        w.key("start");
        write_time(w, want.start, start_zone);
        w.key("end");
        write_time(w, want.end, end_zone);
    }
    if (rule_changed) {
        w.key("recurrence");
        std::vector<std::string> lines;
        if (g.recurrence)
            for (const auto& l : *g.recurrence)
                if (l.rfind("RRULE:", 0) != 0) lines.push_back(l);
        if (want.recurrence_rule)
            lines.insert(lines.begin(), "RRULE:" + rule_for_writing(*want.recurrence_rule,
                                                                    want.start, want.time_zone));
        if (lines.empty() || !want.recurrence_rule) {
            // No rule left: the event no longer recurs (its exceptions go with the rule).
            w.null();
        } else {
            w.begin_array();
            for (const auto& l : lines) w.string(l);
            w.end_array();
        }
    }
    w.end_object();
    return std::move(w).take();
}

class GoogleCalendarClient final : public CalendarProvider {
  public:
    explicit GoogleCalendarClient(GoogleCalendarOptions o) : o_(std::move(o)) {
        while (!o_.base_url.empty() && o_.base_url.back() == '/') o_.base_url.pop_back();
    }

    CalendarResult<std::vector<Calendar>> list_calendars() const override {
        log::debug(kGoogleClientLog, "listing Google calendars");
        WF_TRY(auto r, send("GET", o_.base_url + "/users/me/calendarList", {}));
        auto list = read_body<GCalendarListForm>(r.body);
        if (!list) return Err{decode_failure()};
        std::vector<Calendar> out;
        for (const auto& g : list->items) out.push_back(from_google_entry(g, o_.account_id));
        return out;
    }

    CalendarResult<EventListing> list_events(
        const Uuid& calendar_id, const std::string& remote_id, const Instant& start,
        const Instant& end, const std::optional<std::string>& sync_token) const override {
        log::debug(kGoogleClientLog, "listing Google calendar events", {{"calendar", remote_id}});
        EventListing out;
        std::optional<std::string> page;
        // Pages are bounded by the service; a token that repeats would loop, so stop there.
        std::optional<std::string> last_page;
        for (int pages = 0; pages < 10'000; ++pages) {
            std::string query;
            auto add = [&query](std::string_view k, std::string_view v) {
                query += query.empty() ? "?" : "&";
                query += std::string(k) + "=" + form_escape(v);
            };
            if (sync_token) {
                add("syncToken", *sync_token);
            } else {
                add("timeMin", google_time_text(start));
                add("timeMax", google_time_text(end));
                add("singleEvents", "true");
                add("orderBy", "startTime");
            }
            add("maxResults", "2500");
            if (page) add("pageToken", *page);
            WF_TRY(auto r, send("GET", events_url(remote_id) + query, {}));
            auto list = read_body<GEventsListForm>(r.body);
            if (!list) return Err{decode_failure()};
            for (const auto& item : list->items) {
                if (item.status == "cancelled") {
                    out.removed_remote_ids.push_back(item.id);
                    continue;
                }
                auto e = from_google_event(item, calendar_id, o_.account_id);
                if (!e) {
                    log::debug(kGoogleClientLog, "skipping unparseable event",
                               {{"error", e.error().display()}});
                    continue;
                }
                out.events.push_back(std::move(e).value());
            }
            if (list->nextSyncToken) out.next_sync_token = list->nextSyncToken;
            if (!list->nextPageToken || list->nextPageToken == last_page) break;
            last_page = page = list->nextPageToken;
        }
        return out;
    }

    CalendarResult<CalendarEvent> create_event(const std::string& calendar_remote_id,
                                               const NewCalendarEvent& event) const override {
        log::debug(kGoogleClientLog, "creating Google calendar event",
                   {{"calendar", calendar_remote_id}});
        WF_TRY(auto r, send("POST", events_url(calendar_remote_id), new_event_body(event)));
        auto g = read_body<GEventForm>(r.body);
        if (!g) return Err{decode_failure()};
        return from_google_event(*g, event.calendar_id, o_.account_id);
    }

    CalendarResult<CalendarEvent> update_event(const std::string& calendar_remote_id,
                                               const CalendarEvent& stored,
                                               const UpdateCalendarEvent& update) const override {
        log::debug(kGoogleClientLog, "updating Google calendar event",
                   {{"calendar", calendar_remote_id}, {"event_id", stored.remote_id}});
        const std::string url = event_url(calendar_remote_id, stored.remote_id);
        WF_TRY(auto fetched, send("GET", url, {}));
        auto g = read_body<GEventForm>(fetched.body);
        if (!g) return Err{decode_failure()};
        WF_TRY(CalendarEvent current, from_google_event(*g, stored.calendar_id, o_.account_id));
        WF_TRY(CalendarEvent wanted, merge_event_update(stored, current, update));
        // The tag of the copy just read: a change made in between is refused, not overwritten.
        std::vector<std::pair<std::string, std::string>> extra;
        if (current.remote_etag) extra.emplace_back("If-Match", *current.remote_etag);
        auto r = send("PATCH", url, patch_body(wanted, current, *g), extra);
        if (!r && r.error().status() == 412) return Err{CalendarError::conflict({})};
        if (!r) return Err{std::move(r).error()};
        auto changed = read_body<GEventForm>(r->body);
        if (!changed) return Err{decode_failure()};
        WF_TRY(CalendarEvent out, from_google_event(*changed, stored.calendar_id, o_.account_id));
        out.id = stored.id;
        return out;
    }

    CalendarResult<void> delete_event(const std::string& calendar_remote_id,
                                      const CalendarEvent& event) const override {
        log::debug(kGoogleClientLog, "deleting Google calendar event",
                   {{"calendar", calendar_remote_id}, {"event_id", event.remote_id}});
        WF_TRY_VOID(send("DELETE", event_url(calendar_remote_id, event.remote_id), {}));
        return {};
    }

  private:
    static CalendarError decode_failure() {
        return CalendarError::http("error decoding response body");
    }

    static std::string form_escape(std::string_view v) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : v) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    std::string events_url(const std::string& calendar) const {
        return o_.base_url + "/calendars/" + encode_path_segment(calendar) + "/events";
    }
    std::string event_url(const std::string& calendar, const std::string& event) const {
        return events_url(calendar) + "/" + encode_path_segment(event);
    }

    CalendarResult<net::HttpResponse> send(
        std::string method, std::string url, std::string body,
        std::vector<std::pair<std::string, std::string>> extra = {}) const {
        if (auto refused = net::refuse_credential_url(url))
            return Err{CalendarError::http(std::move(*refused))};
        net::HttpRequest req;
        req.method = std::move(method);
        req.url = std::move(url);
        req.max_redirects = 0;
        req.headers.emplace_back("Authorization", "Bearer " + o_.access_token);
        for (auto& h : extra) req.headers.push_back(std::move(h));
        if (!body.empty() || req.method == "POST" || req.method == "PATCH") {
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = std::move(body);
        }
        auto r = net::http_request(req);
        if (!r) return Err{CalendarError::http(r.error().message)};
        if (!r->is_success()) return Err{CalendarError::api(r->status, r->body)};
        return std::move(r).value();
    }

    GoogleCalendarOptions o_;
};

}  // namespace

CalendarResult<GEventsList> read_events_list(std::string_view body) {
    return read_body<GEventsListForm>(body);
}
CalendarResult<GEvent> read_event(std::string_view body) {
    return read_body<GEventForm>(body);
}
CalendarResult<GCalendarList> read_calendar_list(std::string_view body) {
    return read_body<GCalendarListForm>(body);
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '/':
                out += "%2F";
                break;
            case '#':
                out += "%23";
                break;
            case '?':
                out += "%3F";
                break;
            case '&':
                out += "%26";
                break;
            case '+':
                out += "%2B";
                break;
            case ' ':
                out += "%20";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string google_time_text(const Instant& t) {
    return format_rfc3339(t, UtcSuffix::PlusZero);
}

std::string default_google_calendar_base_url() {
    if (const char* v = std::getenv("WRENFOLD_GOOGLE_CALENDAR_URL"); v && *v) return v;
    return "https://www.googleapis.com/calendar/v3";
}

std::unique_ptr<CalendarProvider> new_google_calendar_client(GoogleCalendarOptions options) {
    return std::make_unique<GoogleCalendarClient>(std::move(options));
}

}  // namespace wf::calendar
