// CryptoError: the one error of the crypto library. Commands answer its display text, which
// never carries a passphrase, secret key material or decrypted content.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace wf::crypto {

class CryptoError {
  public:
    // In the order of their declaration; each shows as its prefix and the detail.
    enum class Kind {
        KeyGeneration,       // "key generation failed: "
        Encryption,          // "encryption failed: "
        Decryption,          // "decryption failed: "
        Signing,             // "signing failed: "
        Verification,        // "verification failed: "
        KeyParse,            // "failed to parse key: "
        Smime,               // "S/MIME error: "
        Certificate,         // "certificate error: "
        Io,                  // "I/O error: " + the system's description
        Keyserver,           // "keyserver error: "
        KeyNotFound,         // "key not found"
        PassphraseRequired,  // "passphrase required"
        KeyExport,           // "Failed to serialize cert: "
    };

    CryptoError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    static CryptoError key_generation(std::string d) { return {Kind::KeyGeneration, std::move(d)}; }
    static CryptoError encryption(std::string d) { return {Kind::Encryption, std::move(d)}; }
    static CryptoError decryption(std::string d) { return {Kind::Decryption, std::move(d)}; }
    static CryptoError signing(std::string d) { return {Kind::Signing, std::move(d)}; }
    static CryptoError key_parse(std::string d) { return {Kind::KeyParse, std::move(d)}; }
    static CryptoError smime(std::string d) { return {Kind::Smime, std::move(d)}; }
    static CryptoError certificate(std::string d) { return {Kind::Certificate, std::move(d)}; }
    static CryptoError io(std::string d) { return {Kind::Io, std::move(d)}; }
    static CryptoError io_errno(int errnum);
    static CryptoError io_code(const std::error_code& ec);
    static CryptoError key_not_found() { return {Kind::KeyNotFound}; }
    static CryptoError passphrase_required() { return {Kind::PassphraseRequired}; }
    static CryptoError key_export(std::string d) { return {Kind::KeyExport, std::move(d)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string display() const;

  private:
    Kind kind_;
    std::string detail_;
};

template <class T>
using CryptoResult = Result<T, CryptoError>;

}  // namespace wf::crypto
