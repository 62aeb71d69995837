// Verification of minisign signatures (Ed25519, plain or over the BLAKE2b-512 prehash), the
// format release packages are signed in. Both the key and the signature arrive as the Base64
// text of the minisign file they come from.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::update {

// Checks that `signature_b64` (a .minisig file, Base64) was made over `data` by the key of
// `public_key_b64` (a minisign public-key file, Base64, or its bare key line): key ids match,
// the Ed25519 signature verifies, and so does the global signature over the trusted comment.
Result<void, std::string> verify_minisign(std::string_view data, std::string_view public_key_b64,
                                          std::string_view signature_b64);

}  // namespace wf::update
