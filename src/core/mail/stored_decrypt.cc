#include "core/mail/stored_decrypt.h"

#include <variant>

#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/core_error.h"
#include "core/unkept_write.h"
#include "crypto/decrypted.h"
#include "crypto/pgp.h"
#include "imap/client.h"
#include "mime/message.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/uuid.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kStoredDecryptTarget = "wrenfold_app::commands";
constexpr std::string_view kSmimePassphraseUser = "wrenfold-smime-store";

std::optional<CryptoProtocol> encrypted_protocol(const EncryptionStatus& s) {
    if (auto* e = std::get_if<EncryptionStatus::Encrypted>(&s.value)) return e->protocol;
    if (auto* e = std::get_if<EncryptionStatus::SignedAndEncrypted>(&s.value)) return e->protocol;
    return std::nullopt;
}

// The whole message from the server, once, under a host permit; the payload it carries (or the
// whole message when the parser finds none), kept in the row for the next time. A failure of
// the server's side keeps its IMAP error, whose display text says where it came from.
Result<std::string, CoreError> fetch_payload(const StoredDecryptContext& c, const Email& email,
                                             const Folder& folder, const Account& account) {
    log::info(kStoredDecryptTarget,
              "crypto_decrypt_email: encrypted body missing/empty in DB, fetching from IMAP");
    const auto* imap_config = std::get_if<ImapConfig>(&account.incoming);
    if (!imap_config)
        return Err{CoreError::unsupported("JMAP not supported for encrypted body fetch")};
    if (!email.imap_uid) return Err{CoreError::missing("No IMAP UID for encrypted email")};
    std::optional<sync::HostLimiter> limiter = c.host_limiter ? c.host_limiter() : std::nullopt;
    if (!limiter) return Err{CoreError::not_running("Sync not yet initialized")};
    auto credentials = resolve_credentials(account);
    if (!credentials) return Err{credentials.error().as_error()};
    auto session =
        sync::connect_with_host_permit(*limiter, *imap_config, *credentials, {}, c.timeouts);
    if (!session) return Err{std::move(session).error()};
    if (auto sel = imap::select_folder(session->client, folder.path); !sel)
        return Err{CoreError::from(std::move(sel).error())};
    auto raw = imap::uid_fetch_message(session->client, *email.imap_uid);
    if (!raw) return Err{CoreError::from(std::move(raw).error())};
    (void)imap::imap_logout(session->client);
    auto parsed = mime::parse_raw_message_undated(*raw, email.account_id, email.folder_id);
    if (!parsed) return Err{CoreError::from(imap::ImapError::parse("failed to parse email"))};
    std::string payload =
        parsed->raw_encrypted_body && !parsed->raw_encrypted_body->empty()
            ? std::string(parsed->raw_encrypted_body->begin(), parsed->raw_encrypted_body->end())
            : std::move(raw).value();
    if (!payload.empty()) {
        // Best effort: the answer does not depend on keeping the payload.
        warn_if_unkept(kStoredDecryptTarget,
                       write_on_own_connection(c.database_path,
                                               [&](storage::Connection& db) {
                                                   return storage::keep_encrypted_payload(
                                                       db, email.id,
                                                       std::vector<std::uint8_t>(payload.begin(),
                                                                                 payload.end()));
                                               }),
                       "crypto_decrypt_email: encrypted body not kept, fetched again next time");
    }
    return payload;
}

constexpr std::string_view kArmoredMessage = "-----BEGIN PGP MESSAGE-----";

// Binary OpenPGP packets: every packet tag has its top bit set.
bool starts_with_packet(std::string_view payload) {
    return !payload.empty() && (static_cast<unsigned char>(payload.front()) & 0x80);
}

bool is_openpgp_data(std::string_view payload) {
    return starts_with_packet(payload) || payload.find(kArmoredMessage) != std::string_view::npos;
}

