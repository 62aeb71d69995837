// What the front end receives about OpenPGP keys, S/MIME certificates and decrypted mail.
#pragma once

#include <optional>
#include <string>

namespace wf {

struct PgpKeyInfo {
    std::string fingerprint;  // upper-case hexadecimal, no spaces
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::string creation_date;  // RFC 3339, UTC, "+00:00"
    bool has_secret = false;
    bool unlocked = false;
};

struct SmimeCertInfo {
    std::string fingerprint;
    std::string subject;
    std::optional<std::string> email;
    std::string issuer;
    std::string not_before;
    std::string not_after;
    bool has_private_key = false;
};

struct DecryptedBody {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::optional<bool> signature_valid;
    std::optional<std::string> signer_email;
};

}  // namespace wf
