// Owners of OpenSSL objects and the error-queue text, for this folder's .cc files.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace wf::crypto::detail {

// OpenSSL's error queue as text (emptied); "unknown error" when it holds nothing.
std::string openssl_text();

struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

BioPtr mem_bio(std::string_view bytes);  // read-only over the bytes
BioPtr out_bio();
std::string bio_bytes(BIO* bio);

X509Ptr x509_from_der(std::string_view der);
std::string x509_to_der(X509* x);
// PKCS#8 (or traditional PKCS#1) DER to a key.
PkeyPtr pkey_from_der(std::string_view der);
// Unencrypted PKCS#8 DER.
std::string pkey_to_pkcs8_der(EVP_PKEY* k);

}  // namespace wf::crypto::detail
