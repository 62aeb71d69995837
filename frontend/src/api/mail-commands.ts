// The command table of listing, reading, flags, moves, deletes, folders, search and sync: arguments and results as the back end encodes them.
export interface MailCommands {}
