// Writers of the mail records: Email with its addresses, attachments, flags and encryption
// status, and Folder with its special role.
#pragma once

#include "model/email.h"
#include "model/folder.h"
#include "model/json_forms.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

// Every member but raw_encrypted_body, which is always written as null: the encrypted bytes stay
// in the store (decryption reads them there) and never travel to the front end.
WF_DECLARE_ENCODER(Email);
WF_DECLARE_ENCODER(Folder);

}  // namespace wf::wire
