// The S/MIME certificate store.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>

#include "crypto/address.h"
#include "crypto/detail/files.h"
#include "crypto/detail/openssl.h"
#include "crypto/smime.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/utf8.h"

namespace wf::crypto {
namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr std::string_view kSmimeStoreTarget = "wrenfold_crypto::smime_store";

std::string quoted_value(std::string_view v) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < v.size()) {
        std::size_t len = utf8_sequence_length(v.substr(i));
        if (len == 0) len = 1;
        std::string_view ch = v.substr(i, len);
        i += len;
        if (ch.size() == 1) {
            unsigned char c = static_cast<unsigned char>(ch[0]);
            switch (c) {
                case '"':
                    out += "\\\"";
                    continue;
                case '\\':
                    out += "\\\\";
                    continue;
                case '\t':
                    out += "\\t";
                    continue;
                case '\r':
                    out += "\\r";
                    continue;
                case '\n':
                    out += "\\n";
                    continue;
                default:
                    break;
            }
            if (c < 0x20 || c == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
                continue;
            }
        }
        out += ch;
    }
    return out + "\"";
}

std::optional<std::string> entry_utf8(X509_NAME_ENTRY* e) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    if (n < 0 || !utf8) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return s;
}

std::string name_list(const X509_NAME* name) {
    std::string out = "[";
    int n = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < n; ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        std::string key;
        int nid = OBJ_obj2nid(obj);
        if (nid != NID_undef && OBJ_nid2ln(nid)) {
            key = OBJ_nid2ln(nid);
        } else {
            char buf[128];
            OBJ_obj2txt(buf, sizeof buf, obj, 1);
            key = buf;
        }
        if (i) out += ", ";
        auto v = entry_utf8(e);
        out += key + " = " + (v ? quoted_value(*v) : "error");
    }
    return out + "]";
}

std::string time_text(const ASN1_TIME* t) {
    BioPtr b = out_bio();
    if (!t || !b || ASN1_TIME_print(b.get(), t) != 1) return "error";
    return bio_bytes(b.get());
}

std::optional<std::string> subject_email(X509* x) {
    X509_NAME* name = X509_get_subject_name(x);
    int idx = X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, -1);
    if (idx < 0) return std::nullopt;
    return entry_utf8(X509_NAME_get_entry(name, idx));
}

std::vector<std::string> san_emails(X509* x) {
    std::vector<std::string> out;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type != GEN_EMAIL) continue;
        const ASN1_IA5STRING* s = g->d.rfc822Name;
        out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
    GENERAL_NAMES_free(names);
    return out;
}

bool valid_now(X509* x) {
    return X509_cmp_current_time(X509_get0_notBefore(x)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
}

// The addresses a recipient lookup compares: the subjectAltName's first, then the subject's.
bool matches_address(X509* x, const std::string& wanted) {
    auto sans = san_emails(x);
    for (const auto& s : sans)
        if (normalize_crypto_email(s) == wanted) return true;
    if (!sans.empty()) return false;
    auto e = subject_email(x);
    return e && normalize_crypto_email(*e) == wanted;
}

std::string fingerprint_of(X509* x) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(x, EVP_sha256(), md, &n) != 1) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

CryptoResult<std::string> x509_pem(X509* x) {
    BioPtr b = out_bio();
    if (!b || PEM_write_bio_X509(b.get(), x) != 1)
        return Err{CryptoError::certificate(openssl_text())};
    return bio_bytes(b.get());
}

// Every parseable certificate file with its path, in directory order.
CryptoResult<std::vector<std::pair<fs::path, X509Ptr>>> read_certs(const SmimeStore& store,
                                                                   bool warn) {
    WF_TRY(auto files, files_with_extension(store.certs_dir, ".pem"));
    std::vector<std::pair<fs::path, X509Ptr>> out;
    for (const auto& path : files) {
        auto bytes = read_whole_file(path);
        if (!bytes) return Err{CryptoError::io(std::move(bytes).error().text)};
        BioPtr b = mem_bio(*bytes);
        X509Ptr x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
        if (!x) {
            std::string why = openssl_text();
            if (warn)
                log::warn(kSmimeStoreTarget, "Skipping corrupt cert " + path.string() + ": " + why);
            continue;
        }
        out.emplace_back(path, std::move(x));
    }
    return out;
}

