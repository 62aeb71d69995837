// Outside input of the crypto library: key data as the key import and discovery read it, and
// an S/MIME payload as stored-message decryption reads it (payload forms, signed-data
// unwrapping, decrypted content). The first byte picks the road.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/decrypted.h"
#include "crypto/pgp.h"
#include "crypto/smime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        auto cert = wf::crypto::parse_cert(input);
        if (cert) {
            (void)wf::crypto::pgp_cert_summary(*cert);
            (void)wf::crypto::export_public_armored(*cert);
            (void)wf::crypto::pgp_cert_has_valid_address(*cert, "a@example.org");
        }
    } else {
        std::string der = wf::crypto::smime_payload_to_der(input);
        (void)wf::crypto::cms_signed_content(der);
        std::string inner = wf::crypto::unwrap_smime_signed(input);
        (void)wf::crypto::parse_decrypted_mime(inner);
    }
    return 0;
}
