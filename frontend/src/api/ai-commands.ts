// The command table of the AI writing helpers: arguments and results as the back end encodes them.
export interface AiCommands {}
