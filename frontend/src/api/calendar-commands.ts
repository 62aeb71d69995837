// The command table of calendars and events: arguments and results as the back end encodes them.
export interface CalendarCommands {}
