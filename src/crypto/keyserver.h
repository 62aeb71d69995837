// Key discovery: a correspondent's public key by Web Key Directory (advanced, then direct
// method) or from an HKP key server, over https only, each request bounded in time and size.
// Blocking; call from a worker thread. A found key is only returned, never stored.
//
// The host comes from an address in mail (or a server the user typed), so, as every fetch mail
// drives, a request never reaches this computer or the local network: each address the client
// connects to (after name resolution, and on every redirect) must be public, or the request
// fails before anything is sent, which counts as no answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.h"
#include "crypto/pgp.h"

namespace wf::crypto {

struct KeyDiscoveryOptions {
    // "https://host[:port]" of a domain's advanced and direct WKD methods; by default
    // "https://openpgpkey.<domain>" and "https://<domain>". Tests point them at a fixture.
    std::function<std::string(std::string_view ascii_domain)> wkd_advanced_origin;
    std::function<std::string(std::string_view ascii_domain)> wkd_direct_origin;
    // The HKP server when the caller names none.
    std::string default_hkp_server = "keys.openpgp.org";
    std::chrono::milliseconds timeout{10'000};
    std::size_t max_body_bytes = 4 * 1024 * 1024;
    // Addresses exempt from the public-address rule, as numeric text ("127.0.0.1"): the tests'
    // local fixtures. Empty in the program.
    std::vector<std::string> allowed_addresses;
};

// z-base-32 of the SHA-1 of the (already lower-cased) local part: 32 characters.
std::string wkd_hash(std::string_view local_part);

// A key, none (no answer, a status outside 2xx, not exactly one certificate, or a key without
// the asked address in a valid user id), or an error (a malformed address, a body that could
// not be read or was larger than the cap), whose text is "failed to parse key: ...".
CryptoResult<std::optional<PgpCert>> lookup_wkd(std::string_view email,
                                                const KeyDiscoveryOptions& options = {});
CryptoResult<std::optional<PgpCert>> lookup_hkp(std::string_view email,
                                                const std::optional<std::string>& server,
                                                const KeyDiscoveryOptions& options = {});

// The URLs the lookups ask, exposed for their tests. The `l` parameter and the HKP search are
// percent-encoded.
std::string percent_encode(std::string_view text);

}  // namespace wf::crypto