CryptoResult<std::string> store_passphrase(const SmimeStore& store, bool create) {
    if (!store.passphrase.load) return Err{CryptoError::certificate("no credential store")};
    // Two first key writes at once must not each make a passphrase: the later one would leave
    // the earlier key file unreadable.
    static std::mutex creating;  // guards the look-up-then-create of the store passphrase
    std::unique_lock lock(creating, std::defer_lock);
    if (create) lock.lock();
    WF_TRY(std::optional<std::string> loaded, store.passphrase.load());
    if (loaded) return std::move(*loaded);
    if (!create) return Err{CryptoError::certificate("the store passphrase is missing")};
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return Err{CryptoError::certificate(openssl_text())};
    std::string pass = base64_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    OPENSSL_cleanse(raw, sizeof raw);
    if (!store.passphrase.save) return Err{CryptoError::certificate("no credential store")};
    WF_TRY_VOID(store.passphrase.save(pass));
    return pass;
}

}  // namespace

SmimeKey::~SmimeKey() {
    if (!der_.empty()) OPENSSL_cleanse(der_.data(), der_.size());
}

CryptoResult<SmimeStore> open_smime_store(const fs::path& base, StorePassphrase passphrase) {
    SmimeStore s{base / "smime_certs", base / "smime_keys", std::move(passphrase)};
    WF_TRY_VOID(ensure_dir(s.certs_dir));
    WF_TRY_VOID(ensure_dir(s.keys_dir));
    return s;
}

fs::path smime_cert_path(const SmimeStore& store, std::string_view fingerprint) {
    return store.certs_dir / (std::string(fingerprint) + ".pem");
}

fs::path smime_key_path(const SmimeStore& store, std::string_view fingerprint) {
    return store.keys_dir / (std::string(fingerprint) + ".pem");
}

SmimeCertDetails smime_cert_info(const SmimeCert& cert) {
    SmimeCertDetails d;
    X509Ptr x = x509_from_der(cert.der);
    if (!x) {
        openssl_text();
        d.subject = d.issuer = "[]";
        d.not_before = d.not_after = "error";
        return d;
    }
    d.subject = name_list(X509_get_subject_name(x.get()));
    d.issuer = name_list(X509_get_issuer_name(x.get()));
    d.email = subject_email(x.get());
    d.not_before = time_text(X509_get0_notBefore(x.get()));
    d.not_after = time_text(X509_get0_notAfter(x.get()));
    d.fingerprint = fingerprint_of(x.get());
    if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr)) {
        if (char* hex = BN_bn2hex(bn)) {
            d.serial_number = hex;
            OPENSSL_free(hex);
        }
        BN_free(bn);
    }
    openssl_text();
    return d;
}

CryptoResult<std::string> smime_cert_to_pem(const SmimeCert& cert) {
    X509Ptr x = x509_from_der(cert.der);
    if (!x) return Err{CryptoError::certificate(openssl_text())};
    return x509_pem(x.get());
}

CryptoResult<std::vector<std::pair<SmimeCert, bool>>> list_smime_certificates(
    const SmimeStore& store) {
    WF_TRY(auto certs, read_certs(store, true));
    std::vector<std::pair<SmimeCert, bool>> out;
    for (auto& [path, x] : certs) {
        std::string fp = fingerprint_of(x.get());
        std::error_code ec;
        bool has_key = !fp.empty() && fs::exists(smime_key_path(store, fp), ec);
        out.emplace_back(SmimeCert{x509_to_der(x.get())}, has_key);
    }
    return out;
}

CryptoResult<SmimeCert> import_smime_pem(const SmimeStore& store, std::string_view pem) {
    BioPtr b = mem_bio(pem);
    X509Ptr x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    if (!x) return Err{CryptoError::certificate("Invalid PEM certificate: " + openssl_text())};
    std::string fp = fingerprint_of(x.get());
    WF_TRY(std::string text, x509_pem(x.get()));
    WF_TRY_VOID(write_private_file(smime_cert_path(store, fp), text));
    return SmimeCert{x509_to_der(x.get())};
}

