// The command table of calendars and events: arguments and results as the back end encodes them.

export interface Calendar {
  id: string;
  account_id: string;
  name: string;
  color: string | null;
  is_primary: boolean;
  is_writable: boolean;
  remote_id: string | null;
  visible: boolean;
}

// A timed event's instants are RFC 3339 in UTC; an all-day event's dates are "YYYY-MM-DD", the
// end date the first day after the event.
export type EventTime = { DateTime: string } | { AllDay: string };

export type AttendeeStatus = 'Accepted' | 'Declined' | 'Tentative' | 'NeedsAction';

export interface Attendee {
  name: string | null;
  email: string;
  status: AttendeeStatus;
}

export interface CalendarEvent {
  id: string;
  calendar_id: string;
  account_id: string;
  title: string;
  description: string | null;
  location: string | null;
  start: EventTime;
  end: EventTime;
  all_day: boolean;
  recurrence_rule: string | null;
  attendees: Attendee[];
  status: 'Confirmed' | 'Tentative' | 'Cancelled';
  remote_id: string | null;
  remote_etag: string | null;
  updated_at: string;
  // The IANA zone its times are given in; null for UTC (and for times without zone).
  time_zone?: string | null;
}

// One time an event happens, as list_calendar_events answers: start and end are this
// occurrence's; a repeating event also carries its own first start and end (what an edit of the
// whole series changes), null for a single event.
export interface EventOccurrence extends CalendarEvent {
  series_start?: EventTime | null;
  series_end?: EventTime | null;
}

export interface NewCalendarEvent {
  calendar_id: string;
  title: string;
  description?: string | null;
  location?: string | null;
  start: EventTime;
  end: EventTime;
  all_day: boolean;
  recurrence_rule?: string | null;
  // The zone a timed event is written in (left out: UTC).
  time_zone?: string | null;
}

// A key left out is left alone; null clears the text fields.
export interface UpdateCalendarEvent {
  title?: string;
  description?: string | null;
  location?: string | null;
  start?: EventTime;
  end?: EventTime;
  all_day?: boolean;
  recurrence_rule?: string | null;
  time_zone?: string | null;
}

export type CalendarConfig = 'Google' | 'Microsoft' | { CalDav: { url: string } };

export interface CalendarCommands {
  list_calendars: { args: { accountId?: string | null }; result: Calendar[] };
  sync_calendars: { args: { accountId?: string | null }; result: null };
  set_calendar_config: { args: { accountId: string; config: CalendarConfig | null }; result: null };
  list_calendar_events: {
    args: { calendarIds?: string[] | null; start: string; end: string };
    result: EventOccurrence[];
  };
  create_calendar_event: { args: { calendarId: string; event: NewCalendarEvent }; result: CalendarEvent };
  update_calendar_event: { args: { eventId: string; update: UpdateCalendarEvent }; result: CalendarEvent };
  delete_calendar_event: { args: { eventId: string }; result: null };
  update_calendar_color: { args: { calendarId: string; color: string | null }; result: null };
  toggle_calendar_visible: { args: { calendarId: string; visible: boolean }; result: null };
}
