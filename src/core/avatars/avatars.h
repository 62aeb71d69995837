// The faces beside senders. resolve_sender_avatar answers, for one address, the picture of the
// first source that has one, in a fixed order: the memory cache, the disk cache, the contact's
// own picture address, Google People, Gravatar, BIMI, the favicon of the sender's domain; and
// otherwise Generated (the front end draws initials on a colour). It never fails outward: a
// failing cache or source passes the turn to the next.
//
// Every outside request goes through fetch_public (fetch.h): http and https only, a time
// limit, a size cap, images only, and no loopback or private address unless the options allow
// the host (tests). All functions block; call them from worker threads. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/credentials.h"
#include "model/account.h"
#include "model/command_results.h"
#include "model/contact_args.h"
#include "util/result.h"

namespace wf::core::avatars {

struct AvatarOptions {
    // The services' base URLs (scheme and host, no trailing slash).
    std::string gravatar_base = "https://www.gravatar.com";
    std::string favicon_base = "https://www.google.com";
    std::string people_base = "https://people.googleapis.com";
    // Hosts (as written in URLs) allowed to be loopback or private addresses, and to be asked
    // for People pages over plain http: test fixtures only; empty in the program.
    std::vector<std::string> allowed_private_hosts;
    // Connection overrides (net::HttpRequest::connect_to): tests only; empty in the program.
    std::vector<std::string> connect_to;
    // DNS servers for the BIMI lookup as "host:port,…"; empty: the system's resolver settings.
    std::string dns_servers;
    std::string user_agent = "Wrenfold/0.1";
    std::size_t max_image_bytes = 2 * 1024 * 1024;
    std::size_t max_logo_bytes = 512 * 1024;
    std::size_t max_people_page_bytes = 8 * 1024 * 1024;
    // The memory cache's bounds: entries and the bytes of their pictures.
    std::size_t memory_entries = 512;
    std::size_t memory_bytes = 32 * 1024 * 1024;
    std::chrono::milliseconds picture_timeout{3000};
    std::chrono::milliseconds people_page_timeout{10000};
    std::chrono::milliseconds dns_timeout{5000};
    // Whole Unix seconds; the system clock when empty.
    std::function<std::int64_t()> now;
    // The access token of a Google account; core::get_valid_access_token when empty.
    std::function<Result<std::string, CredentialError>(const Account&)> access_token;
};

class AvatarState;

// The shared state of every resolution: caches, switches (all on until settings apply), the
// Google People photo map and the limit of 8 batch resolutions at a time. The cache directory
// "avatar_cache" under the data directory is created (a failure leaves the disk cache unused).
std::shared_ptr<AvatarState> create_avatar_state(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& db_path,
                                                 AvatarOptions options = {});

// Replaces the three source switches; resolutions that read them afterwards follow them.
void apply_avatar_settings(AvatarState& state, bool gravatar, bool bimi, bool favicon);

// The normalised address (trimmed, lower-cased by Unicode rules) and its avatar. The display
// name never changes the answer.
AvatarResult resolve_sender_avatar(AvatarState& state, std::string_view email,
                                   std::optional<std::string_view> display_name = std::nullopt);

// One answer per sender in the order given; at most 8 resolutions of all batches run at once.
std::vector<AvatarResult> resolve_avatars_batch(const std::shared_ptr<AvatarState>& state,
                                                const std::vector<SenderInfo>& senders);

// Deletes every file of the cache directory, empties the memory cache and forgets the Google
// People photos, so the next resolution of any address asks its sources again.
void clear_avatar_cache_dir(AvatarState& state);

// The generated avatar: a colour of the 15-colour palette by a hash of the text as given, and
// the upper-cased first letters of the name's first two words (of the address without a name).
std::string avatar_color_for(std::string_view text);
std::string compute_initials(const std::optional<std::string>& name, std::string_view email);

// The web sources' pure parts.
// base + "/avatar/" + MD5 of the trimmed lower-cased address + "?s=40&d=404".
std::string gravatar_url(std::string_view base, std::string_view email);
// The registrable domain by the Public Suffix List (mail.example.co.uk → example.co.uk); the
// domain unchanged when it is itself a public suffix or has no registrable part.
std::string base_domain(std::string_view domain);
// The https logo URL of a "v=BIMI1" record's "l=" tag; none otherwise.
std::optional<std::string> parse_bimi_record(std::string_view txt);
// The SVG reduced to an allowlist of drawing elements and attributes (no scripts, event
// attributes, foreign objects, external references or style sheets); none when the text is not
// well-formed XML with an <svg> root.
std::optional<std::string> sanitize_svg(std::string_view svg);

// The disk cache: "<md5 of address>.json" metadata and the picture "<key>.<ext>".
std::string avatar_cache_key(std::string_view email);
std::optional<AvatarResult> read_avatar_cache(const std::filesystem::path& dir,
                                              std::string_view email, std::int64_t now);
void write_avatar_cache(const std::filesystem::path& dir, std::string_view email,
                        const AvatarResult& result, std::uint64_t ttl_secs, std::int64_t now);

inline constexpr std::uint64_t kPictureTtlSecs = 604800;   // seven days
inline constexpr std::uint64_t kGeneratedTtlSecs = 86400;  // one day
inline constexpr std::size_t kBatchLimit = 8;

}  // namespace wf::core::avatars
