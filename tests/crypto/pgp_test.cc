// The OpenPGP key store and message operations, with GnuPG as the correspondent's program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "crypto/decrypted.h"
#include "crypto/gpg_peer.h"
#include "crypto/pgp.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace wf::crypto {
namespace {

using testing::GpgPeer;
using testing::TempDir;

std::string read(const std::filesystem::path& p) {
    return read_whole_file(p).value();
}

class PgpTest : public ::testing::Test {
  protected:
    PgpKeyStore store() { return open_pgp_key_store(dir_.path() / "pgp_keys").value(); }
    PgpCert generate(const std::string& name, const std::string& email,
                     std::optional<std::string> pass = std::nullopt) {
        auto c = generate_pgp_key(name, email, pass);
        EXPECT_TRUE(c) << (c ? "" : c.error().display());
        return c.value();
    }
    TempDir dir_;
};

TEST_F(PgpTest, GeneratedKeyIsStoredInSecretFormAndListed) {
    PgpKeyStore s = store();
    PgpCert cert = generate("Alice Example", "alice@example.com");
    ASSERT_TRUE(store_pgp_key(s, cert));
    PgpCertSummary sum = pgp_cert_summary(cert);
    EXPECT_EQ(sum.fingerprint.size(), 40u);
    EXPECT_TRUE(sum.has_secret);

    auto path = s.dir / (sum.fingerprint + ".pgp");
    std::string text = read(path);
    // Secret form: the private-key label straight followed by the empty line, no headers.
    EXPECT_EQ(text.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n", 0), 0u) << text;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    auto listed = list_pgp_keys(s).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fingerprint, sum.fingerprint);
    EXPECT_EQ(listed[0].email, "alice@example.com");
    EXPECT_EQ(listed[0].name, "Alice Example");
    EXPECT_TRUE(listed[0].has_secret);
}

TEST_F(PgpTest, KeyFromGpgImportsAsPublicAndOursImportsIntoGpg) {
    GpgPeer gpg;
    std::string fpr = gpg.generate("Bob Peer <bob@example.org>");
    PgpKeyStore s = store();
    auto imported = import_pgp_key(s, gpg.export_public(fpr));
    ASSERT_TRUE(imported) << imported.error().display();
    PgpCertSummary sum = pgp_cert_summary(*imported);
    EXPECT_EQ(sum.fingerprint, fpr);
    EXPECT_EQ(sum.email, "bob@example.org");
    EXPECT_EQ(sum.name, "Bob Peer");
    EXPECT_FALSE(sum.has_secret);
    auto listed = list_pgp_keys(s).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].has_secret);
    std::string text = read(s.dir / (fpr + ".pgp"));
    EXPECT_EQ(text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: ", 0), 0u) << text;
    EXPECT_NE(text.find("Comment: Bob Peer <bob@example.org>\n"), std::string::npos) << text;

    // Ours, exported, is a key gpg accepts with our fingerprint and user id.
    PgpCert ours = generate("Carol", "carol@example.net");
    std::string armored = export_public_armored(ours).value();
    gpg.import(armored);
    auto listing = gpg.run({"--with-colons", "--list-keys", pgp_cert_summary(ours).fingerprint});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Carol <carol@example.net>"), std::string::npos) << listing.out;
}

TEST_F(PgpTest, ImportingThePublicPartKeepsTheStoredSecretKey) {
    PgpKeyStore s = store();
    PgpCert cert = generate("Dan", "dan@example.com", std::string("pw"));
    ASSERT_TRUE(store_pgp_key(s, cert));
    std::string fp = pgp_cert_summary(cert).fingerprint;
    ASSERT_TRUE(import_pgp_key(s, export_public_armored(cert).value()));
    auto loaded = load_pgp_key(s, fp);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(pgp_cert_summary(*loaded).has_secret);
    EXPECT_EQ(check_pgp_passphrase(*loaded, "pw"), PassphraseCheck::Decrypted);
}

TEST_F(PgpTest, ASecretKeyBackupFromGpgIsKeptWithItsSecretAndItsProtection) {
    struct Case {
        std::string passphrase;
        PassphraseCheck check;
    } cases[] = {
        {"backup words", PassphraseCheck::Decrypted},
        {"", PassphraseCheck::Unprotected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase.empty() ? "unprotected" : "protected");
        GpgPeer gpg;
        std::string fpr = gpg.generate("Frank <frank@example.com>", c.passphrase);
        auto backup = gpg.run({"--armor", "--export-secret-keys", fpr}, {}, c.passphrase);
        ASSERT_EQ(backup.status, 0) << backup.err;
        auto sealed = gpg.run({"--armor", "--recipient", fpr, "--encrypt"}, "for frank\n");
        ASSERT_EQ(sealed.status, 0) << sealed.err;

        TempDir case_dir;
        PgpKeyStore s = open_pgp_key_store(case_dir.path()).value();
        // The public key first (say, found by discovery), then the backup over it.
        ASSERT_TRUE(import_pgp_key(s, gpg.export_public(fpr)));
        auto imported = import_pgp_key(s, backup.out);
        ASSERT_TRUE(imported) << imported.error().display();
        std::string text = read(s.dir / (fpr + ".pgp"));
        EXPECT_EQ(text.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n", 0), 0u) << text;
        auto listed = list_pgp_keys(s).value();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].has_secret);
        EXPECT_EQ(listed[0].secret_unprotected, c.passphrase.empty());

        PgpCert loaded = load_pgp_key(s, fpr).value();
        EXPECT_EQ(check_pgp_passphrase(loaded, c.passphrase.empty() ? "x" : c.passphrase), c.check);
        std::optional<std::string> pass;
        if (!c.passphrase.empty()) pass = c.passphrase;
        auto plain = pgp_decrypt(sealed.out, loaded, pass);
        ASSERT_TRUE(plain) << plain.error().display();
        EXPECT_EQ(*plain, "for frank\n");
        if (pass) EXPECT_FALSE(pgp_decrypt(sealed.out, loaded, std::nullopt));
    }
}

