#include "crypto/address.h"

#include <unicode/uidna.h>

#include <memory>

#include "util/text_case.h"

namespace wf::crypto {

std::optional<std::string> idna_domain_to_ascii(std::string_view domain, bool std3) {
    if (domain.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI;
    if (std3) options |= UIDNA_USE_STD3_RULES;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(options, &status), &uidna_close);
    if (U_FAILURE(status) || !idna) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status) || info.errors != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string normalize_crypto_email(std::string_view address) {
    std::string lower = to_lower_unicode(address);
    auto at = lower.rfind('@');
    if (at == std::string::npos) return lower;
    auto ascii = idna_domain_to_ascii(std::string_view(lower).substr(at + 1));
    if (!ascii) return lower;
    return lower.substr(0, at + 1) + *ascii;
}

}  // namespace wf::crypto
