// Requests to outside services for pictures: http and https only, redirects followed here (at
// most 3) so every hop is checked, loopback, private, link-local and other non-public addresses
// refused unless the host is in the options' allowance (both what the name resolves to before
// the request and the address connected to), one time limit for the whole exchange and a size
// cap on the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/avatars/avatars.h"
#include "core/core_error.h"
#include "net/http_client.h"

namespace wf::core::avatars::detail {

struct FetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{3000};
    std::size_t max_bytes = 0;
    bool https_only = false;  // outside the allowance: a bearer token never goes over http
};

// The final answer (any status), or why there is none (kind Web): "bad URL", "unsupported
// scheme", "refused: …", "timed out", "too many redirects" or the request's own failure.
Result<net::HttpResponse, CoreError> fetch_public(const AvatarOptions& options,
                                                  const FetchRequest& request);

// "https://host:port/…" → host (brackets of an IPv6 literal removed), scheme lower-cased.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string rest;  // from the first "/" (or "?") after the authority, may be empty
    std::string authority;
};
std::optional<UrlParts> split_url(std::string_view url);

}  // namespace wf::core::avatars::detail
