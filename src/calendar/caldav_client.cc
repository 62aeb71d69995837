#include "calendar/caldav_client.h"

#include <mutex>
#include <set>

#include "calendar/dav_http.h"
#include "calendar/dav_xml.h"
#include "calendar/event_update.h"
#include "calendar/ical.h"
#include "util/log.h"

namespace wf::calendar {
namespace {

constexpr std::string_view kLog = "wrenfold_calendar::caldav";
constexpr std::string_view kAppleIcalNs = "http://apple.com/ns/ical/";

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

CalendarError http_error(const net::HttpError& e) {
    return CalendarError::http(e.message);
}

class CalDavClient final : public CalendarProvider {
  public:
    explicit CalDavClient(CalDavOptions o)
        : o_(std::move(o)),
          login_({o_.accepted_username, o_.username, o_.fallback_username}, o_.password),
          known_user_(o_.accepted_username) {
        o_.base_url = without_trailing_slashes(o_.base_url);
        origin_ = net::url_origin(o_.base_url);
        policy_.max_redirects = 5;
        policy_.may_authenticate = [origin = origin_](const net::UrlOrigin& to) {
            return origin && to == *origin && to.scheme == "https";
        };
    }

    CalendarResult<std::vector<Calendar>> list_calendars() const override {
        log::debug(kLog, "listing CalDAV calendars", {{"url", o_.base_url}});
        WF_TRY(auto r, send("PROPFIND", o_.base_url,
                            {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", "1"}},
                            propfind_calendars_body()));
        WF_TRY(auto collections, read_calendar_collections(r.body));
        if (!net::url_origin(o_.base_url))
            return Err{CalendarError::parse("bad base URL: " + o_.base_url)};
        std::vector<Calendar> out;
        for (const auto& c : collections) {
            Calendar cal;
            cal.id = Uuid::random_v4();
            cal.account_id = o_.account_id;
            cal.name = c.name;
            cal.color = c.color;
            cal.is_primary = out.empty();
            cal.is_writable = c.writable;
            cal.remote_id = net::resolve_url(r.final_url, c.href).value_or(c.href);
            cal.visible = true;
            out.push_back(std::move(cal));
        }
        log::debug(kLog, "found CalDAV calendars", {{"count", std::to_string(out.size())}});
        return out;
    }

    CalendarResult<EventListing> list_events(const Uuid& calendar_id, const std::string& remote_id,
                                             const Instant& start, const Instant& end,
                                             const std::optional<std::string>&) const override {
        log::debug(kLog, "listing CalDAV events", {{"calendar", remote_id}});
        WF_TRY(auto r, send("REPORT", remote_id,
                            {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", "1"}},
                            calendar_query_body(start, end)));
        WF_TRY(auto resources, read_event_report(r.body));
        EventListing out;
        std::set<std::string> seen;
        for (const auto& res : resources) {
            IcalRead read = read_ical_events(res.data, calendar_id, o_.account_id, res.etag);
            for (const auto& e : read.errors) log::warn(kLog, "Failed to parse iCal: " + e);
            // One stored event per resource: the master, which carries the recurrence; its
            // changed instances would otherwise overwrite it in the store.
            const IcalEvent* pick = master_of(read);
            if (!pick && !read.events.empty()) pick = &read.events.front();
            if (!pick) continue;
            CalendarEvent event = pick->event;
            event.remote_id = resource_url(r.final_url, res.href);
            // A series is kept with its object: its occurrences are found from it.
            if (event.recurrence_end) event.ical_object = res.data;
            if (!seen.insert(event.remote_id).second) continue;
            out.events.push_back(std::move(event));
        }
        log::debug(kLog, "fetched CalDAV events", {{"count", std::to_string(out.events.size())}});
        return out;
    }

    CalendarResult<CalendarEvent> create_event(const std::string& calendar_remote_id,
                                               const NewCalendarEvent& event) const override {
        log::debug(kLog, "creating CalDAV event", {{"calendar", calendar_remote_id}});
        const std::string uid = Uuid::random_v4().to_string();
        const std::string href = without_trailing_slashes(calendar_remote_id) + "/" + uid + ".ics";
        const std::string body =
            build_vevent_text({uid, event.title, event.description, event.location, event.start,
                               event.end, event.recurrence_rule, event.time_zone});
        WF_TRY(
            auto r,
            send("PUT", href,
                 {{"Content-Type", "text/calendar; charset=utf-8"}, {"If-None-Match", "*"}}, body));
        // The event as the object we wrote reads: its zone, its rule as written and the end of
        // its last occurrence.
        CalendarEvent out = as_written(body, event.calendar_id);
        out.id = Uuid::random_v4();
        out.calendar_id = event.calendar_id;
        out.account_id = o_.account_id;
        out.title = event.title;
        out.description = event.description;
        out.location = event.location;
        out.start = event.start;
        out.end = event.end;
        out.all_day = event.all_day;
        out.attendees.clear();
        out.status = EventStatus::Confirmed;
        out.remote_id = r.final_url;
        out.remote_etag = reply_tag(r);
        out.updated_at = Instant::now();
        return out;
    }

    CalendarResult<CalendarEvent> update_event(const std::string& calendar_remote_id,
                                               const CalendarEvent& stored,
                                               const UpdateCalendarEvent& update) const override {
        log::debug(kLog, "updating CalDAV event",
                   {{"calendar", calendar_remote_id}, {"event_id", stored.remote_id}});
        const std::string href = resource_url(calendar_remote_id, stored.remote_id);
        WF_TRY(auto fetched, send("GET", href, {}, {}));
        const std::optional<std::string> fetched_tag = reply_tag(fetched);
        const IcalRead read =
            read_ical_events(fetched.body, stored.calendar_id, o_.account_id, fetched_tag);
        const IcalEvent* master = master_of(read);
        if (!master)
            return Err{CalendarError::parse("the fetched object holds no event to change")};
        CalendarEvent current = master->event;
        current.id = stored.id;
        current.remote_id = stored.remote_id;
        WF_TRY(CalendarEvent wanted, merge_event_update(stored, current, update));
        WF_TRY(const std::string edited, edit_ical_object(fetched.body, wanted));
        // The tag of what was just read and edited, so that a change made in between is refused
        // rather than overwritten.
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "text/calendar; charset=utf-8"}};
        if (fetched_tag) headers.emplace_back("If-Match", "\"" + *fetched_tag + "\"");
        auto r = send("PUT", href, headers, edited);
        if (!r && r.error().status() == 412) return Err{CalendarError::conflict({})};
        if (!r) return Err{std::move(r).error()};
        const CalendarEvent written = as_written(edited, stored.calendar_id);
        wanted.time_zone = written.time_zone;
        wanted.recurrence_end = written.recurrence_end;
        wanted.ical_object = written.ical_object;
        wanted.remote_etag = reply_tag(*r);
        wanted.updated_at = Instant::now();
        return wanted;
    }

