/*
 * Moves certificates, keys and byte strings between std::string and OpenSSL. Conversions that fail
 * give a null owner or an empty string, and openssl_text then drains the calling thread's error
 * queue for the reason.
 */
#include "crypto/detail/openssl.h"

#include <openssl/err.h>

namespace wf::crypto::detail {

std::string openssl_text() {
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? "unknown error" : out;
}

BioPtr mem_bio(std::string_view bytes) {
    // The BIO reads straight from the caller's memory, so bytes must outlive it.
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

BioPtr out_bio() {
    return BioPtr(BIO_new(BIO_s_mem()));
}

std::string bio_bytes(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n <= 0 || !data) return {};
    // data points into the BIO's own buffer, hence the copy.
    return std::string(data, static_cast<std::size_t>(n));
}

X509Ptr x509_from_der(std::string_view der) {
    // d2i moves the pointer it is given past what it parsed, so it gets a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    return X509Ptr(x);
}

std::string x509_to_der(X509* x) {
    unsigned char* buf = nullptr;
    // With buf null, OpenSSL allocates the output, and it has to be freed here.
    int n = i2d_X509(x, &buf);
    if (n <= 0 || !buf) return {};
    std::string out(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    OPENSSL_free(buf);
    return out;
}

PkeyPtr pkey_from_der(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

std::string pkey_to_pkcs8_der(EVP_PKEY* k) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
    if (!p8) return {};
    unsigned char* buf = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (n <= 0 || !buf) return {};
    std::string out(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    // The buffer holds the private key unencrypted, so it is wiped as it is freed.
    OPENSSL_clear_free(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace wf::crypto::detail
