// The crypto_ commands: OpenPGP keys, key discovery, S/MIME certificates and decrypting a stored
// e-mail. Each opens its store on the crypto state's directory, calls one operation and encodes.
#include <mutex>

#include "app/command_limiter.h"
#include "app/commands.h"
#include "app/crypto_access.h"
#include "app/program/app_state.h"
#include "core/mail/stored_decrypt.h"
#include "core/paths.h"
#include "crypto/crypto_state.h"
#include "crypto/keyserver.h"
#include "crypto/pgp.h"
#include "crypto/smime.h"
#include "util/base64.h"
#include "util/time.h"
#include "wire/encode/results.h"

namespace wf::app {

namespace {

struct KeyDiscoverySlot {
    std::mutex mutex;  // guards options
    std::optional<crypto::KeyDiscoveryOptions> options;
};

KeyDiscoverySlot& key_discovery_slot() {
    static KeyDiscoverySlot slot;
    return slot;
}

}  // namespace

void set_key_discovery_options(std::optional<crypto::KeyDiscoveryOptions> options) {
    std::lock_guard lock(key_discovery_slot().mutex);
    key_discovery_slot().options = std::move(options);
}

crypto::KeyDiscoveryOptions key_discovery_options() {
    std::lock_guard lock(key_discovery_slot().mutex);
    return key_discovery_slot().options.value_or(crypto::KeyDiscoveryOptions{});
}

namespace {

template <class T>
using Answer = Result<T, AppError>;

AppError crypto_error(const crypto::CryptoError& e) {
    return AppError::message(e.display());
}

std::shared_ptr<crypto::CryptoState> state() {
    return run_crypto_state();
}

Answer<crypto::PgpKeyStore> pgp_store() {
    auto s = crypto::open_pgp_key_store(state()->pgp_keys_dir());
    if (!s) return Err{crypto_error(s.error())};
    return std::move(s).value();
}

Answer<crypto::SmimeStore> smime_store() {
    auto s = crypto::open_smime_store(state()->smime_dir(), core::mail::keyring_smime_passphrase());
    if (!s) return Err{crypto_error(s.error())};
    return std::move(s).value();
}

// `unlocked` tells the front end the key signs and decrypts without asking for a passphrase:
// unlocked in this run, or stored without one (nothing to unlock).
PgpKeyInfo pgp_key_info(const crypto::PgpCert& cert) {
    crypto::PgpCertSummary s = crypto::pgp_cert_summary(cert);
    return PgpKeyInfo{s.fingerprint, s.email,
                      s.name,        format_rfc3339(s.created, UtcSuffix::PlusZero),
                      s.has_secret,  s.secret_unprotected};
}

SmimeCertInfo smime_info(const crypto::SmimeCert& cert, bool has_private_key) {
    crypto::SmimeCertDetails d = crypto::smime_cert_info(cert);
    return SmimeCertInfo{d.fingerprint, d.subject,   d.email,        d.issuer,
                         d.not_before,  d.not_after, has_private_key};
}

// ---- OpenPGP keys ------------------------------------------------------------------------------

Answer<std::vector<PgpKeyInfo>> list_pgp_keys() {
    WF_TRY(auto store, pgp_store());
    auto entries = crypto::list_pgp_keys(store);
    if (!entries) return Err{crypto_error(entries.error())};
    auto crypto_state = state();
    std::vector<PgpKeyInfo> out;
    for (const auto& e : *entries)
        out.push_back(PgpKeyInfo{e.fingerprint, e.email, e.name,
                                 format_rfc3339(e.created, UtcSuffix::PlusZero), e.has_secret,
                                 e.secret_unprotected || crypto_state->is_unlocked(e.fingerprint)});
    return out;
}

Answer<PgpKeyInfo> generate_pgp_key(std::string name, std::string email,
                                    std::optional<std::string> passphrase) {
    WF_TRY(auto store, pgp_store());
    auto cert = crypto::generate_pgp_key(name, email, passphrase);
    if (!cert) return Err{crypto_error(cert.error())};
    if (auto stored = crypto::store_pgp_key(store, *cert); !stored)
        return Err{crypto_error(stored.error())};
    return pgp_key_info(*cert);
}

Answer<PgpKeyInfo> import_pgp_key(std::string armored) {
    WF_TRY(auto store, pgp_store());
    auto cert = crypto::import_pgp_key(store, armored);
    if (!cert) return Err{crypto_error(cert.error())};
    return pgp_key_info(*cert);
}

Answer<std::string> export_pgp_public_key(std::string fingerprint) {
    WF_TRY(auto store, pgp_store());
    auto cert = crypto::load_pgp_key(store, fingerprint);
    if (!cert) return Err{crypto_error(cert.error())};
    auto text = crypto::export_public_armored(*cert);
    if (!text) return Err{crypto_error(text.error())};
    return std::move(text).value();
}

Answer<void> delete_pgp_key(std::string fingerprint) {
    WF_TRY(auto store, pgp_store());
    if (auto r = crypto::delete_pgp_key(store, fingerprint); !r)
        return Err{crypto_error(r.error())};
    return {};
}

Answer<void> unlock_pgp_key(std::string fingerprint, std::string passphrase) {
    WF_TRY(auto store, pgp_store());
    auto cert = crypto::load_pgp_key(store, fingerprint);
    if (!cert) return Err{crypto_error(cert.error())};
    crypto::PassphraseCheck check = crypto::check_pgp_passphrase(*cert, passphrase);
    if (check == crypto::PassphraseCheck::Refused)
        return Err{AppError::message("Invalid passphrase")};
    auto armored = crypto::export_secret_armored(*cert);
    if (!armored) return Err{crypto_error(armored.error())};
    crypto::UnlockedKey key{std::move(armored).value(), std::nullopt};
    if (check == crypto::PassphraseCheck::Decrypted) key.passphrase = std::move(passphrase);
    state()->set_unlocked_key(std::move(fingerprint), std::move(key));
    return {};
}

// ---- key discovery ------------------------------------------------------------------------------

Answer<std::optional<PgpKeyInfo>> found_key(
    crypto::CryptoResult<std::optional<crypto::PgpCert>> r) {
    if (!r) return Err{crypto_error(r.error())};
    if (!*r) return std::optional<PgpKeyInfo>();
    return std::optional<PgpKeyInfo>(pgp_key_info(**r));
}

Answer<std::optional<PgpKeyInfo>> lookup_pgp_wkd(std::string email) {
    return found_key(crypto::lookup_wkd(email, key_discovery_options()));
}

Answer<std::optional<PgpKeyInfo>> lookup_pgp_hkp(std::string email,
                                                 std::optional<std::string> server) {
    return found_key(crypto::lookup_hkp(email, server, key_discovery_options()));
}

// ---- S/MIME
// ---------------------------------------------------------------------------------------

Answer<std::vector<SmimeCertInfo>> list_smime_certs() {
    WF_TRY(auto store, smime_store());
    auto certs = crypto::list_smime_certificates(store);
    if (!certs) return Err{crypto_error(certs.error())};
    std::vector<SmimeCertInfo> out;
    for (const auto& [cert, has_key] : *certs) out.push_back(smime_info(cert, has_key));
    return out;
}

Answer<SmimeCertInfo> import_smime_cert_pem(std::string pem) {
    WF_TRY(auto store, smime_store());
    auto cert = crypto::import_smime_pem(store, pem);
    if (!cert) return Err{crypto_error(cert.error())};
    return smime_info(*cert, false);
}

Answer<SmimeCertInfo> import_smime_pkcs12(std::string data_base64, std::string password) {
    auto der = base64_decode_canonical(data_base64);
    if (!der) return Err{AppError::message("Invalid base64: " + der.error().text)};
    WF_TRY(auto store, smime_store());
    auto imported = crypto::import_pkcs12(store, *der, password);
    if (!imported) return Err{crypto_error(imported.error())};
    return smime_info(imported->first, true);
}

Answer<void> delete_smime_cert(std::string fingerprint) {
    WF_TRY(auto store, smime_store());
    if (auto r = crypto::delete_smime_certificate(store, fingerprint); !r)
        return Err{crypto_error(r.error())};
    return {};
}

Answer<SmimeCertInfo> generate_self_signed_smime(std::string cn, std::string email) {
    WF_TRY(auto store, smime_store());
    auto made = crypto::generate_smime_certificate(cn, email);
    if (!made) return Err{crypto_error(made.error())};
    auto pem = crypto::smime_cert_to_pem(made->first);
    if (!pem) return Err{AppError::message(pem.error().detail())};
    std::string fingerprint = crypto::smime_cert_info(made->first).fingerprint;
    auto imported = crypto::import_smime_pem(store, *pem);
    if (!imported) return Err{AppError::message(imported.error().detail())};
    if (auto r = crypto::write_smime_private_key(store, fingerprint, made->second); !r)
        return Err{crypto_error(r.error())};
    return smime_info(made->first, true);
}

// ---- decryption
// ------------------------------------------------------------------------------------

Result<DecryptedBody, core::CoreError> decrypt_email(std::string email_id) {
    core::mail::StoredDecryptContext c;
    c.database_path = core::app_database_path();
    c.crypto = state();
    // The commands' own limiter where no engine runs (the command line, the window's first
    // seconds): the payload is fetched all the same.
    c.host_limiter = []() -> std::optional<core::sync::HostLimiter> {
        return command_host_limiter();
    };
    c.smime_passphrase = core::mail::keyring_smime_passphrase();
    return core::mail::decrypt_stored_email(c, email_id);
}

}  // namespace

void register_crypto_commands(CommandRegistry& r) {
    r.task("crypto_list_pgp_keys", &list_pgp_keys);
    r.task("crypto_decrypt_email", &decrypt_email, arg<std::string>("emailId"));
    r.task("crypto_import_pgp_key", &import_pgp_key, arg<std::string>("armored"));
    r.task("crypto_delete_pgp_key", &delete_pgp_key, arg<std::string>("fingerprint"));
    r.task("crypto_unlock_pgp_key", &unlock_pgp_key, arg<std::string>("fingerprint"),
           arg<std::string>("passphrase"));
    r.task("crypto_lookup_pgp_wkd", &lookup_pgp_wkd, arg<std::string>("email"));
    r.task("crypto_lookup_pgp_hkp", &lookup_pgp_hkp, arg<std::string>("email"),
           arg<std::optional<std::string>>("server"));
    r.task("crypto_generate_pgp_key", &generate_pgp_key, arg<std::string>("name"),
           arg<std::string>("email"), arg<std::optional<std::string>>("passphrase"));
    r.task("crypto_list_smime_certs", &list_smime_certs);
    r.task("crypto_delete_smime_cert", &delete_smime_cert, arg<std::string>("fingerprint"));
    r.task("crypto_import_smime_pkcs12", &import_smime_pkcs12, arg<std::string>("dataBase64"),
           arg<std::string>("password"));
    r.task("crypto_export_pgp_public_key", &export_pgp_public_key, arg<std::string>("fingerprint"));
    r.task("crypto_import_smime_cert_pem", &import_smime_cert_pem, arg<std::string>("pem"));
    r.task("crypto_generate_self_signed_smime", &generate_self_signed_smime, arg<std::string>("cn"),
           arg<std::string>("email"));
}

// The state registered at start-up; the command-line program, which has no setup step, makes
// its own on first use.
std::shared_ptr<crypto::CryptoState> run_crypto_state() {
    if (auto s = app_state().crypto_state()) return s;
    auto made = crypto::create_crypto_state(core::app_data_dir());
    app_state().set_crypto_state(made);
    return made;
}

}  // namespace wf::app