CryptoResult<std::pair<SmimeCert, SmimeKey>> import_pkcs12(const SmimeStore& store,
                                                           std::string_view der,
                                                           std::string_view password) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())), &PKCS12_free);
    if (!p12) return Err{CryptoError::certificate("failed to parse PKCS#12: " + openssl_text())};
    if (password.find('\0') != std::string_view::npos)
        return Err{CryptoError::certificate(
            "failed to decrypt PKCS#12: the password contains a NUL character")};
    std::string pass(password);
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12.get(), pass.c_str(), &pkey, &cert, &ca);
    OPENSSL_cleanse(pass.data(), pass.size());
    PkeyPtr key(pkey);
    X509Ptr x(cert);
    if (ca) sk_X509_pop_free(ca, X509_free);
    if (ok != 1)
        return Err{CryptoError::certificate("failed to decrypt PKCS#12: " + openssl_text())};
    if (!x) return Err{CryptoError::certificate("PKCS#12 contains no certificate")};
    if (!key) return Err{CryptoError::certificate("PKCS#12 contains no private key")};
    std::string fp = fingerprint_of(x.get());
    WF_TRY(std::string text, x509_pem(x.get()));
    WF_TRY_VOID(write_private_file(smime_cert_path(store, fp), text));
    SmimeKey k(pkey_to_pkcs8_der(key.get()));
    WF_TRY_VOID(write_smime_private_key(store, fp, k));
    return std::pair<SmimeCert, SmimeKey>(SmimeCert{x509_to_der(x.get())}, std::move(k));
}

CryptoResult<void> delete_smime_certificate(const SmimeStore& store, std::string_view fingerprint) {
    if (!is_hex_fingerprint(fingerprint)) return {};
    for (const fs::path& path :
         {smime_cert_path(store, fingerprint), smime_key_path(store, fingerprint)}) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        if (!fs::remove(path, ec) && ec) return Err{CryptoError::io_code(ec)};
    }
    return {};
}

CryptoResult<std::optional<SmimeCert>> find_smime_recipient_cert(const SmimeStore& store,
                                                                 std::string_view address) {
    std::string wanted = normalize_crypto_email(address);
    WF_TRY(auto certs, read_certs(store, false));
    for (auto& [path, x] : certs)
        if (valid_now(x.get()) && matches_address(x.get(), wanted))
            return std::optional<SmimeCert>(SmimeCert{x509_to_der(x.get())});
    return std::optional<SmimeCert>();
}

CryptoResult<std::optional<std::pair<SmimeCert, SmimeKey>>> find_smime_signing_identity(
    const SmimeStore& store, std::string_view address) {
    using Found = std::optional<std::pair<SmimeCert, SmimeKey>>;
    std::string wanted = normalize_crypto_email(address);
    WF_TRY(auto certs, read_certs(store, false));
    for (auto& [path, x] : certs) {
        if (!valid_now(x.get()) || !matches_address(x.get(), wanted)) continue;
        std::string fp = fingerprint_of(x.get());
        std::error_code ec;
        if (!fs::exists(smime_key_path(store, fp), ec)) continue;
        WF_TRY(SmimeKey key, read_smime_private_key(store, fp));
        return Found(
            std::pair<SmimeCert, SmimeKey>(SmimeCert{x509_to_der(x.get())}, std::move(key)));
    }
    return Found();
}

CryptoResult<void> write_smime_private_key(const SmimeStore& store, std::string_view fingerprint,
                                           const SmimeKey& key) {
    PkeyPtr k = pkey_from_der(key.der());
    if (!k) return Err{CryptoError::certificate(openssl_text())};
    WF_TRY(std::string pass, store_passphrase(store, true));
    BioPtr b = out_bio();
    int ok = PEM_write_bio_PKCS8PrivateKey(b.get(), k.get(), EVP_aes_256_cbc(), pass.data(),
                                           static_cast<int>(pass.size()), nullptr, nullptr);
    OPENSSL_cleanse(pass.data(), pass.size());
    if (ok != 1) return Err{CryptoError::certificate(openssl_text())};
    return write_private_file(smime_key_path(store, fingerprint), bio_bytes(b.get()));
}

CryptoResult<SmimeKey> read_smime_private_key(const SmimeStore& store,
                                              std::string_view fingerprint) {
    auto bytes = read_whole_file(smime_key_path(store, fingerprint));
    if (!bytes) return Err{CryptoError::io(std::move(bytes).error().text)};
    bool encrypted = bytes->find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos;
    std::string pass;
    if (encrypted) {
        WF_TRY(std::string p, store_passphrase(store, false));
        pass = std::move(p);
    }
    BioPtr b = mem_bio(*bytes);
    // Without the passphrase callback OpenSSL takes the last argument as the passphrase text.
    PkeyPtr k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr,
                                      encrypted ? pass.data() : const_cast<char*>("")));
    OPENSSL_cleanse(pass.data(), pass.size());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!k) return Err{CryptoError::certificate(openssl_text())};
    return SmimeKey(pkey_to_pkcs8_der(k.get()));
}

}  // namespace wf::crypto
