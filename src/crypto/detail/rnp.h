// Small owners of librnp handles for this folder's .cc files.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.h"
#include "crypto/pgp.h"
#include "util/result.h"

namespace wf::crypto::detail {

std::string rnp_text(rnp_result_t rc);

class Ffi {
  public:
    Ffi();
    ~Ffi();
    Ffi(const Ffi&) = delete;
    Ffi& operator=(const Ffi&) = delete;
    rnp_ffi_t get() const { return ffi_; }
    explicit operator bool() const { return ffi_ != nullptr; }

    // Answers librnp's passphrase requests for secret keys with this text (none: refused).
    // Requests for a symmetric passphrase are always refused.
    void set_passphrase(std::optional<std::string> passphrase);

  private:
    rnp_ffi_t ffi_ = nullptr;
    std::optional<std::string> passphrase_;
};

class Key {
  public:
    Key() = default;
    explicit Key(rnp_key_handle_t h) : h_(h) {}
    ~Key() { reset(); }
    Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Key& operator=(Key&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    rnp_key_handle_t get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) rnp_key_handle_destroy(h_);
        h_ = nullptr;
    }

  private:
    rnp_key_handle_t h_ = nullptr;
};

class Input {
  public:
    explicit Input(std::string_view bytes);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    rnp_input_t get() const { return in_; }

  private:
    rnp_input_t in_ = nullptr;
};

class Output {
  public:
    Output();
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    rnp_output_t get() const { return out_; }
    std::string bytes() const;

  private:
    rnp_output_t out_ = nullptr;
};

// Armored text with its lines ended by LF alone (librnp writes CRLF).
std::string lf_lines(std::string text);

// Imports armored or binary key data; the primary keys it brought, in import order. Failures of
// the three imports are KeyParse errors with librnp's text or one of their own.
CryptoResult<std::vector<Key>> import_keys(const Ffi& ffi, std::string_view data);
// The public parts of the key data alone; what it brought is not reported.
CryptoResult<void> import_public_keys(const Ffi& ffi, std::string_view data);
// Exactly one certificate: its primary key handle.
CryptoResult<Key> import_one(const Ffi& ffi, std::string_view data);

std::string key_fingerprint(const Key& key);
bool key_flag(rnp_result_t (*fn)(rnp_key_handle_t, bool*), const Key& key);
// The subkeys in the certificate's order.
std::vector<Key> subkeys(const Key& primary);
// Valid now: a good self-signature, not revoked, not expired, not created in the future.
bool key_usable_now(const Key& key);
bool any_secret(const Key& primary);
// Some key carries secret material and none of it is protected by a passphrase: the certificate
// signs and decrypts as it is stored.
bool secret_unprotected(const Key& primary);

// The certificate's binary packets: secret form when it has secret material. Failure: KeyExport.
CryptoResult<std::string> export_packets(const Key& primary, bool secret);
PgpCert to_cert(const Key& primary);

// RFC 4880 ASCII armor: "-----BEGIN PGP <label>-----", the headers, base64 in lines of 64, the
// CRC-24 checksum line and the end line.
std::string armor(std::string_view label, std::string_view bytes,
                  const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace wf::crypto::detail
