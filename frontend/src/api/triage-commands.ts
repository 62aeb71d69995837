// The command table of triage: categories, rollup, snooze, unsubscribe, blocked senders, rules: arguments and results as the back end encodes them.
export interface TriageCommands {}
