// CMS signing, encryption and decryption, and self-signed certificates.
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "crypto/address.h"
#include "crypto/detail/openssl.h"
#include "crypto/smime.h"

namespace wf::crypto {
using namespace detail;

namespace {

CryptoResult<std::string> cms_der(CMS_ContentInfo* cms, std::string_view what) {
    BioPtr out = out_bio();
    if (!out || i2d_CMS_bio(out.get(), cms) != 1)
        return Err{CryptoError::smime("failed to encode " + std::string(what) +
                                      " CMS to DER: " + openssl_text())};
    return bio_bytes(out.get());
}

}  // namespace

CryptoResult<std::string> cms_sign(std::string_view content, std::string_view signer_cert_der,
                                   std::string_view signer_key_der) {
    X509Ptr cert = x509_from_der(signer_cert_der);
    if (!cert) return Err{CryptoError::certificate("parse cert DER: " + openssl_text())};
    PkeyPtr key = pkey_from_der(signer_key_der);
    if (!key) return Err{CryptoError::certificate("parse key DER: " + openssl_text())};
    BioPtr in = mem_bio(content);
    CmsPtr cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_BINARY));
    if (!cms) return Err{CryptoError::smime("signing failed: " + openssl_text())};
    return cms_der(cms.get(), "signed");
}

CryptoResult<std::string> cms_encrypt(std::string_view content,
                                      const std::vector<std::string>& recipient_certs_der) {
    std::vector<X509Ptr> certs;
    for (const auto& der : recipient_certs_der) {
        X509Ptr x = x509_from_der(der);
        if (!x) return Err{CryptoError::certificate("parse cert DER: " + openssl_text())};
        certs.push_back(std::move(x));
    }
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> stack(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    if (!stack) return Err{CryptoError::smime("failed to create cert stack: " + openssl_text())};
    for (const auto& x : certs)
        if (sk_X509_push(stack.get(), x.get()) <= 0)
            return Err{CryptoError::smime("failed to add cert to stack: " + openssl_text())};
    BioPtr in = mem_bio(content);
    CmsPtr cms(CMS_encrypt(stack.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    if (!cms) return Err{CryptoError::smime("encryption failed: " + openssl_text())};
    return cms_der(cms.get(), "encrypted");
}

CryptoResult<std::string> cms_decrypt(std::string_view der, const SmimeCert& cert,
                                      const SmimeKey& key) {
    BioPtr in = mem_bio(der);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) return Err{CryptoError::smime("failed to parse encrypted CMS: " + openssl_text())};
    X509Ptr x = x509_from_der(cert.der);
    PkeyPtr k = pkey_from_der(key.der());
    if (!x || !k) return Err{CryptoError::smime("decryption failed: " + openssl_text())};
    BioPtr out = out_bio();
    if (CMS_decrypt(cms.get(), k.get(), x.get(), nullptr, out.get(), 0) != 1)
        return Err{CryptoError::smime("decryption failed: " + openssl_text())};
    return bio_bytes(out.get());
}

std::optional<std::string> cms_signed_content(std::string_view der) {
    BioPtr in = mem_bio(der);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) {
        openssl_text();
        return std::nullopt;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return std::nullopt;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                       static_cast<std::size_t>(ASN1_STRING_length(*content)));
}

CryptoResult<std::pair<SmimeCert, SmimeKey>> generate_smime_certificate(std::string_view cn,
                                                                        std::string_view email) {
    auto cert_err = [](std::string_view what) {
        return Err{CryptoError::certificate(std::string(what) + openssl_text())};
    };
    PkeyPtr key(EVP_RSA_gen(2048));
    if (!key)
        return Err{CryptoError::key_generation("RSA key generation failed: " + openssl_text())};

    std::string address(email);
    if (auto at = address.rfind('@'); at != std::string::npos) {
        std::string domain = address.substr(at + 1);
        auto ascii = idna_domain_to_ascii(domain);
        if (!ascii) return Err{CryptoError::certificate("invalid domain in email: " + domain)};
        address = address.substr(0, at + 1) + *ascii;
    }

    std::unique_ptr<X509_NAME, void (*)(X509_NAME*)> name(X509_NAME_new(), &X509_NAME_free);
    if (!name) return cert_err("failed to create X509 name: ");
    std::string cn_text(cn);
    if (X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn_text.c_str()), -1, -1,
                                   0) != 1)
        return cert_err("failed to set CN: ");
    if (X509_NAME_add_entry_by_NID(name.get(), NID_pkcs9_emailAddress, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1,
                                   0) != 1)
        return cert_err("failed to set email: ");

    X509Ptr x(X509_new());
    if (!x) return cert_err("failed to create X509 builder: ");
    if (X509_set_version(x.get(), 2) != 1) return cert_err("failed to set version: ");
    {
        std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> bn(BN_new(), &BN_free);
        // 128 random bits with the top bit set: positive and always 16 bytes long.
        if (!bn || BN_rand(bn.get(), 128, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
            return cert_err("failed to create serial: ");
        if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())))
            return cert_err("failed to set serial: ");
    }
    if (X509_set_subject_name(x.get(), name.get()) != 1) return cert_err("failed to set subject: ");
    if (X509_set_issuer_name(x.get(), name.get()) != 1) return cert_err("failed to set issuer: ");
    if (X509_set_pubkey(x.get(), key.get()) != 1) return cert_err("failed to set public key: ");
    if (!X509_gmtime_adj(X509_getm_notBefore(x.get()), 0))
        return cert_err("failed to set not_before: ");
    if (!X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 86400L))
        return cert_err("failed to set not_after: ");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    struct Ext {
        int nid;
        const char* value;
        const char* label;
    };
    for (const Ext& e :
         {Ext{NID_basic_constraints, "critical,CA:FALSE", "BasicConstraints"},
          Ext{NID_key_usage, "critical,digitalSignature,keyEncipherment", "KeyUsage"},
          Ext{NID_ext_key_usage, "emailProtection", "ExtendedKeyUsage"},
          Ext{NID_subject_key_identifier, "hash", "SubjectKeyIdentifier"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
        if (!ext) return cert_err(std::string("failed to build ") + e.label + ": ");
        int ok = X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
        if (ok != 1) return cert_err(std::string("failed to add ") + e.label + ": ");
    }
    {
        // Built as a value, not from configuration text, so no character of the address is
        // read as syntax.
        GENERAL_NAMES* names = GENERAL_NAMES_new();
        GENERAL_NAME* gen = GENERAL_NAME_new();
        ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
        bool built = names && gen && ia5 &&
                     ASN1_STRING_set(ia5, address.data(), static_cast<int>(address.size())) == 1;
        if (built) {
            GENERAL_NAME_set0_value(gen, GEN_EMAIL, ia5);
            ia5 = nullptr;
            built = sk_GENERAL_NAME_push(names, gen) > 0;
            if (built) gen = nullptr;
        }
        if (ia5) ASN1_IA5STRING_free(ia5);
        if (gen) GENERAL_NAME_free(gen);
        if (!built) {
            if (names) GENERAL_NAMES_free(names);
            return cert_err("failed to build SubjectAlternativeName: ");
        }
        int ok = X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
        if (ok != 1) return cert_err("failed to add SubjectAlternativeName: ");
    }
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0)
        return cert_err("failed to sign certificate: ");
    return std::pair<SmimeCert, SmimeKey>(SmimeCert{x509_to_der(x.get())},
                                          SmimeKey(pkey_to_pkcs8_der(key.get())));
}

}  // namespace wf::crypto
