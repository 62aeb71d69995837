// The interface both calendar clients implement (CalDAV and Google Calendar), so that calendar
// sync and event editing work on an account's service without knowing which one answers.
//
// Operations block on the network: call them from a worker of the command runtime, never from
// the GTK main thread. Each is one exchange with the service (Google listings one per page) and
// is never retried. A client keeps no state between operations, so several may run at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_error.h"
#include "model/calendar.h"
#include "model/calendar_args.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::calendar {

template <class T>
using CalendarResult = Result<T, CalendarError>;

struct EventListing {
    std::vector<CalendarEvent> events;            // in the service's order
    std::vector<std::string> removed_remote_ids;  // events the service reports as removed
    std::optional<std::string> next_sync_token;
};

class CalendarProvider {
  public:
    virtual ~CalendarProvider() = default;

    // Every record carries the client's account, a fresh id and visible true; callers match
    // listed calendars to stored ones by (account, remote id).
    virtual CalendarResult<std::vector<Calendar>> list_calendars() const = 0;
    // The events of the calendar whose remote id is given that overlap start..end; each record
    // carries calendar_id and the client's account.
    virtual CalendarResult<EventListing> list_events(
        const Uuid& calendar_id, const std::string& remote_id, const Instant& start,
        const Instant& end, const std::optional<std::string>& sync_token) const = 0;
    // The new event as the service keeps it, under event.calendar_id.
    virtual CalendarResult<CalendarEvent> create_event(const std::string& calendar_remote_id,
                                                       const NewCalendarEvent& event) const = 0;
    // Reads the service's current copy of `stored` and writes the update's fields onto it, so
    // that what another client changed in other fields stays (merge_event_update); a Conflict
    // when it changed a field the update sets too, or when the copy changes again before the
    // write. Returns the event as the service now keeps it, under stored's id and calendar,
    // with the new version tag and updated_at.
    virtual CalendarResult<CalendarEvent> update_event(const std::string& calendar_remote_id,
                                                       const CalendarEvent& stored,
                                                       const UpdateCalendarEvent& update) const = 0;
    // Removes the event; an event the service no longer has is an error (Api 404/410), one that
    // changed there since it was stored a Conflict (removal).
    virtual CalendarResult<void> delete_event(const std::string& calendar_remote_id,
                                              const CalendarEvent& event) const = 0;
};

}  // namespace wf::calendar
