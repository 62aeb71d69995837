#include "crypto/keyserver.h"

#include <openssl/sha.h>

#include "crypto/address.h"
#include "net/http_client.h"
#include "net/public_address.h"
#include "util/text_case.h"

namespace wf::crypto {
namespace {

CryptoResult<std::optional<PgpCert>> fetch_key(const std::string& url, std::string_view email,
                                               const KeyDiscoveryOptions& options) {
    net::HttpRequest req;
    req.url = url;
    req.https_only = true;
    req.allow_peer = net::allow_public_peers(options.allowed_addresses);
    req.connect_timeout = options.timeout;
    req.total_timeout = options.timeout;
    req.max_body_bytes = options.max_body_bytes;
    auto answer = net::http_request(req);
    if (!answer) {
        const auto& e = answer.error();
        // An answer that began but could not be read whole (cut off, too large) is an error;
        // no answer at all means no key.
        if (e.response_started || e.kind == net::HttpError::Kind::BodyTooLarge)
            return Err{CryptoError::key_parse(e.message)};
        return std::optional<PgpCert>();
    }
    if (!answer->is_success()) return std::optional<PgpCert>();
    auto cert = parse_cert(answer->body);
    if (!cert) return std::optional<PgpCert>();
    // A key is only what it claims to be when it carries the asked address.
    if (!pgp_cert_has_valid_address(*cert, email)) return std::optional<PgpCert>();
    return std::optional<PgpCert>(std::move(cert).value());
}

}  // namespace

std::string wkd_hash(std::string_view local_part) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(local_part.data()), local_part.size(), md);
    static constexpr std::string_view kAlphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : md) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(acc >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
    return out;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

CryptoResult<std::optional<PgpCert>> lookup_wkd(std::string_view email,
                                                const KeyDiscoveryOptions& options) {
    auto at = email.find('@');
    if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
        return Err{CryptoError::key_parse("Invalid email: " + std::string(email))};
    std::string local = to_lower_unicode(email.substr(0, at));
    std::string domain = to_lower_unicode(email.substr(at + 1));
    auto ascii = idna_domain_to_ascii(domain, /*std3=*/true);
    if (!ascii) return Err{CryptoError::key_parse("Invalid domain: " + domain)};
    std::string hash = wkd_hash(local);
    std::string l = percent_encode(local);
    std::string advanced = options.wkd_advanced_origin ? options.wkd_advanced_origin(*ascii)
                                                       : "https://openpgpkey." + *ascii;
    std::string direct =
        options.wkd_direct_origin ? options.wkd_direct_origin(*ascii) : "https://" + *ascii;
    WF_TRY(auto found,
           fetch_key(advanced + "/.well-known/openpgpkey/" + *ascii + "/hu/" + hash + "?l=" + l,
                     email, options));
    if (found) return found;
    return fetch_key(direct + "/.well-known/openpgpkey/hu/" + hash + "?l=" + l, email, options);
}

CryptoResult<std::optional<PgpCert>> lookup_hkp(std::string_view email,
                                                const std::optional<std::string>& server,
                                                const KeyDiscoveryOptions& options) {
    std::string host = server ? *server : options.default_hkp_server;
    std::string address(email);
    if (auto at = address.find('@'); at != std::string::npos) {
        std::string domain = address.substr(at + 1);
        auto ascii = idna_domain_to_ascii(domain);
        if (!ascii) return Err{CryptoError::key_parse("Invalid domain: " + domain)};
        address = address.substr(0, at + 1) + *ascii;
    }
    return fetch_key(
        "https://" + host + "/pks/lookup?op=get&options=mr&search=" + percent_encode(address),
        email, options);
}

}  // namespace wf::crypto
