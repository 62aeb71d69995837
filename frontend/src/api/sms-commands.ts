// The command table of SMS sending and history: arguments and results as the back end encodes them.
export interface SmsCommands {}
