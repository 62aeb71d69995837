/*
 * Checks how a message's top-level content type and its raw bytes decide the protection status and
 * where the encrypted payload is to be found. The type is asked first; PGP armour in the text
 * counts only when the type settles nothing and the bytes are valid UTF-8. Signed and unprotected
 * messages have no payload source.
 */
#include <gtest/gtest.h>

#include "mime/encryption.h"

namespace wf::mime {
namespace {

using E = EncryptionStatus;

TEST(DetectProtection, TopLevelTypeFirstThenArmourInValidUtf8) {
    const E pgp_encrypted{E::Encrypted{CryptoProtocol::Pgp, false}};
    const E smime_encrypted{E::Encrypted{CryptoProtocol::SMime, false}};
    // Detection does not verify anything, so a signed message is expected with its validity
    // Unknown.
    const E pgp_signed{E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt}};
    const E smime_signed{
        E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt}};
    const E none{E::None{}};
    // The leading "x" line shows that the marker need not open the message.
    const std::string armour = "x\r\n-----BEGIN PGP MESSAGE-----\r\n";
    const std::string clearsigned = "-----BEGIN PGP SIGNED MESSAGE-----\r\n";
    struct Case {
        TopLevelType top;
        std::string raw;
        E status;
        PayloadSource payload;
    };
    // Armour under multipart/signed changes nothing, because the type has already decided. Where
    // both markers occur in the text, encrypted wins over signed. A single ff byte ahead of the
    // armour makes the text invalid UTF-8, so the marker is ignored.
    const Case cases[] = {
        {{"multipart", "encrypted", "application/pgp-encrypted", ""},
         "",
         pgp_encrypted,
         PayloadSource::PgpPart},
        {{"multipart", "signed", "application/pgp-signature", ""},
         armour,
         pgp_signed,
         PayloadSource::None},
        {{"multipart", "signed", "application/x-pkcs7-signature", ""},
         "",
         smime_signed,
         PayloadSource::None},
        {{"application", "pkcs7-mime", "", "enveloped-data"},
         armour,
         smime_encrypted,
         PayloadSource::CmsPart},
        {{"application", "pkcs7-mime", "", "signed-data"}, "", smime_signed, PayloadSource::None},
        // a protocol that does not match its subtype decides nothing
        {{"multipart", "encrypted", "application/pgp-signature", ""},
         "",
         none,
         PayloadSource::None},
        {{"application", "pkcs7-mime", "", "certs-only"}, "", none, PayloadSource::None},
        {{"application", "pkcs7-mime", "", "compressed-data"}, "", none, PayloadSource::None},
        {{"text", "plain", "", ""}, armour, pgp_encrypted, PayloadSource::InlineArmor},
        {{}, clearsigned, pgp_signed, PayloadSource::None},
        {{}, armour + clearsigned, pgp_encrypted, PayloadSource::InlineArmor},
        {{}, "\xff" + armour, none, PayloadSource::None},
        {{}, "-----BEGIN PGP PUBLIC KEY BLOCK-----", none, PayloadSource::None},
    };
    for (const auto& c : cases) {
        Protection p = detect_protection(c.top, c.raw);
        EXPECT_EQ(p.status, c.status) << c.top.media << "/" << c.top.subtype << " " << c.raw;
        EXPECT_EQ(p.payload, c.payload) << c.top.media << "/" << c.top.subtype << " " << c.raw;
    }
}

}  // namespace
}  // namespace wf::mime