    CalendarResult<void> delete_event(const std::string& calendar_remote_id,
                                      const CalendarEvent& event) const override {
        log::debug(kLog, "deleting CalDAV event",
                   {{"calendar", calendar_remote_id}, {"event_id", event.remote_id}});
        std::vector<std::pair<std::string, std::string>> headers;
        if (event.remote_etag) headers.emplace_back("If-Match", "\"" + *event.remote_etag + "\"");
        auto r = send("DELETE", resource_url(calendar_remote_id, event.remote_id), headers, {});
        // The tag sent is no longer the server's: another client changed the event.
        if (!r && r.error().status() == 412) return Err{CalendarError::removal_conflict()};
        if (!r) return Err{std::move(r).error()};
        return {};
    }

  private:
    // The master event of an object we wrote, with the object when it repeats.
    CalendarEvent as_written(const std::string& object, const Uuid& calendar_id) const {
        const IcalRead read = read_ical_events(object, calendar_id, o_.account_id, {});
        CalendarEvent out;
        if (const IcalEvent* master = master_of(read)) out = master->event;
        if (out.recurrence_end) out.ical_object = object;
        return out;
    }

    // The event of a resource that carries its recurrence: the first VEVENT without
    // RECURRENCE-ID.
    static const IcalEvent* master_of(const IcalRead& read) {
        for (const auto& e : read.events)
            if (!e.is_override) return &e;
        return nullptr;
    }

