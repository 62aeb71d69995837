// The crypto_ commands through the dispatcher in a private data directory, with an in-memory
// credential store, GnuPG and the openssl command line as the other side.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "account_harness.h"
#include "app/crypto_access.h"
#include "app/program/app_state.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/sync/account_pass.h"
#include "core/sync/sync_manager.h"
#include "crypto/crypto_state.h"
#include "crypto/gpg_peer.h"
#include "crypto/pgp.h"
#include "net/http_fixture.h"
#include "storage/database.h"
#include "storage/json_columns.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/test_ca.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace wf::app {
namespace {

using nlohmann::json;
using wf::testing::CommandHarness;
using wf::testing::GpgPeer;

class CryptoCommands : public ::testing::Test {
  protected:
    // Each test has its own data directory, so its own crypto state.
    CryptoCommands() { app_state().set_crypto_state(nullptr); }
    ~CryptoCommands() override { app_state().set_crypto_state(nullptr); }
    json ok(const std::string& command, const json& args = json::object()) {
        return json::parse(h_.ok(command, args.dump()));
    }
    std::string rejected(const std::string& command, const json& args = json::object()) {
        return h_.rejected(command, args.dump());
    }
    // An account with an INBOX in the store (on the given IMAP port), made once.
    const Folder& inbox(std::uint16_t imap_port = 993) {
        if (inbox_) return *inbox_;
        auto db = storage::open_database(core::app_database_path()).value();
        account_.id = Uuid::random_v4();
        account_.name = "alice";
        account_.email = "alice@example.com";
        account_.incoming = ImapConfig{"127.0.0.1", imap_port, Security::Tls, "alice", false};
        account_.outgoing = SmtpConfig{"127.0.0.1", 587, Security::StartTls, "alice", false};
        EXPECT_TRUE(storage::insert_account(db, account_));
        Folder f;
        f.id = Uuid::random_v4();
        f.account_id = account_.id;
        f.name = f.path = "INBOX";
        f.special = SpecialFolder::Inbox;
        EXPECT_TRUE(storage::upsert_folder(db, f));
        inbox_ = f;
        return *inbox_;
    }
    // A stored OpenPGP-encrypted e-mail whose payload is kept in the row; its id.
    std::string store_encrypted(const std::string& payload) {
        const Folder& f = inbox();
        auto db = storage::open_database(core::app_database_path()).value();
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = account_.id;
        e.folder_id = f.id;
        e.from = Address{std::nullopt, "bob@example.org"};
        e.encryption.value = EncryptionStatus::Encrypted{CryptoProtocol::Pgp, false};
        e.raw_encrypted_body = std::vector<std::uint8_t>(payload.begin(), payload.end());
        EXPECT_TRUE(storage::upsert_email(db, e));
        return e.id.to_string();
    }
    // The engine the window runs, whose host limiter a fetch of the whole message takes;
    // stopped and unregistered when this goes.
    struct RunningEngine {
        std::shared_ptr<core::sync::SyncManager> manager;
        ~RunningEngine() {
            app_state().set_sync_manager(nullptr);
            manager->stop();
        }
    };
    // Delivers each message to alice's INBOX and syncs the account once, prefetching the bodies
    // of at most `prefetch` new messages.
    void deliver_and_sync_once(testing::Dovecot& dovecot, const std::vector<std::string>& raws,
                               std::uint32_t prefetch = AppSettings{}.prefetch_body_count) {
        for (const std::string& raw : raws) {
            auto saved = dovecot.doveadm({"save", "-u", "alice", "-m", "INBOX"}, raw);
            EXPECT_EQ(saved.status, 0) << saved.err;
        }
        AppSettings settings;
        settings.prefetch_body_count = prefetch;
        core::sync::AccountPassInputs in;
        in.account = account_;
        in.credentials = imap::Credentials::password("alice-password");
        in.database = core::app_database_path();
        in.config = sync_config_from(settings);
        EXPECT_TRUE(core::sync::sync_account(in));
    }
    // The same, then starts the engine.
    std::unique_ptr<RunningEngine> deliver_and_sync(testing::Dovecot& dovecot,
                                                    const std::vector<std::string>& raws) {
        deliver_and_sync_once(dovecot, raws);
        return start_engine();
    }
    std::unique_ptr<RunningEngine> start_engine() {
        core::sync::SyncManagerOptions o;
        o.database = core::app_database_path();
        o.config = sync_config_from(AppSettings{});
        o.config.sync_at_start = false;
        o.minute = std::chrono::hours(1);
        auto engine = std::make_unique<RunningEngine>();
        engine->manager = std::make_shared<core::sync::SyncManager>(o);
        EXPECT_TRUE(engine->manager->start());
        app_state().set_sync_manager(engine->manager);
        return engine;
    }
    // A private Dovecot, trusted through its test CA, with alice's account and INBOX stored here
    // and her password in the credential store.
    testing::Dovecot& alice_server() {
        struct Server {
            testing::Dovecot dovecot;
            testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
        };
        auto server = std::make_shared<Server>();
        server_ = server;
        inbox(server->dovecot.imaps_port());
        EXPECT_TRUE(core::store_account_password(account_.id, "alice-password"));
        return server->dovecot;
    }
    // `text` encrypted by GnuPG to the key `fp`, armored, with CRLF line ends.
    static std::string armored_to(GpgPeer& gpg, const std::string& fp, const std::string& text) {
        auto armored = gpg.run({"--armor", "--recipient", fp, "--encrypt"}, text);
        EXPECT_EQ(armored.status, 0) << armored.err;
        return testing::crlf_lines(armored.out);
    }
    // Alice's key made here, its public part given to the other side; its fingerprint.
    std::string alice_key_known_to(GpgPeer& gpg) {
        json key =
            ok("crypto_generate_pgp_key", {{"name", "Alice"}, {"email", "alice@example.com"}});
        const std::string fp = key["fingerprint"];
        gpg.import(ok("crypto_export_pgp_public_key", {{"fingerprint", fp}}).get<std::string>());
        return fp;
    }
    Email stored(std::uint32_t uid) {
        auto db = storage::open_database(core::app_database_path()).value();
        return storage::get_email_by_uid(db, inbox().id, uid).value().value();
    }
    // Replaces what the row keeps for decryption (an earlier version's row: the whole message).
    void keep_payload(std::uint32_t uid, const std::string& payload) {
        auto db = storage::open_database(core::app_database_path()).value();
        std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
        const std::string id = stored(uid).id.to_string();
        storage::Value values[] = {storage::Value(bytes), storage::Value(id)};
        EXPECT_TRUE(storage::execute(db, "UPDATE emails SET raw_encrypted_body = ?1 WHERE id = ?2",
                                     storage::Values(values)));
    }
    // With the server gone, the rows of uid 1, 2, ... (one for each of `whats`) still decrypt from
    // what they kept; and the first, made to keep `whole_message` as earlier versions did, opens
    // as well and shows `word`.
    void expect_decrypts_offline(testing::Dovecot& dovecot, const std::vector<std::string>& whats,
                                 const std::string& whole_message, const std::string& word) {
        dovecot.stop();
        for (std::uint32_t uid = 1; uid <= whats.size(); ++uid)
            EXPECT_TRUE(h_.call("crypto_decrypt_email",
                                json{{"emailId", stored(uid).id.to_string()}}.dump())
                            .ok)
                << whats[uid - 1];
        keep_payload(1, whole_message);
        json old_row = ok("crypto_decrypt_email", {{"emailId", stored(1).id.to_string()}});
        EXPECT_NE(old_row["body_text"].get<std::string>().find(word), std::string::npos);
    }
    std::shared_ptr<void> server_;  // alice_server's, for the test's length
    CommandHarness h_;
    Account account_;
    std::optional<Folder> inbox_;
};

TEST_F(CryptoCommands, PgpKeyLifecycle) {
    EXPECT_EQ(ok("crypto_list_pgp_keys"), json::array());
    EXPECT_TRUE(std::filesystem::is_directory(h_.data_dir() / "pgp_keys"));

    json key = ok("crypto_generate_pgp_key",
                  {{"name", "Alice"}, {"email", "alice@example.com"}, {"passphrase", "CANARY-PW"}});
    const std::string fp = key["fingerprint"];
    EXPECT_EQ(fp.size(), 40u);
    EXPECT_EQ(key["email"], "alice@example.com");
    EXPECT_EQ(key["name"], "Alice");
    EXPECT_TRUE(key["has_secret"]);
    EXPECT_FALSE(key["unlocked"]);
    std::string created = key["creation_date"];
    EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
    EXPECT_EQ(h_.ok("crypto_list_pgp_keys").find("{\"fingerprint\":"), 1u);

    // Locked: the stored key signs only once unlocked with the right passphrase.
    auto state = app_state().crypto_state();
    ASSERT_TRUE(state);
    auto stored =
        crypto::load_pgp_key(crypto::open_pgp_key_store(state->pgp_keys_dir()).value(), fp);
    auto locked = crypto::pgp_sign_detached("x", crypto::export_secret_armored(*stored).value(),
                                            std::nullopt);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display(), "passphrase required");

