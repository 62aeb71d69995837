// Verification of minisign signatures (Ed25519, plain or over the BLAKE2b-512 prehash), the
// format release packages are signed in. Both the key and the signature arrive as the Base64
// text of the minisign file they come from.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace wf::update {

// Why a signature was refused; `text` for people ("the package signature does not verify").
struct SignatureError {
    enum class Kind {
        BadKey,         // the configured public key is no minisign Ed25519 key
        Malformed,      // the signature is no minisign signature of a known algorithm
        WrongKey,       // made by another key than the update key
        DoesNotVerify,  // the signature or its trusted comment does not verify
        HashFailed,     // the package could not be hashed
    };
    Kind kind = Kind::DoesNotVerify;
    std::string text;
};

// Checks that `signature_b64` (a .minisig file, Base64) was made over `data` by the key of
// `public_key_b64` (a minisign public-key file, Base64, or its bare key line): key ids match,
// the Ed25519 signature verifies, and so does the global signature over the trusted comment.
Result<void, SignatureError> verify_minisign(std::string_view data, std::string_view public_key_b64,
                                             std::string_view signature_b64);

// The trusted comment of `signature_b64`, once it is known to come from the key of
// `public_key_b64`: key ids match and the global signature over the trusted comment verifies.
// Needs no data: what a release's signature says of it can be read before its package is fetched.
Result<std::string, SignatureError> signed_trusted_comment(std::string_view public_key_b64,
                                                           std::string_view signature_b64);

}  // namespace wf::update
