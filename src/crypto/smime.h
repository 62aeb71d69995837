// S/MIME certificates and CMS. The certificate store keeps one PEM file per certificate in
// `smime_certs` and one per private key in `smime_keys`, both named by the certificate's
// fingerprint (SHA-256 of its DER, 64 upper-case hexadecimal digits) followed by ".pem". Private
// keys are written only as encrypted PKCS#8 under one store passphrase, a random secret that the
// credential store keeps (reached through StorePassphrase, so this library needs no keyring).
//
// Every function is synchronous and shares nothing. Failures are CryptoError values.
//
// For the sending path: open_smime_store, find_smime_recipient_cert per recipient and
// find_smime_signing_identity for the sender, then cms_sign (signer DER + key DER) and cms_encrypt
// (recipient DERs, the sender's included by the caller).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/error.h"
#include "util/result.h"

namespace wf::crypto {

// A certificate as its DER bytes.
struct SmimeCert {
    std::string der;
};

// A private key as unencrypted PKCS#8 DER, held only in memory; wiped when dropped.
class SmimeKey {
  public:
    SmimeKey() = default;
    explicit SmimeKey(std::string pkcs8_der) : der_(std::move(pkcs8_der)) {}
    SmimeKey(const SmimeKey&) = default;
    SmimeKey& operator=(const SmimeKey&) = default;
    SmimeKey(SmimeKey&&) noexcept = default;
    SmimeKey& operator=(SmimeKey&&) noexcept = default;
    ~SmimeKey();
    const std::string& der() const { return der_; }

  private:
    std::string der_;
};

// Where the store passphrase lives. `load` answers none when no passphrase was made yet;
// failures are Certificate errors with the credential store's texts.
struct StorePassphrase {
    std::function<CryptoResult<std::optional<std::string>>()> load;
    std::function<CryptoResult<void>(std::string_view)> save;
};

struct SmimeStore {
    std::filesystem::path certs_dir;
    std::filesystem::path keys_dir;
    StorePassphrase passphrase;
};

struct SmimeCertDetails {
    std::string fingerprint;
    std::string subject;               // [commonName = "x", emailAddress = "y"]
    std::optional<std::string> email;  // the subject's first emailAddress
    std::string issuer;
    std::string not_before;  // "Mar  5 14:07:09 2024 GMT"
    std::string not_after;
    std::string serial_number;  // upper-case hexadecimal
};

// Creates base/smime_certs and base/smime_keys. Failure: Io.
CryptoResult<SmimeStore> open_smime_store(const std::filesystem::path& base,
                                          StorePassphrase passphrase);
std::filesystem::path smime_cert_path(const SmimeStore& store, std::string_view fingerprint);
std::filesystem::path smime_key_path(const SmimeStore& store, std::string_view fingerprint);

SmimeCertDetails smime_cert_info(const SmimeCert& cert);
// The certificate as one PEM block. Failure: Certificate, OpenSSL's text.
CryptoResult<std::string> smime_cert_to_pem(const SmimeCert& cert);

// Every readable ".pem" certificate file with whether its key file exists, in directory order.
CryptoResult<std::vector<std::pair<SmimeCert, bool>>> list_smime_certificates(
    const SmimeStore& store);
// Stores the first certificate of the PEM text, re-encoded alone: anything else the text held
// (a private key in the clear above all) is never written.
CryptoResult<SmimeCert> import_smime_pem(const SmimeStore& store, std::string_view pem);
// The certificate and its private key from a DER PKCS#12 bundle; the CA chain is dropped.
CryptoResult<std::pair<SmimeCert, SmimeKey>> import_pkcs12(const SmimeStore& store,
                                                           std::string_view der,
                                                           std::string_view password);
// Removes the certificate and key files; a text that is not hexadecimal touches nothing.
CryptoResult<void> delete_smime_certificate(const SmimeStore& store, std::string_view fingerprint);

// The first certificate valid now whose subjectAltName rfc822Name (else subject e-mail address)
// matches the address after normalisation.
CryptoResult<std::optional<SmimeCert>> find_smime_recipient_cert(const SmimeStore& store,
                                                                 std::string_view address);
// As the recipient lookup, among the certificates that have a stored key.
CryptoResult<std::optional<std::pair<SmimeCert, SmimeKey>>> find_smime_signing_identity(
    const SmimeStore& store, std::string_view address);

CryptoResult<void> write_smime_private_key(const SmimeStore& store, std::string_view fingerprint,
                                           const SmimeKey& key);
CryptoResult<SmimeKey> read_smime_private_key(const SmimeStore& store,
                                              std::string_view fingerprint);

// ---- CMS ----------------------------------------------------------------------------------------

// Signed-data with the content inside, binary mode, the signer's certificate included.
CryptoResult<std::string> cms_sign(std::string_view content, std::string_view signer_cert_der,
                                   std::string_view signer_key_der);
// Enveloped-data (AES-256-CBC), one recipient entry per certificate, in order.
CryptoResult<std::string> cms_encrypt(std::string_view content,
                                      const std::vector<std::string>& recipient_certs_der);
// The content of an enveloped-data structure.
CryptoResult<std::string> cms_decrypt(std::string_view der, const SmimeCert& cert,
                                      const SmimeKey& key);
// The content carried inside a signed-data structure (no signature is checked); none when the
// bytes are not signed-data with encapsulated content.
std::optional<std::string> cms_signed_content(std::string_view der);

// A new RSA-2048 key and a self-signed end-entity certificate for the name and address: one year,
// random 128-bit serial, CA:FALSE, digitalSignature and keyEncipherment, emailProtection, the
// address (domain in its IDNA form) as emailAddress and as subjectAltName rfc822Name.
CryptoResult<std::pair<SmimeCert, SmimeKey>> generate_smime_certificate(std::string_view cn,
                                                                        std::string_view email);

}  // namespace wf::crypto
