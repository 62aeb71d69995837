// OpenPGP message operations: detached signature, encryption, signed encryption, decryption.
#include "crypto/detail/rnp.h"
#include "crypto/pgp.h"
#include "util/log.h"
#include "util/utf8.h"

namespace wf::crypto {
using detail::Ffi;
using detail::Key;

namespace {
constexpr std::string_view kPgpTarget = "wrenfold_crypto::pgp";

// Frees an operation of librnp's when the call that made it ends.
template <class Op, rnp_result_t (*destroy)(Op)>
struct OperationGuard {
    Op op;
    ~OperationGuard() { destroy(op); }
};
}  // namespace

namespace {

std::vector<Key> all_keys(const Key& primary, rnp_ffi_t ffi) {
    std::vector<Key> out;
    rnp_key_handle_t h = nullptr;
    std::string fp = detail::key_fingerprint(primary);
    if (rnp_locate_key(ffi, "fingerprint", fp.c_str(), &h) == RNP_SUCCESS && h) out.emplace_back(h);
    for (auto& k : detail::subkeys(primary)) out.push_back(std::move(k));
    return out;
}

bool allows(const Key& k, const char* usage) {
    bool v = false;
    return rnp_key_allows_usage(k.get(), usage, &v) == RNP_SUCCESS && v;
}

// The first valid key flagged for signing that carries secret material, unlocked for use.
CryptoResult<Key> select_signing_keypair(const Key& primary, rnp_ffi_t ffi,
                                         const std::optional<std::string>& passphrase) {
    for (auto& k : all_keys(primary, ffi)) {
        if (!detail::key_usable_now(k) || !allows(k, "sign") ||
            !detail::key_flag(&rnp_key_have_secret, k))
            continue;
        if (!detail::key_flag(&rnp_key_is_locked, k)) return std::move(k);
        if (!passphrase) return Err{CryptoError::passphrase_required()};
        rnp_result_t rc = rnp_key_unlock(k.get(), passphrase->c_str());
        if (rc != RNP_SUCCESS)
            return Err{CryptoError::signing("wrong passphrase: " + detail::rnp_text(rc))};
        return std::move(k);
    }
    return Err{CryptoError::signing("no suitable signing key found")};
}

CryptoResult<Key> select_encryption_key(const Key& primary, rnp_ffi_t ffi) {
    for (auto& k : all_keys(primary, ffi))
        if (detail::key_usable_now(k) && allows(k, "encrypt")) return std::move(k);
    return Err{CryptoError::encryption("no suitable encryption key found for cert " +
                                       detail::key_fingerprint(primary))};
}

CryptoResult<std::vector<Key>> recipient_keys(const Ffi& ffi,
                                              const std::vector<std::string>& recipients) {
    std::vector<Key> primaries;
    for (const auto& r : recipients) {
        auto key = detail::import_one(ffi, r);
        if (!key) return Err{CryptoError::key_parse("recipient cert: " + key.error().detail())};
        primaries.push_back(std::move(key).value());
    }
    std::vector<Key> chosen;
    for (const auto& p : primaries) {
        WF_TRY(Key k, select_encryption_key(p, ffi.get()));
        chosen.push_back(std::move(k));
    }
    return chosen;
}

CryptoResult<std::string> encrypt_with(std::string_view data, const Ffi& ffi,
                                       const std::vector<Key>& recipients, const Key* signer) {
    detail::Input in(data);
    detail::Output out;
    rnp_op_encrypt_t op = nullptr;
    rnp_result_t rc = rnp_op_encrypt_create(&op, ffi.get(), in.get(), out.get());
    if (rc != RNP_SUCCESS) return Err{CryptoError::encryption(detail::rnp_text(rc))};
    OperationGuard<rnp_op_encrypt_t, &rnp_op_encrypt_destroy> guard{op};
    for (const auto& r : recipients) {
        rc = rnp_op_encrypt_add_recipient(op, r.get());
        if (rc != RNP_SUCCESS) return Err{CryptoError::encryption(detail::rnp_text(rc))};
    }
    if (signer) {
        rnp_op_sign_signature_t sig = nullptr;
        rc = rnp_op_encrypt_add_signature(op, signer->get(), &sig);
        if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_hash(op, "SHA512");
        if (rc != RNP_SUCCESS) return Err{CryptoError::signing(detail::rnp_text(rc))};
    }
    rc = rnp_op_encrypt_set_armor(op, true);
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_cipher(op, "AES256");
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_aead(op, "None");
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_compression(op, "Uncompressed", 0);
    if (rc == RNP_SUCCESS) rc = rnp_op_encrypt_set_file_mtime(op, 0);
    if (rc != RNP_SUCCESS) return Err{CryptoError::encryption(detail::rnp_text(rc))};
    if (recipients.empty()) return Err{CryptoError::encryption("no recipients given")};
    rc = rnp_op_encrypt_execute(op);
    if (rc != RNP_SUCCESS) return Err{CryptoError::encryption(detail::rnp_text(rc))};
    return detail::lf_lines(out.bytes());
}

CryptoResult<Key> load_signer(const Ffi& ffi, std::string_view signing_key) {
    auto key = detail::import_one(ffi, signing_key);
    if (!key) return Err{CryptoError::key_parse("signing key: " + key.error().detail())};
    return std::move(key).value();
}

}  // namespace

CryptoResult<std::string> pgp_sign_detached(std::string_view data, std::string_view signing_key,
                                            const std::optional<std::string>& passphrase) {
    Ffi ffi;
    WF_TRY(Key primary, load_signer(ffi, signing_key));
    WF_TRY(Key signer, select_signing_keypair(primary, ffi.get(), passphrase));
    detail::Input in(data);
    detail::Output out;
    rnp_op_sign_t op = nullptr;
    rnp_result_t rc = rnp_op_sign_detached_create(&op, ffi.get(), in.get(), out.get());
    if (rc != RNP_SUCCESS) return Err{CryptoError::signing(detail::rnp_text(rc))};
    rnp_op_sign_signature_t sig = nullptr;
    rc = rnp_op_sign_add_signature(op, signer.get(), &sig);
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_set_hash(op, "SHA512");
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_set_armor(op, true);
    if (rc == RNP_SUCCESS) rc = rnp_op_sign_execute(op);
    rnp_op_sign_destroy(op);
    if (rc != RNP_SUCCESS) return Err{CryptoError::signing(detail::rnp_text(rc))};
    return detail::lf_lines(out.bytes());
}

CryptoResult<std::string> pgp_encrypt(std::string_view data,
                                      const std::vector<std::string>& recipient_keys_in) {
    Ffi ffi;
    WF_TRY(auto recipients, recipient_keys(ffi, recipient_keys_in));
    return encrypt_with(data, ffi, recipients, nullptr);
}

CryptoResult<std::string> pgp_sign_and_encrypt(std::string_view data, std::string_view signing_key,
                                               const std::optional<std::string>& passphrase,
                                               const std::vector<std::string>& recipient_keys_in) {
    Ffi ffi;
    WF_TRY(Key primary, load_signer(ffi, signing_key));
    // The signer's own certificate among the recipients is found by fingerprint.
    WF_TRY(auto recipients, recipient_keys(ffi, recipient_keys_in));
    WF_TRY(Key signer, select_signing_keypair(primary, ffi.get(), passphrase));
    return encrypt_with(data, ffi, recipients, &signer);
}

CryptoResult<std::string> pgp_decrypt(std::string_view encrypted, const PgpCert& cert,
                                      const std::optional<std::string>& passphrase) {
    WF_TRY(PgpDecrypted d, pgp_decrypt_verified(encrypted, cert, passphrase, {}));
    return std::move(d.plaintext);
}

namespace {

std::string taken_text(char* text) {
    std::string out = text ? text : "";
    if (text) rnp_buffer_destroy(text);
    return out;
}

// Known certificates' public parts, for checking signatures; one that does not read is passed
// over (it cannot have made a signature the user relies on).
void add_known_keys(const Ffi& ffi, const std::vector<PgpCert>& known) {
    for (const PgpCert& c : known)
        if (auto added = detail::import_public_keys(ffi, c.packets); !added)
            log::debug(kPgpTarget, "a stored key could not be read for signature checks: " +
                                       added.error().detail());
}

using Verdict = PgpSignatureCheck::Verdict;

// One checked signature as the user sees it: the signing certificate of a known key, else the
// key the signature names.
PgpSignatureCheck signature_check(rnp_op_verify_signature_t sig) {
    PgpSignatureCheck check;
    const rnp_result_t status = rnp_op_verify_signature_get_status(sig);
    rnp_key_handle_t signing = nullptr;
    if (status != RNP_ERROR_KEY_NOT_FOUND &&
        rnp_op_verify_signature_get_key(sig, &signing) == RNP_SUCCESS && signing) {
        Key key(signing);
        check.verdict = status == RNP_SUCCESS ? Verdict::Good : Verdict::Bad;
        bool primary = false;
        std::string fingerprint = detail::key_fingerprint(key);
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && !primary) {
            char* up = nullptr;
            if (rnp_key_get_primary_fprint(key.get(), &up) == RNP_SUCCESS && up)
                fingerprint = taken_text(up);
        }
        check.signer_key = fingerprint;
        return check;
    }
    check.verdict = Verdict::UnknownKey;
    rnp_signature_handle_t handle = nullptr;
    if (rnp_op_verify_signature_get_handle(sig, &handle) == RNP_SUCCESS && handle) {
        char* named = nullptr;
        if (rnp_signature_get_key_fprint(handle, &named) == RNP_SUCCESS && named)
            check.signer_key = taken_text(named);
        if (check.signer_key.empty() && rnp_signature_get_keyid(handle, &named) == RNP_SUCCESS &&
            named)
            check.signer_key = taken_text(named);
        rnp_signature_handle_destroy(handle);
    }
    return check;
}

// The signer's address, of its primary user id, for a known key.
void name_signer(const Ffi& ffi, PgpSignatureCheck& check) {
    if (check.verdict == Verdict::UnknownKey || check.signer_key.empty()) return;
    rnp_key_handle_t h = nullptr;
    if (rnp_locate_key(ffi.get(), "fingerprint", check.signer_key.c_str(), &h) != RNP_SUCCESS || !h)
        return;
    Key primary(h);
    char* uid = nullptr;
    if (rnp_key_get_primary_uid(primary.get(), &uid) == RNP_SUCCESS && uid)
        check.signer_email = parse_user_id(repair_utf8(taken_text(uid))).email;
}

// The signature the user is shown of those the operation checked: the first good one, else the
// first.
std::optional<PgpSignatureCheck> shown_signature(const Ffi& ffi, rnp_op_verify_t op) {
    std::size_t count = 0;
    if (rnp_op_verify_get_signature_count(op, &count) != RNP_SUCCESS || count == 0)
        return std::nullopt;
    std::optional<PgpSignatureCheck> shown;
    for (std::size_t i = 0; i < count && i < 16; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS || !sig) continue;
        PgpSignatureCheck check = signature_check(sig);
        if (!shown || (check.verdict == Verdict::Good && shown->verdict != Verdict::Good))
            shown = std::move(check);
    }
    if (shown) name_signer(ffi, *shown);
    return shown;
}

}  // namespace

