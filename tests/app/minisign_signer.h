// Makes minisign keys and signatures for tests with OpenSSL, in the formats release packages
// use: the public-key file and the .minisig file, each as Base64 text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace wf::testing {

class MinisignKey {
  public:
    // A fresh Ed25519 key with a random key id (or the given 8-byte id).
    static MinisignKey generate(std::string key_id = {});
    MinisignKey(MinisignKey&&) noexcept;
    ~MinisignKey();

    std::string key_id() const { return key_id_; }
    // Base64 of "untrusted comment: ...\n<key line>\n".
    std::string public_key_file_b64() const;
    // The key line alone ("RWQ..."), Base64 of "Ed" + id + key.
    std::string public_key_line() const;
    // Base64 of a .minisig file over `data`: prehashed ("ED", BLAKE2b-512) or plain ("Ed").
    std::string sign_b64(std::string_view data, bool prehashed = true,
                         std::string trusted_comment = "timestamp:1736933400\tfile:wrenfold") const;

  private:
    MinisignKey() = default;
    std::string raw_sign(std::string_view message) const;
    EVP_PKEY* key_ = nullptr;
    std::string key_id_;
};

}  // namespace wf::testing
