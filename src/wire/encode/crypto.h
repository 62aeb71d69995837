// Writers of the OpenPGP, S/MIME and decryption results.
#pragma once

#include "model/crypto.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(PgpKeyInfo);
WF_DECLARE_ENCODER(SmimeCertInfo);
WF_DECLARE_ENCODER(DecryptedBody);

}  // namespace wf::wire