TEST_F(PgpTest, ListingTellsWhetherTheSecretNeedsAPassphrase) {
    GpgPeer gpg;
    PgpKeyStore s = store();
    PgpCert open = generate("Open", "open@example.com");
    PgpCert empty = generate("Empty", "empty@example.com", std::string());
    PgpCert sealed = generate("Sealed", "sealed@example.com", std::string("pw"));
    for (const auto* c : {&open, &empty, &sealed}) ASSERT_TRUE(store_pgp_key(s, *c));
    std::string peer = gpg.generate("Peer <peer@example.org>");
    ASSERT_TRUE(import_pgp_key(s, gpg.export_public(peer)));

    struct Want {
        bool has_secret, unprotected;
    };
    std::map<std::string, Want> want = {
        {pgp_cert_summary(open).fingerprint, {true, true}},
        {pgp_cert_summary(empty).fingerprint, {true, true}},
        {pgp_cert_summary(sealed).fingerprint, {true, false}},
        {peer, {false, false}},
    };
    auto listed = list_pgp_keys(s).value();
    ASSERT_EQ(listed.size(), want.size());
    for (const auto& e : listed) {
        ASSERT_TRUE(want.count(e.fingerprint)) << e.fingerprint;
        EXPECT_EQ(e.has_secret, want[e.fingerprint].has_secret) << e.email.value_or("");
        EXPECT_EQ(e.secret_unprotected, want[e.fingerprint].unprotected) << e.email.value_or("");
        PgpCertSummary sum = pgp_cert_summary(load_pgp_key(s, e.fingerprint).value());
        EXPECT_EQ(sum.secret_unprotected, e.secret_unprotected) << e.email.value_or("");
    }
}

