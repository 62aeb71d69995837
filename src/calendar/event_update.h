// Applying the user's change of an event onto the service's current copy of it, so that what
// another client changed in the other fields stays, and refusing when it changed the same ones.
#pragma once

#include "calendar/provider.h"

namespace wf::calendar {

// The event with the update's fields applied (a field not given keeps its value, a cleared text
// clears it).
CalendarEvent apply_event_update(CalendarEvent event, const UpdateCalendarEvent& update);

// The update applied onto `current`, the service's copy just read, when no field the update sets
// was changed on the service since `stored` (our copy) was taken; else a Conflict naming those
// fields. Equal version tags mean nothing changed. Times are compared to the second, recurrence
// rules with or without their "RRULE:" name.
CalendarResult<CalendarEvent> merge_event_update(const CalendarEvent& stored,
                                                 const CalendarEvent& current,
                                                 const UpdateCalendarEvent& update);

}  // namespace wf::calendar
