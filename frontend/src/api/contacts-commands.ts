// The command table of contacts, groups and avatars: arguments and results as the back end encodes them.
export interface ContactsCommands {}