    testing::LogCapture log("wrenfold=trace");
    EXPECT_EQ(
        rejected("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", "CANARY-WRONG"}}),
        "Invalid passphrase");
    EXPECT_FALSE(ok("crypto_list_pgp_keys")[0]["unlocked"]);
    EXPECT_EQ(ok("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", "CANARY-PW"}}),
              json(nullptr));
    EXPECT_TRUE(ok("crypto_list_pgp_keys")[0]["unlocked"]);
    auto unlocked = state->get_unlocked_key(fp);
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(crypto::pgp_sign_detached("x", unlocked->armored_secret_key, unlocked->passphrase));
    // Another case of the same fingerprint is another key of the state.
    std::string lower = fp;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(state->is_unlocked(lower));
    std::string logged = log.text();
    EXPECT_EQ(logged.find("CANARY-PW"), std::string::npos);
    EXPECT_EQ(logged.find("CANARY-WRONG"), std::string::npos);
    EXPECT_EQ(logged.find("PRIVATE KEY BLOCK"), std::string::npos);

    // Export, then delete; the unlocked entry stays for the run.
    std::string exported = ok("crypto_export_pgp_public_key", {{"fingerprint", fp}});
    EXPECT_EQ(exported.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_EQ(exported.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(ok("crypto_delete_pgp_key", {{"fingerprint", fp}}), json(nullptr));
    EXPECT_EQ(ok("crypto_list_pgp_keys"), json::array());
    EXPECT_TRUE(state->is_unlocked(fp));
    EXPECT_EQ(rejected("crypto_export_pgp_public_key", {{"fingerprint", fp}})
                  .rfind("failed to parse key: could not read key file ", 0),
              0u);
    EXPECT_EQ(rejected("crypto_unlock_pgp_key", {{"fingerprint", "../x"}, {"passphrase", "p"}}),
              "key not found");
}

TEST_F(CryptoCommands, GpgKeysImportAndAnUnprotectedKeyUnlocksWithoutPassphrase) {
    GpgPeer gpg;
    std::string bob = gpg.generate("Bob Peer <bob@example.org>");
    json info = ok("crypto_import_pgp_key", {{"armored", gpg.export_public(bob)}});
    EXPECT_EQ(info["fingerprint"], bob);
    EXPECT_EQ(info["email"], "bob@example.org");
    EXPECT_FALSE(info["has_secret"]);
    EXPECT_FALSE(ok("crypto_list_pgp_keys")[0]["has_secret"]);
    EXPECT_EQ(rejected("crypto_unlock_pgp_key", {{"fingerprint", bob}, {"passphrase", "x"}}),
              "Invalid passphrase");
    EXPECT_EQ(rejected("crypto_import_pgp_key", {{"armored", "no key"}})
                  .rfind("failed to parse key: ", 0),
              0u);

    json plain = ok("crypto_generate_pgp_key",
                    {{"name", "P"}, {"email", "p@example.com"}, {"passphrase", nullptr}});
    EXPECT_EQ(
        ok("crypto_unlock_pgp_key", {{"fingerprint", plain["fingerprint"]}, {"passphrase", "any"}}),
        json(nullptr));
    auto entry =
        app_state().crypto_state()->get_unlocked_key(plain["fingerprint"].get<std::string>());
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->passphrase);
}