TEST_F(PgpTest, LoadAndDeleteTakeOnlyHexadecimalNames) {
    PgpKeyStore s = store();
    std::ofstream(dir_.path() / "secret.pgp") << "x";
    struct Case {
        std::string fingerprint;
        std::string error_prefix;
    } cases[] = {
        {"../secret", "key not found"},
        {"", "key not found"},
        {"ABC.DEF", "key not found"},
        {"0123456789ABCDEF0123456789ABCDEF01234567",
         "failed to parse key: could not read key file "},
    };
    for (const auto& c : cases) {
        auto r = load_pgp_key(s, c.fingerprint);
        ASSERT_FALSE(r) << c.fingerprint;
        EXPECT_EQ(r.error().display().rfind(c.error_prefix, 0), 0u) << r.error().display();
        EXPECT_TRUE(delete_pgp_key(s, c.fingerprint));
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "secret.pgp"));
}

TEST_F(PgpTest, ListingAndLookupSkipWhatIsNotOneKey) {
    PgpKeyStore s = store();
    PgpCert a = generate("A", "a@example.com");
    PgpCert b = generate("B", "b@example.com");
    ASSERT_TRUE(store_pgp_key(s, a));
    std::ofstream(s.dir / "upper.PGP") << export_public_armored(b).value();
    std::ofstream(s.dir / "two.pgp")
        << export_public_armored(a).value() << export_public_armored(b).value();
    std::ofstream(s.dir / "junk.pgp") << "not a key";
    testing::LogCapture log;
    auto listed = list_pgp_keys(s).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fingerprint, pgp_cert_summary(a).fingerprint);
    EXPECT_EQ(log.count("skipping "), 2u) << log.text();
    EXPECT_FALSE(find_cert_by_email(s, "b@example.com").value());
}

TEST_F(PgpTest, LookupNormalisesTheAddressAndSkipsInvalidKeys) {
    GpgPeer gpg;
    PgpKeyStore s = store();
    ASSERT_TRUE(import_pgp_key(s, gpg.export_public(gpg.generate("Ü <user@bücher.example>"))));
    ASSERT_TRUE(import_pgp_key(s, gpg.export_public(gpg.generate("<Mixed@Example.COM>"))));
    // Expired a year after 2020; one whose only user id is revoked.
    std::string old = gpg.generate("Old <old@example.com>", "", "20200101T000000", "1y");
    ASSERT_TRUE(import_pgp_key(s, gpg.export_public(old)));
    std::string rev = gpg.generate("Rev <rev@example.com>");
    ASSERT_EQ(gpg.run({"--quick-add-uid", rev, "Rev2 <rev2@example.com>"}).status, 0);
    ASSERT_EQ(gpg.run({"--quick-revoke-uid", rev, "Rev <rev@example.com>"}).status, 0);
    ASSERT_TRUE(import_pgp_key(s, gpg.export_public(rev)));

    struct Case {
        const char* address;
        bool found;
    } cases[] = {
        {"USER@BÜCHER.EXAMPLE", true}, {"user@xn--bcher-kva.example", true},
        {"mixed@example.com", true},   {"old@example.com", false},
        {"rev@example.com", false},    {"rev2@example.com", true},
        {"nobody@example.com", false},
    };
    for (const auto& c : cases) {
        auto r = find_cert_by_email(s, c.address);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->has_value(), c.found) << c.address;
    }
}

TEST(PgpUserId, Parts) {
    struct Case {
        const char* text;
        std::optional<std::string> name, email;
    } cases[] = {
        {"Alice Example <alice>", "Alice Example", "alice"},
        {"bare@example.com", "bare@example.com", std::nullopt},
        {"  <x>", std::nullopt, "x"},
        {"x> y <z>", "x> y", "z"},
        {"Alice <>", "Alice", ""},
    };
    for (const auto& c : cases) {
        auto p = parse_user_id(c.text);
        EXPECT_EQ(p.name, c.name) << c.text;
        EXPECT_EQ(p.email, c.email) << c.text;
    }
}