// Rows kept before the payload was taken from the encrypted part hold the whole PGP/MIME
// message; its OpenPGP data is taken out here so those messages open as well. OpenPGP data
// stays as it is.
std::string pgp_data_of(std::string payload) {
    if (starts_with_packet(payload) || payload.rfind(kArmoredMessage, 0) == 0) return payload;
    auto parsed = mime::parse_raw_message_undated(payload, Uuid{}, Uuid{});
    if (!parsed || !parsed->raw_encrypted_body || parsed->raw_encrypted_body->empty() ||
        encrypted_protocol(parsed->encryption) != CryptoProtocol::Pgp)
        return payload;
    return std::string(parsed->raw_encrypted_body->begin(), parsed->raw_encrypted_body->end());
}

// A header block and nothing after it: what the header sync keeps for a multipart/encrypted
// message, whose body it has not fetched.
bool holds_headers_only(std::string_view payload) {
    std::size_t end = payload.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string_view::npos) {
        end = payload.find("\n\n");
        skip = 2;
    }
    if (end == std::string_view::npos) return true;
    return payload.find_first_not_of(" \t\r\n", end + skip) == std::string_view::npos;
}

// What keeps the message from being decrypted: a key store's failure in its own words, or no key
// that opens it.
CoreError not_decrypted(std::string text) {
    return CoreError::protection(std::move(text));
}

Result<DecryptedBody, CoreError> decrypt_pgp(const StoredDecryptContext& c,
                                             const std::string& payload) {
    auto store = crypto::open_pgp_key_store(c.crypto->pgp_keys_dir());
    if (!store) return Err{not_decrypted(store.error().display())};
    auto keys = crypto::list_pgp_keys(*store);
    if (!keys) return Err{not_decrypted(keys.error().display())};
    // Every stored key may have signed what is inside; a file that no longer loads is passed over.
    std::vector<crypto::PgpCert> known;
    for (const auto& entry : *keys)
        if (auto cert = crypto::load_pgp_key(*store, entry.fingerprint)) known.push_back(*cert);
    auto decrypted =
        [&](const crypto::PgpCert& cert,
            const std::optional<std::string>& passphrase) -> std::optional<DecryptedBody> {
        auto plain = crypto::pgp_decrypt_verified(payload, cert, passphrase, known);
        if (!plain) return std::nullopt;
        return crypto::read_decrypted_pgp(*plain, known);
    };
    for (const auto& entry : *keys) {
        auto unlocked = c.crypto->get_unlocked_key(entry.fingerprint);
        if (!unlocked) continue;
        auto cert = crypto::parse_cert(unlocked->armored_secret_key);
        if (!cert) return Err{not_decrypted(cert.error().display())};
        if (auto body = decrypted(*cert, unlocked->passphrase)) return std::move(*body);
    }
    for (const auto& entry : *keys) {
        if (c.crypto->is_unlocked(entry.fingerprint)) continue;
        auto cert = crypto::load_pgp_key(*store, entry.fingerprint);
        if (!cert || !crypto::pgp_cert_summary(*cert).has_secret) continue;
        if (auto body = decrypted(*cert, std::nullopt)) return std::move(*body);
    }
    return Err{not_decrypted(
        "No unlocked key can decrypt this message. Please unlock the appropriate key.")};
}

Result<DecryptedBody, CoreError> decrypt_smime(const StoredDecryptContext& c,
                                               const std::string& payload) {
    std::string der = crypto::smime_payload_to_der(payload);
    auto store = crypto::open_smime_store(c.crypto->smime_dir(), c.smime_passphrase);
    if (!store) return Err{not_decrypted(store.error().display())};
    auto certs = crypto::list_smime_certificates(*store);
    if (!certs) return Err{not_decrypted(certs.error().display())};
    for (const auto& [cert, has_key] : *certs) {
        if (!has_key) continue;
        auto key =
            crypto::read_smime_private_key(*store, crypto::smime_cert_info(cert).fingerprint);
        if (!key) continue;
        if (auto plain = crypto::cms_decrypt(der, cert, *key))
            return crypto::parse_decrypted_mime(crypto::unwrap_smime_signed(*plain));
    }
    return Err{not_decrypted("No unlocked S/MIME key can decrypt this message.")};
}

}  // namespace