TEST_F(CryptoCommands, AKeyStoredWithoutPassphraseIsReadyWithoutAnUnlockStep) {
    struct Case {
        const char* what;
        std::optional<json> passphrase;  // none: the key is left out
        bool ready;
    } cases[] = {
        {"no passphrase key", std::nullopt, true},
        {"passphrase null", json(nullptr), true},
        {"empty passphrase", json(""), true},
        {"a passphrase", json("pw"), false},
    };
    std::map<std::string, bool> ready;
    int n = 0;
    for (const auto& c : cases) {
        json args = {{"name", c.what}, {"email", "k" + std::to_string(n++) + "@example.com"}};
        if (c.passphrase) args["passphrase"] = *c.passphrase;
        json made = ok("crypto_generate_pgp_key", args);
        EXPECT_TRUE(made["has_secret"]) << c.what;
        EXPECT_EQ(made["unlocked"], c.ready) << c.what;
        ready[made["fingerprint"]] = c.ready;
    }
    for (const json& k : ok("crypto_list_pgp_keys")) {
        EXPECT_TRUE(k["has_secret"]) << k["name"];
        EXPECT_EQ(k["unlocked"], ready[k["fingerprint"]]) << k["name"];
    }
    // Nothing was unlocked: the ready keys are ready as stored, and sign as they are.
    auto state = app_state().crypto_state();
    auto store = crypto::open_pgp_key_store(state->pgp_keys_dir()).value();
    for (const auto& [fp, is_ready] : ready) {
        EXPECT_FALSE(state->is_unlocked(fp));
        auto key = crypto::load_pgp_key(store, fp).value();
        EXPECT_EQ(crypto::pgp_sign_detached("x", key.packets, std::nullopt).ok(), is_ready) << fp;
    }
}

