// Decrypting a stored message: its payload fetched once from Dovecot under a host permit and
// kept, then decrypted offline; OpenPGP from GnuPG and S/MIME signed-then-encrypted from the
// openssl command line; nothing decrypted or secret in the log.
#include <gtest/gtest.h>

#include <fstream>

#include "core/accounts/key_store.h"
#include "core/mail/stored_decrypt.h"
#include "crypto/gpg_peer.h"
#include "crypto/pgp.h"
#include "crypto/smime.h"
#include "memory_secrets.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace wf::core::mail {
namespace {

using testing::Dovecot;
using testing::GpgPeer;

constexpr const char* kInner =
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain CANARY-PLAIN words\r\n"
    "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p onclick=\"steal()\">Hello CANARY-HTML</p><script>alert(1)</script>\r\n"
    "--alt--\r\n";

std::string pgp_mime(const std::string& armored) {
    return "From: bob@example.org\r\nTo: alice@example.com\r\nSubject: sealed\r\n"
           "Message-ID: <sealed@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
           "boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/pgp-encrypted\r\n\r\n"
           "Version: 1\r\n\r\n--b1\r\nContent-Type: application/octet-stream\r\n\r\n" +
           armored + "\r\n--b1--\r\n";
}

class StoredDecrypt : public ::testing::Test {
  protected:
    void SetUp() override {
        db_path_ = dir_.path() / "wrenfold.db";
        auto db = storage::open_database(db_path_).value();
        account_.id = Uuid::random_v4();
        account_.name = "alice";
        account_.email = "alice@example.com";
        account_.incoming = ImapConfig{"127.0.0.1", 1, Security::Tls, "alice", false};
        account_.outgoing = SmtpConfig{"127.0.0.1", 1, Security::Tls, "alice", false};
        ASSERT_TRUE(storage::insert_account(db, account_));
        folder_.id = Uuid::random_v4();
        folder_.account_id = account_.id;
        folder_.name = folder_.path = "INBOX";
        folder_.special = SpecialFolder::Inbox;
        ASSERT_TRUE(storage::upsert_folder(db, folder_));
        crypto_ = crypto::create_crypto_state(dir_.path());
        context_.database_path = db_path_;
        context_.crypto = crypto_;
        context_.smime_passphrase = keyring_smime_passphrase();
    }

    Uuid add_email(EncryptionStatus status, std::optional<std::uint32_t> uid,
                   std::optional<std::string> payload) {
        auto db = storage::open_database(db_path_).value();
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_.id;
        e.folder_id = folder_.id;
        e.from = Address{std::nullopt, "bob@example.org"};
        e.subject = "sealed";
        e.encryption = status;
        e.imap_uid = uid;
        if (payload)
            e.raw_encrypted_body = std::vector<std::uint8_t>(payload->begin(), payload->end());
        EXPECT_TRUE(storage::upsert_email(db, e));
        return e.id;
    }
    std::optional<std::vector<std::uint8_t>> stored_payload(const Uuid& id) {
        auto db = storage::open_database(db_path_).value();
        return storage::get_email_by_id(db, id).value().raw_encrypted_body;
    }
    static EncryptionStatus encrypted(CryptoProtocol p) {
        EncryptionStatus s;
        s.value = EncryptionStatus::Encrypted{p, false};
        return s;
    }

    testing::TempDir dir_;
    testing::ScopedMemorySecrets secrets_;
    std::filesystem::path db_path_;
    Account account_;
    Folder folder_;
    std::shared_ptr<crypto::CryptoState> crypto_;
    StoredDecryptContext context_;
};

TEST_F(StoredDecrypt, FetchesOnceUnderAPermitThenDecryptsOffline) {
    WF_NEEDS(Dovecot::missing());
    Dovecot dovecot;
    testing::ScopedEnv ca("SSL_CERT_FILE", dovecot.ca_file().c_str());
    std::get<ImapConfig>(account_.incoming).port = dovecot.imaps_port();
    {
        auto db = storage::open_database(db_path_).value();
        ASSERT_TRUE(storage::update_account_record(db, account_));
    }
    ASSERT_TRUE(store_account_password(account_.id, "alice-password"));

    // Our key, passphrase-protected and unlocked; GnuPG encrypts to it.
    auto cert = crypto::generate_pgp_key("Alice", "alice@example.com", std::string("CANARY-PASS"));
    auto store = crypto::open_pgp_key_store(crypto_->pgp_keys_dir()).value();
    ASSERT_TRUE(crypto::store_pgp_key(store, *cert));
    std::string fp = crypto::pgp_cert_summary(*cert).fingerprint;
    GpgPeer gpg;
    gpg.import(crypto::export_public_armored(*cert).value());
    auto enc = gpg.run({"--armor", "--recipient", fp, "--encrypt"}, kInner);
    ASSERT_EQ(enc.status, 0) << enc.err;
    auto saved = dovecot.doveadm({"save", "-u", "alice", "-m", "INBOX"}, pgp_mime(enc.out));
    ASSERT_EQ(saved.status, 0) << saved.err;
    Uuid id = add_email(encrypted(CryptoProtocol::Pgp), 1, std::nullopt);

    sync::HostLimiter limiter(1);
    context_.host_limiter = [&] { return std::optional<sync::HostLimiter>(limiter); };
    testing::LogCapture log("wrenfold=trace");

    auto locked = decrypt_stored_email(context_, id.to_string());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display(),
              "No unlocked key can decrypt this message. Please unlock the appropriate key.");
    ASSERT_TRUE(stored_payload(id));
    EXPECT_EQ(limiter.in_use("127.0.0.1"), 0u);

