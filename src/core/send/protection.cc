/*
 * Turns one outgoing message into the signed or encrypted deliveries for SMTP. protect() writes
 * the MIME entity once, groups the recipients into copies, and then follows the PGP or the S/MIME
 * path. Signing alone gives a single delivery; with encryption, each copy that has recipients is
 * encrypted to its readers and the sender, and gets its own envelope. A reader without a key or a
 * failed crypto step ends the whole call with an error, so the caller never receives part of the
 * deliveries.
 */
#include "core/send/protection.h"

#include <algorithm>
#include <cctype>

#include "crypto/pgp.h"
#include "util/strings.h"

namespace wf::core::send {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Who reads which copy: the To and Cc recipients share one; each Bcc recipient has their own.
struct Copy {
    std::vector<std::string> readers;   // whose keys it is encrypted to (the sender added later)
    std::vector<std::string> envelope;  // whom SMTP delivers it to
};

// To a, Cc b and Bcc c, d give three copies: {a, b}, {c} and {d}. An encrypted message can name
// the keys that open it, so a Bcc reader's key in the shared copy could show the others that they
// were written to.
std::vector<Copy> copies_of(const mime::OutgoingMessage& m) {
    std::vector<Copy> copies;
    Copy main;
    for (const auto* list : {&m.to, &m.cc})
        for (const auto& a : *list) {
            main.readers.push_back(a.email);
            main.envelope.push_back(a.email);
        }
    // Always filed as the Sent copy, even with Bcc recipients only.
    copies.push_back(std::move(main));
    for (const auto& b : m.bcc) copies.push_back({{b.email}, {b.email}});
    return copies;
}

// The delivered message of one copy: its bytes with the envelope of that copy.
// The message could not be made: shown as SMTP's "failed to build message: " and the cause.
CoreError build_failed(std::string cause) {
    return CoreError::from(smtp::SmtpError::build(std::move(cause)));
}

// Anything else that keeps the message from being protected.
CoreError not_protected(std::string text) {
    return CoreError::protection(std::move(text));
}

// Takes the wrap call's Result as it is, so a failed build becomes the "failed to build message"
// error in one place. The wrap was given the whole message with all its recipients; replacing
// envelope_to narrows the delivery to this copy's.
Result<Delivery, CoreError> deliver_as(Result<mime::BuiltMessage, mime::MimeError> built,
                                       const Copy& copy) {
    if (!built) return Err(build_failed(built.error().text()));
    built->envelope_to = copy.envelope;
    return Delivery{std::move(*built)};
}

// An empty signing_key means the message is not signed, and later decides between plain encryption
// and sign+encrypt. The passphrase is filled only from an unlocked key.
struct PgpKeys {
    std::optional<std::string> signing_key;
    std::optional<std::string> passphrase;
};

// The lookup has two ways to come back without a certificate: the store could not be searched, or
// it was searched and has none for the address. Each gets its own text, and both stop the send.
Result<std::string, CoreError> pgp_cert_bytes_for(const crypto::PgpKeyStore& store,
                                                  const std::string& address) {
    auto cert = crypto::find_cert_by_email(store, address);
    if (!cert)
        return Err(
            not_protected(fmt("Key lookup failed for {}: {}", address, cert.error().display())));
    if (!*cert)
        return Err(not_protected(fmt("No PGP public key found for {}. Cannot encrypt.", address)));
    auto bytes = crypto::cert_to_bytes(**cert);
    if (!bytes) return Err(not_protected(bytes.error().display()));
    return std::move(*bytes);
}

}  // namespace