TEST_F(CryptoCommands, ASecretKeyBackupFromGpgImportsWithItsSecretAndDecrypts) {
    struct Case {
        std::string passphrase;
    } cases[] = {{"CANARY-BACKUP"}, {""}};
    for (const auto& c : cases) {
        const bool protected_key = !c.passphrase.empty();
        SCOPED_TRACE(protected_key ? "protected" : "unprotected");
        GpgPeer gpg;
        const std::string uid =
            protected_key ? "Sealed <sealed@example.com>" : "Open <open@example.com>";
        std::string fp = gpg.generate(uid, c.passphrase);
        auto backup = gpg.run({"--armor", "--export-secret-keys", fp}, {}, c.passphrase);
        ASSERT_EQ(backup.status, 0) << backup.err;
        ASSERT_EQ(backup.out.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----", 0), 0u);
        auto enc = gpg.run({"--armor", "--recipient", fp, "--encrypt"},
                           "Content-Type: text/plain\r\n\r\nthe vault code\r\n");
        ASSERT_EQ(enc.status, 0) << enc.err;

        json info = ok("crypto_import_pgp_key", {{"armored", backup.out}});
        EXPECT_EQ(info["fingerprint"], fp);
        EXPECT_TRUE(info["has_secret"]);
        EXPECT_EQ(info["unlocked"], !protected_key);
        json listed;
        for (const json& k : ok("crypto_list_pgp_keys"))
            if (k["fingerprint"] == fp) listed = k;
        ASSERT_TRUE(listed.is_object());
        EXPECT_TRUE(listed["has_secret"]);
        EXPECT_EQ(listed["unlocked"], !protected_key);

        const std::string id = store_encrypted(enc.out);
        if (protected_key) {
            // Kept with its own protection: it opens only once its passphrase is given.
            EXPECT_EQ(rejected("crypto_decrypt_email", {{"emailId", id}}),
                      "No unlocked key can decrypt this message. Please unlock the appropriate "
                      "key.");
            EXPECT_EQ(
                rejected("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", "not it"}}),
                "Invalid passphrase");
            EXPECT_EQ(
                ok("crypto_unlock_pgp_key", {{"fingerprint", fp}, {"passphrase", c.passphrase}}),
                json(nullptr));
        }
        json body = ok("crypto_decrypt_email", {{"emailId", id}});
        EXPECT_NE(body["body_text"].get<std::string>().find("the vault code"), std::string::npos)
            << body;
        std::string file = read_whole_file(h_.data_dir() / "pgp_keys" / (fp + ".pgp")).value();
        EXPECT_EQ(file.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----", 0), 0u);
        EXPECT_EQ(ok("crypto_delete_pgp_key", {{"fingerprint", fp}}), json(nullptr));
    }
}