    // The absolute URL of an event resource: its href resolved against the calendar.
    static std::string resource_url(const std::string& calendar_url, const std::string& href) {
        return net::resolve_url(without_trailing_slashes(calendar_url) + "/", href).value_or(href);
    }

    static std::optional<std::string> reply_tag(const net::HttpResponse& r) {
        auto tag = r.header("ETag");
        if (!tag) return std::nullopt;
        for (char c : *tag) {
            const auto u = static_cast<unsigned char>(c);
            if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
        }
        return strip_etag_quotes(*tag);
    }

    CalendarResult<net::HttpResponse> send(std::string method, std::string url,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           std::string body) const {
        net::HttpRequest req;
        req.method = std::move(method);
        req.url = std::move(url);
        req.headers = std::move(headers);
        req.body = std::move(body);
        req.connect_to = o_.connect_to;
        // A large calendar's first REPORT can keep a server busy for a while before it answers.
        req.total_timeout = std::chrono::minutes(5);
        req.stall_timeout = std::chrono::minutes(2);
        auto r = dav_exchange(std::move(req), login_, policy_);
        if (!r) return Err{http_error(r.error())};
        if (r->accepted_user) note_accepted(*r->accepted_user);
        if (!r->is_success())
            return Err{CalendarError::api(r->status, r->body, std::move(r->refused_users))};
        return net::HttpResponse(std::move(r).value());
    }

    void note_accepted(const std::string& user) const {
        {
            std::lock_guard lock(known_mutex_);
            if (user == known_user_) return;
            known_user_ = user;
        }
        if (o_.on_accepted) o_.on_accepted(user);
    }

    CalDavOptions o_;
    DavLogin login_;
    mutable std::mutex known_mutex_;  // guards known_user_
    mutable std::string known_user_;  // the name the server accepted last, as told
    std::optional<net::UrlOrigin> origin_;
    DavPolicy policy_;
};

}  // namespace

std::string propfind_calendars_body() {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n") +
           "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"urn:ietf:params:xml:ns:caldav\" xmlns:ic=\"" +
           std::string(kAppleIcalNs) +
           "\">\n"
           "  <d:prop>\n"
           "    <d:resourcetype />\n"
           "    <d:displayname />\n"
           "    <ic:calendar-color />\n"
           "    <d:current-user-privilege-set />\n"
           "  </d:prop>\n"
           "</d:propfind>";
}

std::string calendar_query_body(const Instant& start, const Instant& end) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n") +
           "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
           "  <d:prop>\n"
           "    <d:getetag />\n"
           "    <c:calendar-data />\n"
           "  </d:prop>\n"
           "  <c:filter>\n"
           "    <c:comp-filter name=\"VCALENDAR\">\n"
           "      <c:comp-filter name=\"VEVENT\">\n"
           "        <c:time-range start=\"" +
           format_ical_time(EventTime{start}) + "\" end=\"" + format_ical_time(EventTime{end}) +
           "\"/>\n"
           "      </c:comp-filter>\n"
           "    </c:comp-filter>\n"
           "  </c:filter>\n"
           "</c:calendar-query>";
}

std::unique_ptr<CalendarProvider> new_caldav_client(CalDavOptions options) {
    return std::make_unique<CalDavClient>(std::move(options));
}

}  // namespace wf::calendar
