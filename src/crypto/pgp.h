// OpenPGP keys and messages. The key store keeps one ASCII-armored certificate per file, named
// by its fingerprint (upper-case hexadecimal) followed by ".pgp", in one directory; it has no
// index and no cache, so a store value is cheap and callers make one per operation. Message
// operations take and give bytes and never touch the store.
//
// Every function is synchronous, shares nothing and may run on any thread. Failures are
// CryptoError values; no text they carry holds a passphrase or secret key material.
//
// For the sending path: find the recipients' certificates with find_cert_by_email, collect
// cert_to_bytes of each (and of the sender's own), then call one of pgp_sign_detached,
// pgp_encrypt or pgp_sign_and_encrypt with the signing key's bytes (the armored secret key of
// CryptoState's unlocked entry and its passphrase).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.h"
#include "util/result.h"
#include "util/time.h"

namespace wf::crypto {

// One parsed certificate, held as its binary transferable key: the secret packets when any key
// of it has secret material, the public packets otherwise.
struct PgpCert {
    std::string packets;
};

struct PgpKeyStore {
    std::filesystem::path dir;
};

struct PgpKeyEntry {
    std::string fingerprint;
    std::optional<std::string> email;  // of the primary user id
    std::optional<std::string> name;
    Instant created;
    bool has_secret = false;  // some key of the file carries secret material
    // It has secret material and none of it needs a passphrase: usable without unlocking.
    bool secret_unprotected = false;
};

// What a certificate shows without a policy check: its first user id in its own order.
struct PgpCertSummary {
    std::string fingerprint;
    std::optional<std::string> email;
    std::optional<std::string> name;
    Instant created;
    bool has_secret = false;
    bool secret_unprotected = false;  // as in PgpKeyEntry
};

// ---- the key store ----------------------------------------------------------------------------

// Creates the directory with its parents. Failure: Io.
CryptoResult<PgpKeyStore> open_pgp_key_store(const std::filesystem::path& dir);

// A v4 certificate: Ed25519 primary key (certification, and signing as librnp requires), Ed25519
// signing subkey, Curve25519 encryption subkey, user id "name <email>", no expiry; protected when
// the passphrase is given and not empty. Writes nothing. Logs "generated key <fingerprint>".
CryptoResult<PgpCert> generate_pgp_key(std::string_view name, std::string_view email,
                                       const std::optional<std::string>& passphrase);

// Writes the certificate's file (secret form when it has secret material, else the public form
// with its Comment headers), atomically, mode 0600.
CryptoResult<void> store_pgp_key(const PgpKeyStore& store, const PgpCert& cert);

// Parses one certificate and writes it merged with what the file already holds: secret keys it
// brings are kept as given (still protected when they were), and secret keys already stored
// stay, so the file has its secret form whenever either side had secret material. Returns the
// certificate as parsed (with any secret keys it held).
CryptoResult<PgpCert> import_pgp_key(const PgpKeyStore& store, std::string_view data);

// KeyNotFound for a text that is not hexadecimal; KeyParse "could not read key file ..." for a
// missing or unreadable file.
CryptoResult<PgpCert> load_pgp_key(const PgpKeyStore& store, std::string_view fingerprint);
// A missing file, or a text that names none, is no error.
CryptoResult<void> delete_pgp_key(const PgpKeyStore& store, std::string_view fingerprint);
// One entry per readable, parseable ".pgp" file, in directory order; others are logged and
// skipped.
CryptoResult<std::vector<PgpKeyEntry>> list_pgp_keys(const PgpKeyStore& store);

// The first stored certificate with a valid, unrevoked user id carrying the address (compared
// after normalize_crypto_email) whose primary key is valid now (not revoked, expired or not yet
// valid). Unparseable files are logged and skipped.
CryptoResult<std::optional<PgpCert>> find_cert_by_email(const PgpKeyStore& store,
                                                        std::string_view address);

// ---- certificates ------------------------------------------------------------------------------

// Exactly one certificate, armored or binary. Failure: KeyParse.
CryptoResult<PgpCert> parse_cert(std::string_view data);
PgpCertSummary pgp_cert_summary(const PgpCert& cert);
// Whether one of the certificate's valid, unrevoked user ids carries the address (normalised
// comparison) while its primary key is valid now.
bool pgp_cert_has_valid_address(const PgpCert& cert, std::string_view address);

struct UserIdParts {
    std::optional<std::string> name;
    std::optional<std::string> email;
};
// "Name <addr>" → name, addr; anything without "<...>" is all name.
UserIdParts parse_user_id(std::string_view text);

// "PGP PUBLIC KEY BLOCK" with a Comment header for the spaced fingerprint and one per valid
// user id (first 55 characters).
CryptoResult<std::string> export_public_armored(const PgpCert& cert);
// "PGP PRIVATE KEY BLOCK" without headers, secret material as stored (still protected).
CryptoResult<std::string> export_secret_armored(const PgpCert& cert);
// The public parts in binary packet form. Failure: KeyExport, "Failed to serialize cert: " + cause.
CryptoResult<std::string> cert_to_bytes(const PgpCert& cert);

enum class PassphraseCheck {
    Decrypted,    // the passphrase opened one of its secret keys
    Unprotected,  // none opened, but a secret key is stored without protection
    Refused,      // neither (also for a certificate without secret material)
};
// Tries the passphrase on the certificate's valid secret keys, primary first; nothing decrypted
// is kept.
PassphraseCheck check_pgp_passphrase(const PgpCert& cert, std::string_view passphrase);

// ---- messages -----------------------------------------------------------------------------------

// An armored detached signature ("PGP SIGNATURE") over the bytes, SHA-512. The signing key is
// one certificate with secret material; a protected key without passphrase fails with
// PassphraseRequired, a wrong one with Signing "wrong passphrase: ...".
CryptoResult<std::string> pgp_sign_detached(std::string_view data, std::string_view signing_key,
                                            const std::optional<std::string>& passphrase);
// An armored message ("PGP MESSAGE"), AES-256, no compression, one session key per recipient.
CryptoResult<std::string> pgp_encrypt(std::string_view data,
                                      const std::vector<std::string>& recipient_keys);
// Signed inside the encryption (SHA-512).
CryptoResult<std::string> pgp_sign_and_encrypt(std::string_view data, std::string_view signing_key,
                                               const std::optional<std::string>& passphrase,
                                               const std::vector<std::string>& recipient_keys);
// The plaintext; signatures are not checked. No key of the certificate opens the message:
// Decryption "Message has been manipulated".
CryptoResult<std::string> pgp_decrypt(std::string_view encrypted, const PgpCert& cert,
                                      const std::optional<std::string>& passphrase);

// A signature found in a message, checked against the keys the user has.
struct PgpSignatureCheck {
    enum class Verdict {
        Good,        // made by that key over this content
        Bad,         // the key is known, and the content or the signature was changed
        UnknownKey,  // made by a key the user does not have: not checked
    };
    Verdict verdict = Verdict::UnknownKey;
    // The signing certificate's address (its primary user id), when its key is known.
    std::optional<std::string> signer_email;
    // The signing certificate's fingerprint when its key is known, else the key id (or
    // fingerprint) the signature names; upper-case hexadecimal.
    std::string signer_key;
    friend bool operator==(const PgpSignatureCheck&, const PgpSignatureCheck&) = default;
};

struct PgpDecrypted {
    std::string plaintext;
    // The first signature inside the encryption, or the first good one when there are several;
    // none for a message that was not signed inside its encryption.
    std::optional<PgpSignatureCheck> signature;
};

// pgp_decrypt that also checks the signatures made inside the encryption against `known`
// (public parts only are used: the certificate stays the only source of decryption keys). A bad
// or unverifiable signature does not stop the decryption; it is reported.
CryptoResult<PgpDecrypted> pgp_decrypt_verified(std::string_view encrypted, const PgpCert& cert,
                                                const std::optional<std::string>& passphrase,
                                                const std::vector<PgpCert>& known);

// A detached signature (armored or binary) over `data`, checked against `known`. None when the
// signature text holds no signature at all.
std::optional<PgpSignatureCheck> pgp_verify_detached(std::string_view data,
                                                     std::string_view signature,
                                                     const std::vector<PgpCert>& known);

}  // namespace wf::crypto