Result<std::vector<Delivery>, CoreError> KeyStoreProtection::protect(
    const CryptoOptions& options, const Account& account, const mime::OutgoingMessage& message) {
    // Lowercased so that "PGP" and "pgp" take the same branch.
    const std::string protocol = lower(options.protocol);
    // Written once and reused: a detached signature covers these exact bytes, so the signing call
    // and the wrap around it must be given the same string.
    const std::string entity = mime::write_protected_entity(message);
    const auto copies = copies_of(message);
    std::vector<Delivery> deliveries;

    if (protocol == "pgp") {
        auto store = crypto::open_pgp_key_store(state_->pgp_keys_dir());
        if (!store)
            return Err(
                not_protected(fmt("Failed to open PGP keystore: {}", store.error().display())));
        PgpKeys keys;
        if (options.sign) {
            std::string fingerprint;
            // A fingerprint chosen in the options wins; otherwise the certificate found for the
            // account's address supplies it.
            if (options.signing_fingerprint) {
                fingerprint = *options.signing_fingerprint;
            } else {
                auto own = crypto::find_cert_by_email(*store, account.email);
                if (!own)
                    return Err(not_protected(fmt("Key lookup failed: {}", own.error().display())));
                if (!*own) return Err(not_protected(fmt("No PGP key found for {}", account.email)));
                fingerprint = crypto::pgp_cert_summary(**own).fingerprint;
            }
            // A key already unlocked in the application state comes with its passphrase. The
            // stored packets are the fallback and go to the signing call without one, so a failure
            // there shows up as a signing error further down.
            if (auto unlocked = state_->get_unlocked_key(fingerprint)) {
                keys.signing_key = unlocked->armored_secret_key;
                keys.passphrase = unlocked->passphrase;
            } else {
                auto stored = crypto::load_pgp_key(*store, fingerprint);
                if (!stored)
                    return Err(not_protected(fmt("Signing key {} not found: {}", fingerprint,
                                                 stored.error().display())));
                keys.signing_key = stored->packets;
            }
        }
        if (!options.encrypt) {
            auto signature = crypto::pgp_sign_detached(entity, *keys.signing_key, keys.passphrase);
            if (!signature)
                return Err(build_failed("PGP signing failed: " + signature.error().display()));
            auto built = mime::wrap_pgp_signed(message, entity, *signature);
            if (!built) return Err(build_failed(built.error().text()));
            // Signing hides nothing from anyone, so one message serves all recipients and the
            // envelope stays as the wrap built it.
            deliveries.push_back({std::move(*built)});
            return deliveries;
        }
        // The sender's own key, when there is one, so their Sent copy stays readable.
        std::optional<std::string> own_key;
        // A failed lookup or export is passed over here, unlike for a recipient: the message still
        // goes out, but the sender's key is not among those that can open it.
        if (auto own = crypto::find_cert_by_email(*store, account.email); own && *own)
            if (auto bytes = crypto::cert_to_bytes(**own)) own_key = std::move(*bytes);
        // With To a and Bcc c, and a key for the sender, this makes two deliveries: one encrypted
        // to a and the sender, one to c and the sender.
        for (const auto& copy : copies) {
            if (copy.envelope.empty()) continue;
            std::vector<std::string> recipient_keys;
            for (const auto& reader : copy.readers) {
                WF_TRY(std::string key, pgp_cert_bytes_for(*store, reader));
                recipient_keys.push_back(std::move(key));
            }
            if (own_key) recipient_keys.push_back(*own_key);
            // The signature is made inside the encryption, so signing runs again for each copy,
            // over the same entity.
            auto encrypted = keys.signing_key
                                 ? crypto::pgp_sign_and_encrypt(entity, *keys.signing_key,
                                                                keys.passphrase, recipient_keys)
                                 : crypto::pgp_encrypt(entity, recipient_keys);
            if (!encrypted)
                return Err(build_failed(
                    (keys.signing_key ? "PGP sign+encrypt failed: " : "PGP encryption failed: ") +
                    encrypted.error().display()));
            WF_TRY(Delivery d, deliver_as(mime::wrap_pgp_encrypted(message, *encrypted), copy));
            deliveries.push_back(std::move(d));
        }
        return deliveries;
    }

    // S/MIME.
    auto store = crypto::open_smime_store(state_->smime_dir(), passphrase_);
    if (!store)
        return Err(not_protected(fmt("Failed to open S/MIME store: {}", store.error().display())));
    std::optional<std::pair<crypto::SmimeCert, crypto::SmimeKey>> identity;
    if (options.sign) {
        auto found = crypto::find_smime_signing_identity(*store, account.email);
        if (!found)
            return Err(not_protected(fmt("S/MIME lookup failed: {}", found.error().display())));
        if (!*found)
            return Err(not_protected(
                fmt("No S/MIME certificate with private key found for {}", account.email)));
        identity = std::move(**found);
    }
    // What gets encrypted: the plain entity, or the signed one once an identity has signed it.
    // Unlike with PGP, signing happens once, before the loop, and the copies share the result.
    std::string content = entity;
    if (identity) {
        auto signed_der = crypto::cms_sign(entity, identity->first.der, identity->second.der());
        if (!signed_der)
            return Err(build_failed("S/MIME signing failed: " + signed_der.error().display()));
        if (!options.encrypt) {
            auto built = mime::wrap_smime(message, mime::SmimeKind::SignedData, *signed_der);
            if (!built) return Err(build_failed(built.error().text()));
            deliveries.push_back({std::move(*built)});
            return deliveries;
        }
        // The DER signature becomes a MIME entity of its own, so that a reader who decrypts the
        // message finds a signed part inside.
        content = mime::smime_signed_entity(*signed_der);
    }
    // As with PGP, a missing or unreadable own certificate does not stop the send.
    std::optional<std::string> own_cert;
    if (auto own = crypto::find_smime_recipient_cert(*store, account.email); own && *own)
        own_cert = (*own)->der;
    for (const auto& copy : copies) {
        if (copy.envelope.empty()) continue;
        std::vector<std::string> certs;
        for (const auto& reader : copy.readers) {
            auto cert = crypto::find_smime_recipient_cert(*store, reader);
            if (!cert)
                return Err(not_protected(
                    fmt("S/MIME cert lookup failed for {}: {}", reader, cert.error().display())));
            // One reader without a certificate fails the whole send, and copies already encrypted
            // in earlier rounds are dropped with the list.
            if (!*cert)
                return Err(not_protected(
                    fmt("No S/MIME certificate found for {}. Cannot encrypt.", reader)));
            certs.push_back((*cert)->der);
        }
        if (own_cert) certs.push_back(*own_cert);
        auto der = crypto::cms_encrypt(content, certs);
        if (!der) return Err(build_failed("S/MIME encryption failed: " + der.error().display()));
        // EnvelopedData also when the content was signed: the kind describes the outer layer, and
        // the signature shows only after decryption.
        WF_TRY(Delivery d,
               deliver_as(mime::wrap_smime(message, mime::SmimeKind::EnvelopedData, *der), copy));
        deliveries.push_back(std::move(d));
    }
    return deliveries;
}

}  // namespace wf::core::send
