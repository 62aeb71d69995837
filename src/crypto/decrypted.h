// The forms around decryption of a stored message: an S/MIME payload in whatever form it was
// kept becomes DER, and decrypted content becomes a text and an HTML body. Pure; no I/O.
#pragma once

#include <string>
#include <string_view>

#include "crypto/pgp.h"
#include "model/command_results.h"

namespace wf::crypto {

// DER as it is; PEM armor or line-broken base64 decoded; anything else unchanged (CMS then
// refuses it).
std::string smime_payload_to_der(std::string_view payload);

// The first text and HTML bodies of the decrypted MIME entity as the reader shows them: the HTML
// always sanitised, both bounded (mime::bound_mail_body), and content that is no MIME entity
// given as text (its HTML form escaped, never markup). The signature fields stay absent.
DecryptedBody parse_decrypted_mime(std::string_view decrypted);

// The bodies of decrypted OpenPGP content with the verdict on its signature: the one made inside
// the encryption, else, for signed content encrypted as a whole (RFC 3156, 6.1), the detached
// signature of its multipart/signed, each checked against `known`.
DecryptedBody read_decrypted_pgp(const PgpDecrypted& decrypted, const std::vector<PgpCert>& known);

// The inner content of S/MIME signed data that a decrypted message may carry (signed, then
// encrypted): raw DER signed-data or an application/pkcs7-mime signed-data entity, unwrapped
// as many layers as there are (at most a few). Anything else is returned unchanged.
std::string unwrap_smime_signed(std::string_view decrypted);

}  // namespace wf::crypto