TEST_F(CryptoCommands, PgpMimeFromGpgSyncedFromDovecotDecrypts) {
    WF_NEEDS(testing::Dovecot::missing());
    testing::Dovecot& dovecot = alice_server();

    GpgPeer gpg;
    const std::string fp = alice_key_known_to(gpg);
    const std::string bob = gpg.generate("Bob <bob@example.org>");
    const std::string bob_key = gpg.run({"--export", bob}).out;
    const std::string inner =
        "Content-Type: text/plain; charset=utf-8\r\n\r\nMeet at the quay at nine.\r\n";
    auto armored = gpg.run({"--armor", "--recipient", fp, "--encrypt"}, inner);
    auto binary = gpg.run({"--recipient", fp, "--encrypt"}, inner);
    ASSERT_EQ(armored.status, 0) << armored.err;
    ASSERT_EQ(binary.status, 0) << binary.err;

    struct Case {
        const char* what;
        std::string part;     // the encrypted part, its headers and body
        std::string payload;  // the OpenPGP data the row should keep
    } cases[] = {
        {"armored",
         "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
         "Content-Description: OpenPGP encrypted message\r\n"
         "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n" +
             testing::crlf_lines(armored.out),
         testing::crlf_lines(armored.out)},
        {"binary",
         "Content-Type: application/octet-stream; name=\"encrypted.gpg\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             testing::base64_lines(binary.out),
         binary.out},
    };
    std::vector<std::string> raws;
    for (const auto& c : cases) {
        testing::PgpMimeMessage m;
        m.message_id = std::string(c.what) + "@example.org";
        m.sender_key = bob_key;
        m.encrypted_part = c.part;
        raws.push_back(testing::rfc3156_message(m));
        ASSERT_GT(raws.back().find("\r\n\r\n"), 2000u) << "real mail's headers come first";
    }
    const auto engine = deliver_and_sync(dovecot, raws);
    for (std::uint32_t uid = 1; uid <= 2; ++uid) {
        const auto& c = cases[uid - 1];
        SCOPED_TRACE(c.what);
        Email e = stored(uid);
        EXPECT_EQ(e.encryption,
                  (EncryptionStatus{EncryptionStatus::Encrypted{CryptoProtocol::Pgp, false}}));
        json body = ok("crypto_decrypt_email", {{"emailId", e.id.to_string()}});
        EXPECT_NE(body["body_text"].get<std::string>().find("Meet at the quay at nine."),
                  std::string::npos)
            << body;
        // What the row keeps for next time is the OpenPGP data alone, and it opens offline.
        e = stored(uid);
        ASSERT_TRUE(e.raw_encrypted_body);
        EXPECT_EQ(std::string(e.raw_encrypted_body->begin(), e.raw_encrypted_body->end()),
                  c.payload);
    }
    ASSERT_NO_FATAL_FAILURE(
        expect_decrypts_offline(dovecot, {cases[0].what, cases[1].what}, raws[0], "quay"));
}

