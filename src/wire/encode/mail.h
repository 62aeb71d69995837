// Writers of the mail records: Email with its addresses, attachments, flags and encryption
// status, and Folder with its special role.
#pragma once

#include "model/email.h"
#include "model/folder.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(Address);
WF_DECLARE_ENCODER(Attachment);
WF_DECLARE_ENCODER(EmailFlags);
WF_DECLARE_ENCODER(CryptoProtocol);     // "Pgp", "SMime"
WF_DECLARE_ENCODER(SignatureValidity);  // "Valid", "Unknown", "Invalid"
WF_DECLARE_ENCODER(EncryptionStatus);   // "None", or {"Signed":{...}} and the like
// Every member but raw_encrypted_body, which is always written as null: the encrypted bytes stay
// in the store (decryption reads them there) and never travel to the front end.
WF_DECLARE_ENCODER(Email);
WF_DECLARE_ENCODER(SpecialFolder);
WF_DECLARE_ENCODER(Folder);

}  // namespace wf::wire
