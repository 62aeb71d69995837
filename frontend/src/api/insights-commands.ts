// The command table of statistics, logs and updates: arguments and results as the back end encodes them.
export interface InsightsCommands {}