// Armor inline in a text part, after a long text and real mail's headers: the OpenPGP data is
// the armored block alone, also when the body is quoted-printable on the wire.
TEST_F(CryptoCommands, InlineArmorFromGpgSyncedFromDovecotDecrypts) {
    WF_NEEDS(testing::Dovecot::missing());
    testing::Dovecot& dovecot = alice_server();

    GpgPeer gpg;
    const std::string fp = alice_key_known_to(gpg);
    const std::string bob = gpg.generate("Bob <bob@example.org>");
    const std::string block = armored_to(gpg, fp, "The boat leaves from the north pier.\n");
    ASSERT_NE(block.find('='), std::string::npos) << "the armor's checksum line starts with '='";

    std::string letter = "Hi Alice,\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        letter += "the reason for writing, told at length before the encrypted part\r\n";
    letter += "\r\n";
    const std::string signature = "\r\n-- \r\nBob\r\n";
    std::string quoted_block = block;
    for (std::size_t at = quoted_block.find('='); at != std::string::npos;
         at = quoted_block.find('=', at + 3))
        quoted_block.replace(at, 1, "=3D");
    struct Case {
        const char* what;
        std::string part;
    } cases[] = {
        {"7bit",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
             letter + block + signature},
        {"quoted-printable",
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
             letter + quoted_block + signature},
    };
    std::vector<std::string> raws;
    for (const auto& c : cases) {
        testing::PgpMimeMessage m;
        m.message_id = std::string("inline-") + c.what + "@example.org";
        m.sender_key = gpg.run({"--export", bob}).out;
        m.encrypted_part = c.part;
        raws.push_back(testing::inline_pgp_message(m));
        ASSERT_GT(raws.back().find("-----BEGIN PGP MESSAGE-----"), 3000u) << c.what;
    }
    const auto engine = deliver_and_sync(dovecot, raws);
    // The header sync sees no armor in a header block: each row is marked as a parse of the
    // whole message marks it, with no payload yet, so the message is fetched for decryption.
    for (std::uint32_t uid = 1; uid <= 2; ++uid) {
        auto db = storage::open_database(core::app_database_path()).value();
        const std::string encrypted = storage::serialize_encryption_status(
            {EncryptionStatus::Encrypted{CryptoProtocol::Pgp, false}});
        const std::string id = stored(uid).id.to_string();
        storage::Value values[] = {storage::Value(encrypted), storage::Value(id)};
        ASSERT_TRUE(storage::execute(
            db, "UPDATE emails SET encryption = ?1, raw_encrypted_body = NULL WHERE id = ?2",
            storage::Values(values)));
    }
    for (std::uint32_t uid = 1; uid <= 2; ++uid) {
        SCOPED_TRACE(cases[uid - 1].what);
        json body = ok("crypto_decrypt_email", {{"emailId", stored(uid).id.to_string()}});
        EXPECT_NE(body["body_text"].get<std::string>().find("The boat leaves from the north pier."),
                  std::string::npos)
            << body;
        Email e = stored(uid);
        ASSERT_TRUE(e.raw_encrypted_body);
        EXPECT_EQ(std::string(e.raw_encrypted_body->begin(), e.raw_encrypted_body->end()), block);
    }
    ASSERT_NO_FATAL_FAILURE(
        expect_decrypts_offline(dovecot, {cases[0].what, cases[1].what}, raws[0], "north pier"));
}

// The header sync cannot see armor in the text: a row stored from the header block reads as not
// encrypted until its body arrives, by whichever way it comes, and from then on it reads as
// encrypted and decrypts from what it kept.
TEST_F(CryptoCommands, InlineArmorReadsAsEncryptedOnceItsBodyArrives) {
    WF_NEEDS(testing::Dovecot::missing());
    testing::Dovecot& dovecot = alice_server();

    GpgPeer gpg;
    const std::string fp = alice_key_known_to(gpg);
    const std::string bob = gpg.generate("Bob <bob@example.org>");
    const std::string block = armored_to(gpg, fp, "The ferry is cancelled, take the bridge.\n");
    auto message = [&](const std::string& id) {
        testing::PgpMimeMessage m;
        m.message_id = id + "@example.org";
        m.sender_key = gpg.run({"--export", bob}).out;
        m.encrypted_part = "Content-Type: text/plain; charset=utf-8\r\n\r\nHi Alice,\r\n\r\n" +
                           block + "\r\n-- \r\nBob\r\n";
        return testing::inline_pgp_message(m);
    };
    const EncryptionStatus not_encrypted{};
    const EncryptionStatus encrypted{EncryptionStatus::Encrypted{CryptoProtocol::Pgp, false}};

    // UIDs 1 and 2 with their headers alone, UID 3 with its body prefetched by its pass.
    deliver_and_sync_once(dovecot, {message("fetched"), message("resynced")}, 0);
    for (std::uint32_t uid = 1; uid <= 2; ++uid) {
        EXPECT_EQ(stored(uid).encryption, not_encrypted) << "the header block shows no armor";
        EXPECT_FALSE(stored(uid).body_fetched);
    }
    deliver_and_sync_once(dovecot, {message("prefetched")});
    const auto engine = start_engine();
    EXPECT_TRUE(stored(3).body_fetched);
    // The body fetched on opening, and the whole message fetched again.
    json opened = ok("fetch_email_body", {{"emailId", stored(1).id.to_string()}});
    EXPECT_EQ(opened["encryption"], json::parse(storage::serialize_encryption_status(encrypted)))
        << "the reader learns it at once";
    ok("resync_emails", {{"emailIds", {stored(2).id.to_string()}}, {"full", true}});

    std::map<std::string, json> listed;
    for (const json& row :
         ok("list_emails", {{"folderId", inbox().id.to_string()}, {"pageSize", 50}, {"offset", 0}}))
        listed[row["id"]] = row;
    ASSERT_EQ(listed.size(), 3u);
    dovecot.stop();  // everything from here comes from the store
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
        SCOPED_TRACE(uid);
        const Email e = stored(uid);
        EXPECT_EQ(e.encryption, encrypted);
        EXPECT_EQ(listed[e.id.to_string()]["encryption"], opened["encryption"]);
        ASSERT_TRUE(e.raw_encrypted_body);
        EXPECT_EQ(std::string(e.raw_encrypted_body->begin(), e.raw_encrypted_body->end()), block);
        json body = ok("crypto_decrypt_email", {{"emailId", e.id.to_string()}});
        EXPECT_NE(body["body_text"].get<std::string>().find("take the bridge"), std::string::npos)
            << body;
    }
}

