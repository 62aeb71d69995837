// Signed and encrypted outgoing mail, checked by the other side: GnuPG and the openssl command
// line.
#include "core/send/protection.h"

#include <gtest/gtest.h>

#include "crypto/gpg_peer.h"
#include "crypto/pgp.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::core::send {
namespace {

std::string between(const std::string& s, const std::string& begin, const std::string& end) {
    const auto a = s.find(begin);
    const auto b = s.find(end, a);
    if (a == std::string::npos || b == std::string::npos) return {};
    return s.substr(a, b + end.size() - a);
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class ProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ =
            std::make_shared<crypto::CryptoState>(dir_.path() / "pgp_keys", dir_.path() / "smime");
        crypto::StorePassphrase passphrase;
        passphrase.load = [this]() -> crypto::CryptoResult<std::optional<std::string>> {
            return store_secret_;
        };
        passphrase.save = [this](std::string_view s) -> crypto::CryptoResult<void> {
            store_secret_ = std::string(s);
            return {};
        };
        protection_ = std::make_unique<KeyStoreProtection>(state_, passphrase);
        passphrase_ = passphrase;
        account_.email = "alice@example.org";
        account_.name = "Alice";
        message_.from = {"Alice", "alice@example.org"};
        message_.to = {{"Bob", "bob@example.com"}};
        message_.bcc = {{std::nullopt, "carol@example.net"}};
        message_.subject = "Figures";
        message_.body_text = "Hello Bob, the figures.\n";
    }

    // Alice's key in our store (public part also given to gpg); Bob's and Carol's made by gpg.
    void make_pgp_keys() {
        auto store = crypto::open_pgp_key_store(state_->pgp_keys_dir()).value();
        auto alice = crypto::generate_pgp_key("Alice", "alice@example.org", std::nullopt).value();
        ASSERT_TRUE(crypto::store_pgp_key(store, alice));
        gpg_.import(crypto::export_public_armored(alice).value());
        for (const char* uid : {"Bob <bob@example.com>", "Carol <carol@example.net>"}) {
            const std::string fp = gpg_.generate(uid);
            ASSERT_TRUE(crypto::import_pgp_key(store, gpg_.export_public(fp)));
        }
        alice_ = alice;
    }

    testing::TempDir dir_;
    std::shared_ptr<crypto::CryptoState> state_;
    std::optional<std::string> store_secret_;
    crypto::StorePassphrase passphrase_;
    std::unique_ptr<KeyStoreProtection> protection_;
    Account account_;
    mime::OutgoingMessage message_;
    testing::GpgPeer gpg_;
    crypto::PgpCert alice_;
};

TEST_F(ProtectionTest, PgpSignatureVerifiesInGnuPGOverTheEntityAsSent) {
    make_pgp_keys();
    auto out =
        protection_->protect(CryptoOptions{"pgp", true, false, std::nullopt}, account_, message_);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 1u);
    const std::string& bytes = (*out)[0].message.bytes;
    const auto p = bytes.find("boundary=\"") + 10;
    const std::string delimiter = "--" + bytes.substr(p, bytes.find('"', p) - p);
    const auto first =
        bytes.find(delimiter + "\r\n", bytes.find("\r\n\r\n")) + delimiter.size() + 2;
    const std::string entity = bytes.substr(first, bytes.find("\r\n" + delimiter, first) - first);
    const std::string signature =
        between(bytes, "-----BEGIN PGP SIGNATURE-----", "-----END PGP SIGNATURE-----");
    auto verified =
        gpg_.run({"--verify", gpg_.file("sig.asc", signature), gpg_.file("entity", entity)});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.err.find("Good signature"), std::string::npos) << verified.err;
    EXPECT_EQ((*out)[0].message.envelope_to.size(), 2u) << "one signed message for everybody";
}

TEST_F(ProtectionTest, PgpEncryptionKeepsBccKeysApartAndTheSenderCanReadTheSentCopy) {
    make_pgp_keys();
    auto out =
        protection_->protect(CryptoOptions{"pgp", false, true, std::nullopt}, account_, message_);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].message.envelope_to, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ((*out)[1].message.envelope_to, std::vector<std::string>{"carol@example.net"});
    for (const auto& d : *out) {
        const std::string armored =
            between(d.message.bytes, "-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----");
        auto packets = gpg_.run({"--list-packets", gpg_.file("m.asc", armored)});
        EXPECT_EQ(count(packets.out, ":pubkey enc packet:"), 2u)
            << "the copy's reader and the sender only";
        auto opened = gpg_.run({"--decrypt", gpg_.file("m.asc", armored)});
        EXPECT_EQ(opened.status, 0) << opened.err;
        EXPECT_NE(opened.out.find("Hello Bob, the figures."), std::string::npos);
        auto own = crypto::pgp_decrypt(armored, alice_, std::nullopt);
        EXPECT_TRUE(own) << "the sender reads their own Sent copy";
        EXPECT_EQ(d.message.bytes.find("carol@example.net"), std::string::npos)
            << "Bcc stays out of the headers";
    }

    message_.to.push_back({std::nullopt, "nokey@example.com"});
    auto refused =
        protection_->protect(CryptoOptions{"pgp", false, true, std::nullopt}, account_, message_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "No PGP public key found for nokey@example.com. Cannot encrypt.");
}

TEST_F(ProtectionTest, SmimeSignatureVerifiesWithOpenssl) {
    auto store = crypto::open_smime_store(state_->smime_dir(), passphrase_).value();
    auto made = crypto::generate_smime_certificate("Alice", "alice@example.org").value();
    ASSERT_TRUE(crypto::import_smime_pem(store, crypto::smime_cert_to_pem(made.first).value()));
    ASSERT_TRUE(crypto::write_smime_private_key(
        store, crypto::smime_cert_info(made.first).fingerprint, made.second));

    auto out =
        protection_->protect(CryptoOptions{"smime", true, false, std::nullopt}, account_, message_);
    ASSERT_TRUE(out) << out.error();
    const std::string& bytes = (*out)[0].message.bytes;
    EXPECT_NE(bytes.find("smime-type=signed-data"), std::string::npos);
    std::string b64;
    for (char c : bytes.substr(bytes.find("\r\n\r\n") + 4))
        if (c != '\r' && c != '\n') b64 += c;
    auto der = base64_decode_strict(b64);
    ASSERT_TRUE(der);
    const auto in = dir_.path() / "m.p7m";
    const auto content = dir_.path() / "content";
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(der->data(), 1, der->size(), f);
        std::fclose(f);
    }
    auto verified =
        testing::run_process({"openssl", "cms", "-verify", "-inform", "DER", "-in", in.string(),
                              "-noverify", "-binary", "-out", content.string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    auto read = testing::run_process({"cat", content.string()});
    EXPECT_EQ(read.out, mime::write_protected_entity(message_));

    auto no_identity =
        protection_->protect(CryptoOptions{"smime", false, true, std::nullopt}, account_, message_);
    ASSERT_FALSE(no_identity);
    EXPECT_EQ(no_identity.error().display(),
              "No S/MIME certificate found for bob@example.com. Cannot encrypt.");
}

}  // namespace
}  // namespace wf::core::send
