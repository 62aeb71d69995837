// PKCE (RFC 7636, S256) and the OAuth state of one sign-in, and the base64url text they use.
#pragma once

#include <string>
#include <string_view>

namespace wf::oauth {

// Lives only as long as one sign-in; never stored or logged.
struct PkceParams {
    std::string verifier;   // 43 characters: base64url of 32 random bytes
    std::string challenge;  // 43 characters: base64url of SHA-256(verifier)
    std::string state;      // 22 characters: base64url of 16 random bytes
};

// From the operating system's secure random source.
PkceParams generate_pkce();

// RFC 4648 section 5 without padding.
std::string base64url_encode(std::string_view bytes);
std::string s256_challenge(std::string_view verifier);

}  // namespace wf::oauth