TEST_F(CryptoCommands, HkpLookupFindsWithoutStoring) {
    testing::TempDir dir;
    auto ca = testing::make_test_ca(dir.path());
    testing::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().c_str());
    testing::HttpFixture server(testing::FixtureTls{ca.cert("server"), ca.key("server")});
    auto cert = crypto::generate_pgp_key("Carol", "carol@example.net", std::nullopt).value();
    testing::FixtureReply reply;
    reply.body = crypto::export_public_armored(cert).value();
    server.route("/pks/lookup", reply);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // A key server on this computer is no public one: never asked.
    EXPECT_EQ(ok("crypto_lookup_pgp_hkp", {{"email", "carol@example.net"}, {"server", host}}),
              json(nullptr));
    EXPECT_EQ(server.count("/pks/lookup"), 0u);
    crypto::KeyDiscoveryOptions fixture;
    fixture.allowed_addresses = {"127.0.0.1"};
    set_key_discovery_options(fixture);
    struct Reset {
        ~Reset() { set_key_discovery_options(std::nullopt); }
    } reset;
    json found = ok("crypto_lookup_pgp_hkp", {{"email", "carol@example.net"}, {"server", host}});
    EXPECT_EQ(found["fingerprint"], crypto::pgp_cert_summary(cert).fingerprint);
    EXPECT_FALSE(found["has_secret"]);
    EXPECT_FALSE(found["unlocked"]);
    EXPECT_EQ(ok("crypto_list_pgp_keys"), json::array());
    testing::FixtureReply missing;
    missing.status = 404;
    server.route("/pks/lookup", missing);
    EXPECT_EQ(ok("crypto_lookup_pgp_hkp", {{"email", "carol@example.net"}, {"server", host}}),
              json(nullptr));
    EXPECT_EQ(rejected("crypto_lookup_pgp_wkd", {{"email", "two@at@example.org"}}),
              "failed to parse key: Invalid email: two@at@example.org");
}

