/*
 * Makes the one-time secrets of a sign-in: random bytes become base64url text, and the challenge
 * is derived from the verifier's text. The verifier and the state come from separate random draws,
 * so neither reveals the other.
 */
#include "oauth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <vector>

namespace wf::oauth {
namespace {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // A failing system random source leaves no safe way on: stop rather than sign in with a
    // guessable verifier.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        std::abort();
    return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    // Four characters for each started group of three, plus the NUL that EVP_EncodeBlock appends.
    // For 32 bytes that is 4 * 11 + 1 = 45; the returned n is 44, and dropping one "=" leaves 43.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Hashes the verifier's characters as sent, not the random bytes behind them, because the server
// repeats the hash on the text it receives.
std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkceParams generate_pkce() {
    PkceParams p;
    p.verifier = base64url_encode(random_bytes(32));
    p.challenge = s256_challenge(p.verifier);
    p.state = base64url_encode(random_bytes(16));
    return p;
}

}  // namespace wf::oauth
