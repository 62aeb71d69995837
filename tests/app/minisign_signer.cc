#include "minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "util/base64.h"

namespace wf::testing {

MinisignKey MinisignKey::generate(std::string key_id) {
    MinisignKey k;
    k.key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!k.key_) throw std::runtime_error("Ed25519 key generation failed");
    if (key_id.empty()) {
        key_id.resize(8);
        RAND_bytes(reinterpret_cast<unsigned char*>(key_id.data()), 8);
    }
    k.key_id_ = std::move(key_id);
    return k;
}

MinisignKey::MinisignKey(MinisignKey&& o) noexcept : key_(o.key_), key_id_(std::move(o.key_id_)) {
    o.key_ = nullptr;
}

MinisignKey::~MinisignKey() {
    if (key_) EVP_PKEY_free(key_);
}

std::string MinisignKey::public_key_line() const {
    unsigned char pk[32];
    size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_, pk, &len);
    return wf::base64_encode("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk), len));
}

std::string MinisignKey::public_key_file_b64() const {
    return wf::base64_encode("untrusted comment: minisign public key TEST\n" + public_key_line() +
                             "\n");
}

std::string MinisignKey::raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
}

std::string MinisignKey::sign_b64(std::string_view data, bool prehashed,
                                  std::string trusted_comment) const {
    std::string message(data);
    if (prehashed) {
        unsigned char h[64];
        unsigned int hl = 0;
        EVP_Digest(data.data(), data.size(), h, &hl, EVP_blake2b512(), nullptr);
        message.assign(reinterpret_cast<char*>(h), hl);
    }
    const std::string sig = raw_sign(message);
    const std::string global = raw_sign(sig + trusted_comment);
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             wf::base64_encode((prehashed ? "ED" : "Ed") + key_id_ + sig) + "\n" +
                             "trusted comment: " + trusted_comment + "\n" +
                             wf::base64_encode(global) + "\n";
    return wf::base64_encode(file);
}

}  // namespace wf::testing