CryptoResult<PgpDecrypted> pgp_decrypt_verified(std::string_view encrypted, const PgpCert& cert,
                                                const std::optional<std::string>& passphrase,
                                                const std::vector<PgpCert>& known) {
    Ffi ffi;
    auto key = detail::import_one(ffi, cert.packets);
    if (!key) return Err{CryptoError::decryption(key.error().detail())};
    add_known_keys(ffi, known);
    ffi.set_passphrase(passphrase);
    detail::Input in(encrypted);
    detail::Output out;
    rnp_op_verify_t op = nullptr;
    rnp_result_t rc = rnp_op_verify_create(&op, ffi.get(), in.get(), out.get());
    if (rc != RNP_SUCCESS) return Err{CryptoError::decryption(detail::rnp_text(rc))};
    OperationGuard<rnp_op_verify_t, &rnp_op_verify_destroy> guard{op};
    // Signatures are judged, and reported, apart from the decryption.
    rc = rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
    if (rc == RNP_SUCCESS) rc = rnp_op_verify_execute(op);
    if (rc == RNP_ERROR_NO_SUITABLE_KEY || rc == RNP_ERROR_BAD_PASSWORD)
        return Err{CryptoError::decryption("Message has been manipulated")};
    if (rc != RNP_SUCCESS) return Err{CryptoError::decryption(detail::rnp_text(rc))};
    // A message that was never encrypted (signed data alone) is no decryption.
    char* mode = nullptr;
    bool valid = false;
    if (rnp_op_verify_get_protection_info(op, &mode, nullptr, &valid) != RNP_SUCCESS ||
        taken_text(mode) == "none")
        return Err{CryptoError::decryption("the data is not encrypted")};
    PgpDecrypted d;
    d.plaintext = out.bytes();
    d.signature = shown_signature(ffi, op);
    return d;
}

std::optional<PgpSignatureCheck> pgp_verify_detached(std::string_view data,
                                                     std::string_view signature,
                                                     const std::vector<PgpCert>& known) {
    Ffi ffi;
    add_known_keys(ffi, known);
    detail::Input in(data);
    detail::Input sig(signature);
    rnp_op_verify_t op = nullptr;
    if (rnp_op_verify_detached_create(&op, ffi.get(), in.get(), sig.get()) != RNP_SUCCESS)
        return std::nullopt;
    OperationGuard<rnp_op_verify_t, &rnp_op_verify_destroy> guard{op};
    // A failed check is the verdict, not an error: the signatures are read either way.
    const rnp_result_t rc = rnp_op_verify_execute(op);
    auto shown = shown_signature(ffi, op);
    if (!shown && rc != RNP_SUCCESS) return std::nullopt;
    return shown;
}

}  // namespace wf::crypto