class PgpMessageTest : public PgpTest {
  protected:
    // Our key without a passphrase, known to the correspondents' GnuPG, and Bob there.
    struct Correspondents {
        PgpCert ours;
        std::string to;   // our fingerprint, to encrypt to
        std::string bob;  // Bob's fingerprint
        PgpCert bob_key;  // his public key, as we would import it
    };
    Correspondents correspondents(GpgPeer& gpg) {
        Correspondents c;
        c.ours = generate("Alice", "alice@example.com");
        gpg.import(export_public_armored(c.ours).value());
        c.to = pgp_cert_summary(c.ours).fingerprint;
        c.bob = gpg.generate("Bob <bob@example.org>");
        c.bob_key = parse_cert(gpg.export_public(c.bob)).value();
        return c;
    }
    std::string decrypt_with_gpg(GpgPeer& gpg, const std::string& message, std::string* status) {
        auto r = gpg.run({"--status-fd", "2", "--decrypt", gpg.file("msg.asc", message)});
        EXPECT_EQ(r.status, 0) << r.err;
        if (status) *status = r.err;
        return r.out;
    }
};

TEST_F(PgpMessageTest, SignedAndEncryptedForGpgDecryptsAndVerifiesThere) {
    GpgPeer gpg;
    std::string bob = gpg.generate("Bob <bob@example.org>");
    PgpCert alice = generate("Alice", "alice@example.com", std::string("alice pass"));
    gpg.import(export_public_armored(alice).value());
    const std::string data = "Content-Type: text/plain\r\n\r\nhello Bob\r\n";
    std::string bob_key = cert_to_bytes(parse_cert(gpg.export_public(bob)).value()).value();
    auto msg = pgp_sign_and_encrypt(data, export_secret_armored(alice).value(),
                                    std::string("alice pass"), {bob_key});
    ASSERT_TRUE(msg) << msg.error().display();
    EXPECT_EQ(msg->rfind("-----BEGIN PGP MESSAGE-----\n\n", 0), 0u) << *msg;
    std::string status;
    EXPECT_EQ(decrypt_with_gpg(gpg, *msg, &status), data);
    EXPECT_NE(status.find("GOODSIG"), std::string::npos) << status;
    EXPECT_NE(status.find("DECRYPTION_OKAY"), std::string::npos) << status;

    auto plain = pgp_encrypt(data, {bob_key});
    ASSERT_TRUE(plain);
    EXPECT_EQ(decrypt_with_gpg(gpg, *plain, nullptr), data);
}

