// The command table of OpenPGP keys, S/MIME certificates, decryption and key discovery: arguments and results as the back end encodes them.
export interface SecurityCommands {}