TEST_F(CryptoCommands, SmimeCertificates) {
    EXPECT_EQ(ok("crypto_list_smime_certs"), json::array());
    json made =
        ok("crypto_generate_self_signed_smime", {{"cn", "Alice"}, {"email", "alice@example.com"}});
    EXPECT_TRUE(made["has_private_key"]);
    EXPECT_EQ(made["email"], "alice@example.com");
    EXPECT_EQ(h_.ok("crypto_list_smime_certs").rfind("[{\"fingerprint\":", 0), 0u);
    const std::string fp = made["fingerprint"];
    // The store passphrase went to the credential store, never to a file.
    auto pass = h_.secrets->get("wrenfold-smime-store");
    ASSERT_TRUE(pass);

    std::string pem =
        read_whole_file(h_.data_dir() / "smime" / "smime_certs" / (fp + ".pem")).value();
    json imported = ok("crypto_import_smime_cert_pem", {{"pem", pem}});
    EXPECT_FALSE(imported["has_private_key"]);
    EXPECT_TRUE(ok("crypto_list_smime_certs")[0]["has_private_key"]);

    // A PKCS#12 made by openssl.
    testing::TempDir dir;
    auto p = [&](const char* n) { return (dir.path() / n).string(); };
    ASSERT_EQ(testing::run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                    "-keyout", p("k.pem"), "-out", p("c.pem"), "-subj",
                                    "/CN=Bundle/emailAddress=bundle@example.com"})
                  .status,
              0);
    ASSERT_EQ(testing::run_process({"openssl", "pkcs12", "-export", "-in", p("c.pem"), "-inkey",
                                    p("k.pem"), "-out", p("b.p12"), "-passout", "pass:pw"})
                  .status,
              0);
    std::string b64 = base64_encode(read_whole_file(p("b.p12")).value());
    EXPECT_TRUE(ok("crypto_import_smime_pkcs12",
                   {{"dataBase64", b64}, {"password", "pw"}})["has_private_key"]);
    EXPECT_EQ(rejected("crypto_import_smime_pkcs12", {{"dataBase64", b64}, {"password", "no"}})
                  .rfind("certificate error: failed to decrypt PKCS#12: ", 0),
              0u);
    EXPECT_EQ(
        rejected("crypto_import_smime_pkcs12",
                 {{"dataBase64", b64.substr(0, 8) + "\n" + b64.substr(8)}, {"password", "pw"}}),
        "Invalid base64: Invalid symbol 10, offset 8.");
    std::string unpadded = b64;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    if (unpadded.size() != b64.size()) {
        EXPECT_EQ(
            rejected("crypto_import_smime_pkcs12", {{"dataBase64", unpadded}, {"password", "pw"}}),
            "Invalid base64: Invalid padding");
    }
    EXPECT_EQ(ok("crypto_list_smime_certs").size(), 2u);

    EXPECT_EQ(ok("crypto_delete_smime_cert", {{"fingerprint", fp}}), json(nullptr));
    EXPECT_EQ(ok("crypto_delete_smime_cert", {{"fingerprint", "../../wrenfold.db"}}),
              json(nullptr));
    EXPECT_EQ(ok("crypto_list_smime_certs").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(h_.data_dir() / "smime" / "smime_keys" / (fp + ".pem")));
}

TEST_F(CryptoCommands, DecryptingAStoredMessageFromGpg) {
    json key = ok("crypto_generate_pgp_key", {{"name", "Alice"}, {"email", "alice@example.com"}});
    GpgPeer gpg;
    gpg.import(ok("crypto_export_pgp_public_key", {{"fingerprint", key["fingerprint"]}})
                   .get<std::string>());
    const std::string inner =
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hi</p><script>alert(1)</script>\r\n";
    auto enc = gpg.run(
        {"--armor", "--recipient", key["fingerprint"].get<std::string>(), "--encrypt"}, inner);
    ASSERT_EQ(enc.status, 0) << enc.err;

    const std::string id = store_encrypted(enc.out);

    testing::LogCapture log("wrenfold=trace");
    json body = ok("crypto_decrypt_email", {{"emailId", id}});
    EXPECT_EQ(
        h_.ok("crypto_decrypt_email", json{{"emailId", id}}.dump()).rfind("{\"body_text\":", 0),
        0u);
    EXPECT_NE(body["body_html"].get<std::string>().find("<p>Hi</p>"), std::string::npos);
    EXPECT_EQ(body["body_html"].get<std::string>().find("script"), std::string::npos);
    EXPECT_EQ(body["signature_valid"], json(nullptr));
    EXPECT_EQ(body["signer_email"], json(nullptr));
    // Its failures are answered, not logged as command errors.
    EXPECT_EQ(rejected("crypto_decrypt_email", {{"emailId", "nope"}}), "Invalid email ID");
    EXPECT_EQ(log.count("Command error"), 0u);
    EXPECT_EQ(log.text().find("Hi</p>"), std::string::npos);
}

}  // namespace
}  // namespace wf::app