TEST_F(PgpMessageTest, DetachedSignatureVerifiesWithGpg) {
    GpgPeer gpg;
    PgpCert alice = generate("Alice", "alice@example.com");
    gpg.import(export_public_armored(alice).value());
    const std::string data = "line one\r\nline two\r\n";
    auto sig = pgp_sign_detached(data, export_secret_armored(alice).value(), std::nullopt);
    ASSERT_TRUE(sig) << sig.error().display();
    EXPECT_EQ(sig->rfind("-----BEGIN PGP SIGNATURE-----\n\n", 0), 0u) << *sig;
    auto r =
        gpg.run({"--status-fd", "1", "--verify", gpg.file("d.sig", *sig), gpg.file("d.txt", data)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GOODSIG"), std::string::npos) << r.out;
    // SHA-512 (hash algorithm 10).
    EXPECT_NE(r.out.find(" 10 00 "), std::string::npos) << r.out;
}

TEST_F(PgpMessageTest, WhatGpgEncryptsToOurKeyDecrypts) {
    GpgPeer gpg;
    PgpCert ours = generate("Ours", "ours@example.com", std::string("secret words"));
    gpg.import(export_public_armored(ours).value());
    std::string fp = pgp_cert_summary(ours).fingerprint;
    auto r = gpg.run({"--armor", "--recipient", fp, "--encrypt"}, "from gpg\n");
    ASSERT_EQ(r.status, 0) << r.err;

    auto with_pass = pgp_decrypt(r.out, ours, std::string("secret words"));
    ASSERT_TRUE(with_pass) << with_pass.error().display();
    EXPECT_EQ(*with_pass, "from gpg\n");
    auto without = pgp_decrypt(r.out, ours, std::nullopt);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().display(), "decryption failed: Message has been manipulated");
}

// A correspondent's GnuPG signs inside what it encrypts to our key (gpg --sign --encrypt): the
// signature is checked against the keys we have, whatever it says the decryption goes through.
TEST_F(PgpMessageTest, SignaturesGpgMadeInsideTheEncryptionAreCheckedAgainstTheKnownKeys) {
    GpgPeer gpg;
    const Correspondents keys = correspondents(gpg);
    const PgpCert& ours = keys.ours;
    const std::string& to = keys.to;
    const std::string& bob = keys.bob;
    const std::string carol = gpg.generate("Carol <carol@example.org>");
    const PgpCert& bob_key = keys.bob_key;
    const PgpCert carol_key = parse_cert(gpg.export_public(carol)).value();
    // The fingerprints of Bob's keys, primary and subkeys, as GnuPG lists them.
    const std::string bob_keys =
        gpg.run({"--with-colons", "--fingerprint", "--fingerprint", bob}).out;
    auto sealed = [&](std::vector<std::string> how) {
        how.insert(how.end(), {"--armor", "--recipient", to});
        auto r = gpg.run(how, "Content-Type: text/plain\r\n\r\nMeet at noon.\r\n");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    using V = PgpSignatureCheck::Verdict;
    struct Case {
        const char* what;
        std::vector<std::string> gpg;
        std::vector<PgpCert> known;
        std::optional<V> verdict;  // none: no signature at all
        std::optional<std::string> signer_email;
    } cases[] = {
        {"signed by a known key",
         {"--local-user", bob, "--sign", "--encrypt"},
         {carol_key, bob_key},
         V::Good,
         "bob@example.org"},
        {"signed by a key we do not have",
         {"--local-user", bob, "--sign", "--encrypt"},
         {carol_key},
         V::UnknownKey,
         std::nullopt},
        {"signed, no key known at all",
         {"--local-user", bob, "--sign", "--encrypt"},
         {},
         V::UnknownKey,
         std::nullopt},
        {"encrypted only", {"--encrypt"}, {bob_key}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = pgp_decrypt_verified(sealed(c.gpg), ours, std::nullopt, c.known);
        ASSERT_TRUE(d) << d.error().display();
        EXPECT_EQ(d->plaintext, "Content-Type: text/plain\r\n\r\nMeet at noon.\r\n");
        ASSERT_EQ(d->signature.has_value(), c.verdict.has_value());
        if (!c.verdict) continue;
        EXPECT_EQ(d->signature->verdict, *c.verdict);
        EXPECT_EQ(d->signature->signer_email, c.signer_email);
        if (*c.verdict == V::Good) {
            EXPECT_EQ(d->signature->signer_key, bob);
        } else {
            // The key the signature names: one of Bob's.
            ASSERT_GE(d->signature->signer_key.size(), 16u);
            EXPECT_NE(bob_keys.find(d->signature->signer_key), std::string::npos)
                << d->signature->signer_key << " in " << bob_keys;
        }
    }
    // Our own secret keys among the known ones open nothing: the decryption key is the one given.
    PgpCert other = generate("Other", "other@example.com");
    auto refused = pgp_decrypt_verified(sealed({"--encrypt"}), other, std::nullopt, {ours});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "decryption failed: Message has been manipulated");
}

// Signed content encrypted as a whole (RFC 3156, 6.1): the multipart/signed inside gets its
// detached signature checked, and a change to the signed part shows.
TEST_F(PgpMessageTest, AMultipartSignedInsideTheEncryptionIsChecked) {
    GpgPeer gpg;
    const Correspondents keys = correspondents(gpg);
    const PgpCert& ours = keys.ours;
    const std::string& to = keys.to;
    const std::string& bob = keys.bob;
    const PgpCert& bob_key = keys.bob_key;
    const std::string signed_part =
        "Content-Type: text/plain; charset=utf-8\r\n\r\nThe code is 4711.\r\n";
    auto sig = gpg.run({"--local-user", bob, "--armor", "--detach-sign"}, signed_part);
    ASSERT_EQ(sig.status, 0) << sig.err;
    auto entity = [&](const std::string& part) {
        return "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
               " protocol=\"application/pgp-signature\"; boundary=\"sig\"\r\n\r\n"
               "This is an OpenPGP/MIME signed message.\r\n--sig\r\n" +
               part +
               "\r\n--sig\r\nContent-Type: application/pgp-signature; "
               "name=\"signature.asc\"\r\n\r\n" +
               testing::crlf_lines(sig.out) + "\r\n--sig--\r\n";
    };
    struct Case {
        const char* what;
        std::string part;
        std::optional<bool> valid;
        std::optional<std::string> email;
    } cases[] = {
        {"as signed", signed_part, true, "bob@example.org"},
        {"changed after signing",
         "Content-Type: text/plain; charset=utf-8\r\n\r\nThe code is 4712.\r\n", false,
         "bob@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sealed = gpg.run({"--armor", "--recipient", to, "--encrypt"}, entity(c.part));
        ASSERT_EQ(sealed.status, 0) << sealed.err;
        auto d = pgp_decrypt_verified(sealed.out, ours, std::nullopt, {bob_key});
        ASSERT_TRUE(d) << d.error().display();
        EXPECT_FALSE(d->signature) << "nothing was signed inside the encryption itself";
        const DecryptedBody body = read_decrypted_pgp(*d, {bob_key});
        EXPECT_EQ(body.signature_valid, c.valid);
        EXPECT_EQ(body.signer_email, c.email);
        EXPECT_EQ(body.signer_key, bob);
        ASSERT_TRUE(body.body_text);
        EXPECT_NE(body.body_text->find("The code is 471"), std::string::npos) << *body.body_text;
        EXPECT_EQ(body.body_text->find("BEGIN PGP SIGNATURE"), std::string::npos);
    }
}

TEST_F(PgpMessageTest, SigningKeyFailures) {
    PgpCert locked = generate("L", "l@example.com", std::string("right"));
    std::string armored = export_secret_armored(locked).value();
    struct Case {
        std::string key;
        std::optional<std::string> pass;
        std::string prefix;
    } cases[] = {
        {armored, std::nullopt, "passphrase required"},
        {armored, std::string("wrong"), "signing failed: wrong passphrase: "},
        {export_public_armored(locked).value(), std::string("right"),
         "signing failed: no suitable signing key found"},
        {"garbage", std::nullopt, "failed to parse key: signing key: "},
    };
    testing::LogCapture log("wrenfold=trace");
    for (const auto& c : cases) {
        auto r = pgp_sign_detached("x", c.key, c.pass);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().rfind(c.prefix, 0), 0u) << r.error().display();
        EXPECT_EQ(r.error().display().find("wrong", c.prefix.size()), std::string::npos);
    }
    EXPECT_TRUE(pgp_sign_detached("x", armored, std::string("right")));
    std::string logged = log.text();
    EXPECT_EQ(logged.find("right"), std::string::npos);
    EXPECT_EQ(logged.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(PgpMessageTest, RecipientFailures) {
    GpgPeer gpg;
    std::string sign_only = gpg.generate("S <s@example.com>", "", "", "never");
    // A key with a signing primary key and no encryption subkey.
    std::string fpr = gpg.generate("NoEnc <noenc@example.com>");
    (void)fpr;
    auto nosub =
        gpg.run({"--quick-gen-key", "Only <only@example.com>", "ed25519", "sign", "never"});
    ASSERT_EQ(nosub.status, 0) << nosub.err;
    auto only = parse_cert(gpg.export_public("only@example.com")).value();
    auto r = pgp_encrypt("x", {cert_to_bytes(only).value()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "encryption failed: no suitable encryption key found for cert " +
                                       pgp_cert_summary(only).fingerprint);
    auto bad = pgp_encrypt(
        "x",
        {cert_to_bytes(parse_cert(gpg.export_public(sign_only)).value()).value(), "not a key"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display().rfind("failed to parse key: recipient cert: ", 0), 0u);
    auto none = pgp_encrypt("x", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display().rfind("encryption failed: ", 0), 0u);
}

}  // namespace
}  // namespace wf::crypto
