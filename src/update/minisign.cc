#include "update/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "util/base64.h"
#include "util/strings.h"

namespace wf::update {
namespace {

constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kPublicKeyLen = 32;
constexpr std::size_t kSignatureLen = 64;

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

struct PublicKey {
    std::string key_id;
    std::string key;
};

Result<PublicKey, SignatureError> read_public_key(std::string_view configured) {
    std::optional<std::string> file = base64_decode_strict(configured);
    if (!file)
        return Err{SignatureError{SignatureError::Kind::BadKey,
                                  "the update public key is not valid Base64"}};
    constexpr std::size_t kRawLen = 2 + kKeyIdLen + kPublicKeyLen;
    std::string raw;
    if (file->size() == kRawLen && file->compare(0, 2, "Ed") == 0) {
        raw = std::move(*file);  // the key line alone
    } else {
        // The file: "untrusted comment: ..." and the key line.
        std::vector<std::string_view> lines = lines_of(*file);
        if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment: "))
            return Err{SignatureError{SignatureError::Kind::BadKey,
                                      "the update public key is not a minisign public key"}};
        auto decoded = base64_decode_strict(lines[1]);
        if (!decoded || decoded->size() != kRawLen || decoded->compare(0, 2, "Ed") != 0)
            return Err{
                SignatureError{SignatureError::Kind::BadKey,
                               "the update public key is not a minisign Ed25519 public key"}};
        raw = std::move(*decoded);
    }
    return PublicKey{raw.substr(2, kKeyIdLen), raw.substr(2 + kKeyIdLen)};
}

struct Signature {
    bool prehashed = false;
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};

Result<Signature, SignatureError> read_signature(std::string_view configured) {
    std::optional<std::string> file = base64_decode_strict(configured);
    if (!file)
        return Err{SignatureError{SignatureError::Kind::Malformed,
                                  "the package signature is not valid Base64"}};
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment: ") ||
        !starts_with(lines[2], "trusted comment: "))
        return Err{SignatureError{SignatureError::Kind::Malformed,
                                  "the package signature is not a minisign signature"}};
    auto raw = base64_decode_strict(lines[1]);
    if (!raw || raw->size() != 2 + kKeyIdLen + kSignatureLen)
        return Err{SignatureError{SignatureError::Kind::Malformed,
                                  "the package signature is not a minisign signature"}};
    Signature s;
    if (raw->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return Err{SignatureError{SignatureError::Kind::Malformed,
                                  "the package signature uses an unknown algorithm"}};
    s.key_id = raw->substr(2, kKeyIdLen);
    s.signature = raw->substr(2 + kKeyIdLen);
    s.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
    auto global = base64_decode_strict(lines[3]);
    if (!global || global->size() != kSignatureLen)
        return Err{SignatureError{SignatureError::Kind::Malformed,
                                  "the package signature has no valid trusted-comment signature"}};
    s.global_signature = std::move(*global);
    return s;
}

bool ed25519_verify(const std::string& key, std::string_view message, const std::string& sig) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                            sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Result<std::string, SignatureError> blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1)
        return Err{SignatureError{SignatureError::Kind::HashFailed, "could not hash the package"}};
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

Result<std::string, SignatureError> signed_trusted_comment(std::string_view public_key_b64,
                                                           std::string_view signature_b64) {
    WF_TRY(PublicKey key, read_public_key(public_key_b64));
    WF_TRY(Signature sig, read_signature(signature_b64));
    if (sig.key_id != key.key_id)
        return Err{SignatureError{SignatureError::Kind::WrongKey,
                                  "the package was signed with another key than the update key"}};
    if (!ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature))
        return Err{SignatureError{SignatureError::Kind::DoesNotVerify,
                                  "the signature's trusted comment does not verify"}};
    return std::move(sig.trusted_comment);
}

Result<void, SignatureError> verify_minisign(std::string_view data, std::string_view public_key_b64,
                                             std::string_view signature_b64) {
    WF_TRY(PublicKey key, read_public_key(public_key_b64));
    WF_TRY(Signature sig, read_signature(signature_b64));
    if (sig.key_id != key.key_id)
        return Err{SignatureError{SignatureError::Kind::WrongKey,
                                  "the package was signed with another key than the update key"}};
    std::string prehash;
    if (sig.prehashed) {
        WF_TRY(prehash, blake2b512(data));
    }
    if (!ed25519_verify(key.key, sig.prehashed ? std::string_view(prehash) : data, sig.signature))
        return Err{SignatureError{SignatureError::Kind::DoesNotVerify,
                                  "the package signature does not verify"}};
    if (!ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature))
        return Err{SignatureError{SignatureError::Kind::DoesNotVerify,
                                  "the signature's trusted comment does not verify"}};
    return {};
}

}  // namespace wf::update