crypto::StorePassphrase keyring_smime_passphrase() {
    crypto::StorePassphrase p;
    p.load = []() -> crypto::CryptoResult<std::optional<std::string>> {
        auto s = load_secret(kSmimePassphraseUser);
        if (s) return std::optional<std::string>(std::move(s).value());
        if (s.error().is_not_found() && !s.error().store_unavailable())
            return std::optional<std::string>();
        return Err{crypto::CryptoError::certificate(s.error().display())};
    };
    p.save = [](std::string_view secret) -> crypto::CryptoResult<void> {
        auto r = store_secret(kSmimePassphraseUser, secret);
        if (!r) return Err{crypto::CryptoError::certificate(r.error().display())};
        return {};
    };
    return p;
}

Result<DecryptedBody, CoreError> decrypt_stored_email(const StoredDecryptContext& c,
                                                      std::string_view email_id) {
    struct Stored {
        Email email;
        Folder folder;
        Account account;
    };
    // The connection is closed before any network step.
    // A store failure is told as the store's own text.
    const auto stored_failure = [](storage::StorageError e) {
        return CoreError::from(std::move(e)).without_prefix();
    };
    auto read = [&]() -> Result<Stored, CoreError> {
        auto db = storage::open_database(c.database_path);
        if (!db) return Err{stored_failure(std::move(db).error())};
        auto id = Uuid::parse(email_id);
        if (!id) return Err{CoreError::bad_request("Invalid email ID")};
        auto email = storage::get_email_by_id(*db, *id);
        if (!email) return Err{stored_failure(std::move(email).error())};
        auto folder = storage::get_folder(*db, email->folder_id);
        if (!folder) return Err{stored_failure(std::move(folder).error())};
        auto account = storage::get_account(*db, email->account_id);
        if (!account) return Err{stored_failure(std::move(account).error())};
        return Stored{std::move(email).value(), std::move(folder).value(),
                      std::move(account).value()};
    };
    auto stored = read();
    if (!stored) return Err{std::move(stored).error()};
    const Email* email = &stored->email;
    const Folder* folder = &stored->folder;
    const Account* account = &stored->account;

    // Refused before anything is fetched: a plain message is never downloaded for nothing.
    auto protocol = encrypted_protocol(email->encryption);
    if (!protocol) return Err{CoreError::bad_request("Email is not encrypted")};

    std::string payload;
    if (email->raw_encrypted_body && !email->raw_encrypted_body->empty()) {
        payload.assign(email->raw_encrypted_body->begin(), email->raw_encrypted_body->end());
        if (*protocol == CryptoProtocol::Pgp) payload = pgp_data_of(std::move(payload));
    }
    // The header sync keeps only the header block of a PGP/MIME message: its OpenPGP data is
    // in the body, fetched like a missing payload.
    if (*protocol == CryptoProtocol::Pgp && !is_openpgp_data(payload) &&
        holds_headers_only(payload))
        payload.clear();
    if (payload.empty()) {
        auto fetched = fetch_payload(c, *email, *folder, *account);
        if (!fetched) return Err{std::move(fetched).error()};
        payload = std::move(fetched).value();
    }
    if (payload.empty())
        return Err{CoreError::missing("No encrypted body available (stored or from IMAP)")};
    if (!c.crypto) return Err{CoreError::internal("Crypto state not initialized")};
    return *protocol == CryptoProtocol::Pgp ? decrypt_pgp(c, payload) : decrypt_smime(c, payload);
}

}  // namespace wf::core::mail
