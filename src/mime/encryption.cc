#include "mime/encryption.h"

#include "util/utf8.h"

namespace wf::mime {

Protection detect_protection(const TopLevelType& top, std::string_view raw) {
    using E = EncryptionStatus;
    auto contains = [](const std::string& hay, std::string_view needle) {
        return hay.find(needle) != std::string::npos;
    };
    const std::string& media = top.media;
    const std::string& sub = top.subtype;
    if (media == "multipart" && sub == "encrypted" && contains(top.protocol, "pgp-encrypted"))
        return {{E::Encrypted{CryptoProtocol::Pgp, false}}, PayloadSource::PgpPart};
    if (media == "multipart" && sub == "signed" && contains(top.protocol, "pgp-signature"))
        return {{E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt}}};
    if (media == "multipart" && sub == "signed" && contains(top.protocol, "pkcs7-signature"))
        return {{E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt}}};
    if (media == "application" && sub == "pkcs7-mime" && contains(top.smime_type, "enveloped-data"))
        return {{E::Encrypted{CryptoProtocol::SMime, false}}, PayloadSource::CmsPart};
    if (media == "application" && sub == "pkcs7-mime" && contains(top.smime_type, "signed-data"))
        return {{E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt}}};
    if (wf::is_valid_utf8(raw) && raw.find("-----BEGIN PGP MESSAGE-----") != std::string_view::npos)
        return {{E::Encrypted{CryptoProtocol::Pgp, false}}, PayloadSource::InlineArmor};
    if (wf::is_valid_utf8(raw) &&
        raw.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string_view::npos)
        return {{E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt}}};
    return {{E::None{}}};
}

}  // namespace wf::mime
