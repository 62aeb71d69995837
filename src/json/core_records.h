// The JSON forms of three records kept outside the command interface: the IMAP capabilities
// stored per account (written only), the OAuth token endpoint's answer and the avatar cache's
// metadata file (read from bytes). Texts are compact, members in the order listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode_error.h"

namespace wf {

// What a server announced in its CAPABILITY answer.
struct ImapCapabilities {
    bool idle = false;
    bool condstore = false;
    bool qresync = false;
    bool move = false;
    bool compress = false;  // COMPRESS=DEFLATE
    bool sort = false;
    bool thread = false;      // THREAD=REFERENCES or THREAD=ORDEREDSUBJECT
    bool namespace_ = false;  // key "namespace"
    bool id = false;
    bool esearch = false;
    bool literal_plus = false;  // LITERAL+
    bool sasl_ir = false;
    bool special_use = false;
    bool gmail_extensions = false;  // X-GM-EXT-1
    friend bool operator==(const ImapCapabilities&, const ImapCapabilities&) = default;
};
// {"idle":true,"condstore":false,...,"gmail_extensions":false}
std::string serialize_imap_capabilities(const ImapCapabilities& caps);

// A token endpoint's successful answer (RFC 6749 section 5.1, with OpenID Connect's id_token).
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 0;
    std::string token_type;
    std::optional<std::string> id_token;
    friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};
// The answer body as bytes: every string the record reads must be valid UTF-8 ("invalid
// unicode code point"); required are access_token, expires_in, token_type. Messages name
// "struct TokenResponse" and carry their position.
json::Decoded<TokenResponse> deserialize_token_response_json(std::string_view body);

enum class AvatarSource { Contact, GooglePeople, Gravatar, Bimi, Favicon, Generated };
std::string_view avatar_source_word(AvatarSource s);

// The metadata file of one avatar cache entry.
struct CacheMeta {
    AvatarSource source = AvatarSource::Generated;
    std::string mime_type;         // empty for a Generated entry
    std::uint64_t fetched_at = 0;  // seconds since 1970 when written
    std::uint64_t ttl_secs = 0;
    friend bool operator==(const CacheMeta&, const CacheMeta&) = default;
};
std::string serialize_cache_meta(const CacheMeta& meta);
// All four keys required; the source as its word, or {"Word": null}.
json::Decoded<CacheMeta> deserialize_cache_meta_json(std::string_view bytes);

}  // namespace wf