    crypto_->set_unlocked_key(
        fp, {crypto::export_secret_armored(*cert).value(), std::string("CANARY-PASS")});
    dovecot.stop();
    ASSERT_TRUE(delete_account_password(account_.id));  // offline, and no credential needed
    auto body = decrypt_stored_email(context_, id.to_string());
    ASSERT_TRUE(body) << body.error();
    EXPECT_NE(body->body_text->find("Plain CANARY-PLAIN words"), std::string::npos);
    ASSERT_TRUE(body->body_html);
    EXPECT_NE(body->body_html->find("Hello CANARY-HTML"), std::string::npos);
    EXPECT_EQ(body->body_html->find("<script"), std::string::npos) << *body->body_html;
    EXPECT_EQ(body->body_html->find("onclick"), std::string::npos) << *body->body_html;
    EXPECT_FALSE(body->signature_valid);
    EXPECT_FALSE(body->signer_email);

    std::string logged = log.text();
    EXPECT_EQ(log.count("encrypted body missing/empty in DB, fetching from IMAP"), 1u) << logged;
    for (const char* canary : {"CANARY-PASS", "CANARY-PLAIN", "CANARY-HTML", "PRIVATE KEY"})
        EXPECT_EQ(logged.find(canary), std::string::npos) << canary;
}

TEST_F(StoredDecrypt, RefusalsComeBeforeAnyFetch) {
    bool asked = false;
    context_.host_limiter = [&] {
        asked = true;
        return std::optional<sync::HostLimiter>();
    };
    EncryptionStatus plain;
    Uuid not_encrypted = add_email(plain, 7, std::nullopt);
    Uuid no_uid = add_email(encrypted(CryptoProtocol::Pgp), std::nullopt, std::nullopt);
    Uuid empty_payload = add_email(encrypted(CryptoProtocol::SMime), 3, std::string());
    struct Case {
        std::string id;
        std::string text;
    } cases[] = {
        {"not-a-uuid", "Invalid email ID"},
        {Uuid::random_v4().to_string(), "not found"},
        {not_encrypted.to_string(), "Email is not encrypted"},
        {no_uid.to_string(), "No IMAP UID for encrypted email"},
        {empty_payload.to_string(), "Sync not yet initialized"},
    };
    for (const auto& c : cases) {
        auto r = decrypt_stored_email(context_, c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().display(), c.text);
    }
    EXPECT_TRUE(asked);  // only by the last case, the one that needs the server
    EXPECT_FALSE(stored_payload(not_encrypted));
}

TEST_F(StoredDecrypt, SmimeSignedThenEncryptedIsUnwrapped) {
    auto [cert, key] = crypto::generate_smime_certificate("Alice", "alice@example.com").value();
    auto store = crypto::open_smime_store(crypto_->smime_dir(), keyring_smime_passphrase()).value();
    ASSERT_TRUE(crypto::import_smime_pem(store, crypto::smime_cert_to_pem(cert).value()));
    std::string fp = crypto::smime_cert_info(cert).fingerprint;
    ASSERT_TRUE(crypto::write_smime_private_key(store, fp, key));

    // The sender's side with the openssl command line: sign (opaque), then encrypt the signed
    // entity for us; the payload kept as base64 lines, as a received message carries it.
    auto dir = dir_.path();
    std::ofstream(dir / "inner.eml", std::ios::binary) << kInner;
    std::ofstream(dir / "alice.pem") << crypto::smime_cert_to_pem(cert).value();
    auto run = [](std::vector<std::string> argv) {
        auto r = testing::run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         (dir / "bob.key").string(), "-out", (dir / "bob.pem").string(), "-subj",
         "/CN=Bob/emailAddress=bob@example.org"});
    run({"openssl", "cms", "-sign", "-nodetach", "-binary", "-in", (dir / "inner.eml").string(),
         "-signer", (dir / "bob.pem").string(), "-inkey", (dir / "bob.key").string(), "-out",
         (dir / "signed.eml").string()});
    run({"openssl", "cms", "-encrypt", "-aes256", "-in", (dir / "signed.eml").string(), "-outform",
         "PEM", "-out", (dir / "enc.pem").string(), (dir / "alice.pem").string()});
    std::string payload = read_whole_file(dir / "enc.pem").value();
    Uuid id = add_email(encrypted(CryptoProtocol::SMime), 1, payload);

    auto body = decrypt_stored_email(context_, id.to_string());
    ASSERT_TRUE(body) << body.error();
    ASSERT_TRUE(body->body_text);
    EXPECT_NE(body->body_text->find("Plain CANARY-PLAIN words"), std::string::npos)
        << *body->body_text;
    EXPECT_EQ(body->body_html->find("<script"), std::string::npos);

    ASSERT_TRUE(crypto::delete_smime_certificate(store, fp));
    auto none = decrypt_stored_email(context_, id.to_string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "No unlocked S/MIME key can decrypt this message.");
}

}  // namespace
}  // namespace wf::core::mail
