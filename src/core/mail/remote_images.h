// Remote images of HTML mail: downloaded once, kept in the data directory's image_cache (one
// file per URL holding its data URI) and answered as a data URI ever after.
//
// Only what is plainly an image from the public network is fetched and cached: http and https
// only (redirects too), never an address on this machine, the local network or link-local
// ranges (checked on every address the client connects to, after name resolution, so a name
// that resolves inward or a redirect inward is refused as well), a 2xx answer whose
// Content-Type is image/*, at most `max_bytes`, within the time limits. Failures are never
// cached. Blocking; call it from a task.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "model/command_results.h"
#include "util/result.h"

namespace wf::core::mail {

struct RemoteImageOptions {
    std::filesystem::path cache_dir;  // the data directory's image_cache
    std::size_t max_bytes = 10 * 1024 * 1024;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::chrono::milliseconds stall_timeout{10'000};
    int max_redirects = 5;
    // Addresses exempt from the network check, as numeric text ("127.0.0.1"): the tests' local
    // fixtures. Empty in the program.
    std::vector<std::string> allowed_addresses;
};

// SipHash-1-3 with zero keys over the URL's bytes and one 0xFF byte, as 16 lower-case hex digits.
std::string hash_image_url(std::string_view url);

// The image as a data URI. Errors (kind Web): "fetch failed: ..." (the request, its status, its
// type), "read body failed: ..." (the body, its size cap).
Result<RemoteImage, CoreError> fetch_remote_image(const RemoteImageOptions& options,
                                                  const std::string& url);

}  // namespace wf::core::mail
