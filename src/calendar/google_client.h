// The Google Calendar API v3 implementation of CalendarProvider, and its wire records.
//
// Updates read the service's copy first and PATCH only what differs from it: a cleared field is
// sent as null (so it is removed), the recurrence keeps its EXDATE and RDATE lines, and the
// times of a recurring event carry the event's time zone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/provider.h"
#include "util/result.h"

namespace wf::calendar {

// ---- wire records (only these keys are read; others are skipped) ----

struct GEventTime {
    std::optional<std::string> dateTime;
    std::optional<std::string> date;
    std::optional<std::string> timeZone;
};
struct GAttendee {
    std::optional<std::string> displayName;
    std::optional<std::string> email;
    std::optional<std::string> responseStatus;
};
struct GEvent {
    std::string id;
    std::optional<std::string> status;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<GEventTime> start;
    std::optional<GEventTime> end;
    std::optional<std::vector<std::string>> recurrence;
    std::optional<std::vector<GAttendee>> attendees;
    std::optional<std::string> etag;
    std::optional<std::string> updated;
};
struct GEventsList {
    std::vector<GEvent> items;
    std::optional<std::string> nextPageToken;
    std::optional<std::string> nextSyncToken;
};
struct GCalendarEntry {
    std::string id;
    std::optional<std::string> summary;
    std::optional<std::string> backgroundColor;
    bool primary = false;
    std::optional<std::string> accessRole;
};
struct GCalendarList {
    std::vector<GCalendarEntry> items;
};

// A whole answer body; the error is a Parse error with the JSON reader's message.
CalendarResult<GEventsList> read_events_list(std::string_view body);
CalendarResult<GEvent> read_event(std::string_view body);
CalendarResult<GCalendarList> read_calendar_list(std::string_view body);

// For a path segment: % / # ? & + and space escaped.
std::string encode_path_segment(std::string_view text);

// RFC 3339 in UTC with "+00:00" and a fraction only when needed.
std::string google_time_text(const Instant& t);

// ---- the client ----

// The API's base URL: WRENFOLD_GOOGLE_CALENDAR_URL when set, else Google's. The client sends
// its token only over https or to this computer: a request that would carry it elsewhere over
// plain http fails before anything is sent.
std::string default_google_calendar_base_url();

struct GoogleCalendarOptions {
    std::string access_token;
    Uuid account_id;
    std::string base_url = default_google_calendar_base_url();
};

std::unique_ptr<CalendarProvider> new_google_calendar_client(GoogleCalendarOptions options);

}  // namespace wf::calendar
