// Whether a received message is signed or encrypted, as its structure shows it. No signature is
// checked and nothing is decrypted here.
#pragma once

#include <string>
#include <string_view>

#include "model/email.h"

namespace wf::mime {

// The top part's Content-Type as detection reads it: each field lower-cased; all empty when the
// part has no Content-Type header.
struct TopLevelType {
    std::string media;
    std::string subtype;
    std::string protocol;    // the protocol parameter
    std::string smime_type;  // the smime-type parameter
};

// Where the encrypted payload that is kept for decryption comes from.
enum class PayloadSource {
    None,         // nothing is kept
    PgpPart,      // the PGP/MIME encrypted part, else the whole input
    CmsPart,      // the S/MIME enveloped part's bytes
    InlineArmor,  // the armored block in the text, else the whole input
};

struct Protection {
    EncryptionStatus status;
    PayloadSource payload = PayloadSource::None;
};

// PGP/MIME and S/MIME by the top-level type first; else ASCII armour anywhere in raw, only when
// raw is valid UTF-8; else None.
Protection detect_protection(const TopLevelType& top, std::string_view raw);

}  // namespace wf::mime
