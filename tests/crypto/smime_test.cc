// The S/MIME store and CMS, with the OpenSSL command line as the correspondent's program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "crypto/smime.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace wf::crypto {
namespace {

using testing::run_process;
using testing::TempDir;

class SmimeTest : public ::testing::Test {
  protected:
    SmimeTest() {
        StorePassphrase p;
        p.load = [this]() -> CryptoResult<std::optional<std::string>> {
            ++loads_;
            return passphrase_;
        };
        p.save = [this](std::string_view s) -> CryptoResult<void> {
            passphrase_ = std::string(s);
            return {};
        };
        store_ = open_smime_store(dir_.path() / "smime", p).value();
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    std::string read(const std::string& p) { return read_whole_file(p).value(); }
    // openssl with arguments; expects success and answers its standard output.
    std::string openssl(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_process(argv, input);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A certificate and key made by the openssl command line (PEM files).
    void openssl_identity(const std::string& stem, const std::string& subject,
                          const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"req",
                                         "-x509",
                                         "-newkey",
                                         "rsa:2048",
                                         "-nodes",
                                         "-keyout",
                                         path(stem + ".key"),
                                         "-out",
                                         path(stem + ".pem"),
                                         "-subj",
                                         subject};
        args.insert(args.end(), extra.begin(), extra.end());
        openssl(args);
    }
    std::string pem_key_of(const SmimeKey& key) {
        return openssl({"pkey", "-inform", "DER"}, key.der());
    }

    TempDir dir_;
    SmimeStore store_;
    std::optional<std::string> passphrase_;
    int loads_ = 0;
};

TEST_F(SmimeTest, SelfSignedCertificateIsAnEndEntityThatOpensslAccepts) {
    auto made = generate_smime_certificate("Alice Example", "alice@bücher.example");
    ASSERT_TRUE(made) << made.error().display();
    auto& [cert, key] = *made;
    std::string cert_pem = write("alice.pem", smime_cert_to_pem(cert).value());
    std::string text = openssl({"x509", "-in", cert_pem, "-noout", "-text"});
    for (const char* needle :
         {"CA:FALSE", "Digital Signature, Key Encipherment", "E-mail Protection",
          "email:alice@xn--bcher-kva.example", "emailAddress = alice@xn--bcher-kva.example",
          "Public-Key: (2048 bit)", "Exponent: 65537", "sha256WithRSAEncryption"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
    auto serial = openssl({"x509", "-in", cert_pem, "-noout", "-serial"});
    EXPECT_EQ(serial.size(), std::string("serial=").size() + 32 + 1) << serial;
    auto other = generate_smime_certificate("Alice Example", "alice@bücher.example").value();
    EXPECT_NE(smime_cert_info(other.first).serial_number, smime_cert_info(cert).serial_number);
    EXPECT_NE(smime_cert_info(other.first).fingerprint, smime_cert_info(cert).fingerprint);

    const std::string content = "Content-Type: text/plain\r\n\r\nsigned\r\nbytes\n";
    auto signed_der = cms_sign(content, cert.der, key.der());
    ASSERT_TRUE(signed_der) << signed_der.error().display();
    auto verified = run_process({"openssl", "cms", "-verify", "-inform", "DER", "-in",
                                 write("s.der", *signed_der), "-CAfile", cert_pem, "-binary"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, content);
    EXPECT_EQ(cms_signed_content(*signed_der), content);
}

TEST_F(SmimeTest, EncryptionInteroperatesWithOpensslBothWays) {
    auto [cert, key] = generate_smime_certificate("Bob", "bob@example.com").value();
    std::string cert_pem = write("bob.pem", smime_cert_to_pem(cert).value());
    std::string key_pem = write("bob.key", pem_key_of(key));
    const std::string content = "secret\r\ncontent\n";

    auto der = cms_encrypt(content, {cert.der});
    ASSERT_TRUE(der) << der.error().display();
    EXPECT_EQ(openssl({"cms", "-decrypt", "-inform", "DER", "-in", write("e.der", *der), "-recip",
                       cert_pem, "-inkey", key_pem, "-binary"}),
              content);

    openssl({"cms", "-encrypt", "-binary", "-aes256", "-outform", "DER", "-in",
             write("plain.txt", content), "-out", path("theirs.der"), cert_pem});
    auto opened = cms_decrypt(read(path("theirs.der")), cert, key);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, content);

    auto [stranger, stranger_key] = generate_smime_certificate("C", "c@example.com").value();
    auto refused = cms_decrypt(*der, stranger, stranger_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display().rfind("S/MIME error: decryption failed: ", 0), 0u);
    auto garbage = cms_decrypt("not der", cert, key);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display().rfind("S/MIME error: failed to parse encrypted CMS: ", 0),
              0u);
    auto bad_recipient = cms_encrypt(content, {cert.der, "junk"});
    ASSERT_FALSE(bad_recipient);
    EXPECT_EQ(bad_recipient.error().display().rfind("certificate error: parse cert DER: ", 0), 0u);
}

TEST_F(SmimeTest, Pkcs12ImportKeepsTheKeyEncryptedAndRefusesAWrongPassword) {
    openssl_identity("p", "/CN=P12 User/emailAddress=p12@example.com");
    openssl({"pkcs12", "-export", "-in", path("p.pem"), "-inkey", path("p.key"), "-out",
             path("p.p12"), "-passout", "pass:right one"});
    std::string bundle = read(path("p.p12"));

    auto wrong = import_pkcs12(store_, bundle, "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display().rfind("certificate error: failed to decrypt PKCS#12: ", 0),
              0u);
    auto not_p12 = import_pkcs12(store_, "nope", "x");
    ASSERT_FALSE(not_p12);
    EXPECT_EQ(not_p12.error().display().rfind("certificate error: failed to parse PKCS#12: ", 0),
              0u);

    auto imported = import_pkcs12(store_, bundle, "right one");
    ASSERT_TRUE(imported) << imported.error().display();
    std::string fp = smime_cert_info(imported->first).fingerprint;
    ASSERT_EQ(fp.size(), 64u);
    std::string key_file = read(smime_key_path(store_, fp));
    EXPECT_EQ(key_file.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(smime_key_path(store_, fp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_TRUE(passphrase_);
    EXPECT_EQ(key_file.find(*passphrase_), std::string::npos);

    auto listed = list_smime_certificates(store_).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].second);
    auto identity = find_smime_signing_identity(store_, "P12@EXAMPLE.COM").value();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->second.der(), imported->second.der());

    ASSERT_TRUE(delete_smime_certificate(store_, fp));
    EXPECT_TRUE(list_smime_certificates(store_).value().empty());
    EXPECT_FALSE(std::filesystem::exists(smime_key_path(store_, fp)));
}

TEST_F(SmimeTest, PemImportStoresTheCertificateAlone) {
    openssl_identity("k", "/CN=Key Holder/emailAddress=k@example.com");
    std::string both = read(path("k.key")) + read(path("k.pem"));
    auto imported = import_smime_pem(store_, both);
    ASSERT_TRUE(imported) << imported.error().display();
    std::string fp = smime_cert_info(*imported).fingerprint;
    std::string stored = read(smime_cert_path(store_, fp));
    EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos) << stored;
    EXPECT_EQ(stored.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    auto bad =
        import_smime_pem(store_, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display().rfind("certificate error: Invalid PEM certificate: ", 0), 0u);
}

TEST_F(SmimeTest, RecipientLookupMatchesTheAltNameAndSkipsInvalidCertificates) {
    // Only in the subjectAltName; in the subject only; expired; a name without address.
    openssl_identity("san", "/CN=San", {"-addext", "subjectAltName=email:San@Example.com"});
    openssl_identity("subj", "/CN=Subj/emailAddress=subj@xn--bcher-kva.example");
    openssl({"req", "-new", "-key", path("subj.key"), "-subj",
             "/CN=Old/emailAddress=old@example.com", "-out", path("old.csr")});
    openssl({"x509", "-req", "-in", path("old.csr"), "-signkey", path("subj.key"), "-days", "-1",
             "-out", path("old.pem")});
    for (const char* f : {"san.pem", "subj.pem", "old.pem"})
        ASSERT_TRUE(import_smime_pem(store_, read(path(f))));
    std::ofstream(store_.certs_dir / "broken.pem") << "nothing here";
    std::ofstream(store_.certs_dir / "upper.PEM") << read(path("san.pem"));

    struct Case {
        const char* address;
        bool found;
    } cases[] = {
        {"san@example.com", true},
        {"SUBJ@BÜCHER.EXAMPLE", true},
        {"subj@xn--bcher-kva.example", true},
        {"old@example.com", false},
        {"nobody@example.com", false},
    };
    for (const auto& c : cases) {
        auto r = find_smime_recipient_cert(store_, c.address);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->has_value(), c.found) << c.address;
    }
    EXPECT_EQ(list_smime_certificates(store_).value().size(), 3u);
    EXPECT_FALSE(find_smime_signing_identity(store_, "san@example.com").value());
}

TEST_F(SmimeTest, DetailsOfACertificate) {
    openssl_identity("d", "/CN=Dee \"Q\"/O=Org/emailAddress=d@example.com");
    auto cert = import_smime_pem(store_, read(path("d.pem"))).value();
    auto d = smime_cert_info(cert);
    EXPECT_EQ(
        d.subject,
        R"([commonName = "Dee \"Q\"", organizationName = "Org", emailAddress = "d@example.com"])");
    EXPECT_EQ(d.issuer, d.subject);
    EXPECT_EQ(d.email, "d@example.com");
    EXPECT_EQ(d.not_after.substr(d.not_after.size() - 4), " GMT");
    std::string expected_fp =
        openssl({"x509", "-in", path("d.pem"), "-noout", "-fingerprint", "-sha256"});
    std::string hex;
    for (char c : expected_fp.substr(expected_fp.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    EXPECT_EQ(d.fingerprint, hex);
}

}  // namespace
}  // namespace wf::crypto
