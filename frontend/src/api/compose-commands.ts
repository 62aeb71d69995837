// The command table of composing and sending: drafts, send, undo, schedule, signatures, templates: arguments and results as the back end encodes them.
export interface ComposeCommands {}
