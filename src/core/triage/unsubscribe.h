// One-click unsubscribe (RFC 8058): an HTTPS POST of "List-Unsubscribe=One-Click" to the
// address of a message's List-Unsubscribe header. Only https is used; a redirect is followed
// only to the same host over https; a host that resolves to a loopback, private, link-local or
// otherwise non-public address is refused before any request, and the address each request
// actually connects to is judged again by the same rule; only a 2xx answer is success.
// Blocking: call it from a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "model/triage_results.h"
#include "util/result.h"

namespace wf::triage {

struct ListUnsubscribeTargets {
    std::optional<std::string> http;    // the last bracketed http(s) entry, whole
    std::optional<std::string> mailto;  // the last bracketed mailto address, without its query
    friend bool operator==(const ListUnsubscribeTargets&, const ListUnsubscribeTargets&) = default;
};

// None when the header has neither.
std::optional<ListUnsubscribeTargets> parse_list_unsubscribe(std::string_view header);

struct UnsubscribeOptions {
    std::chrono::milliseconds timeout{15'000};  // each request, whole
    std::size_t max_body_bytes = 64 * 1024;
    int max_redirects = 10;
    // Non-public addresses accepted all the same, as numeric text ("127.0.0.1"): the tests'
    // local fixtures. Empty in the program.
    std::vector<std::string> allowed_addresses;
    // Connection overrides (net::HttpRequest::connect_to): tests only.
    std::vector<std::string> connect_to;
};

// Success, or the reason for the user: an address refused before any request (kind
// BadRequest: no URL, not https, a local or private host), or the request or its answer
// (kind Web).
Result<void, core::CoreError> one_click_unsubscribe(std::string_view url,
                                                    const UnsubscribeOptions& options = {});

// What unsubscribe_sender answers for a stored header (absent: no header).
UnsubscribeResult unsubscribe_with_header(const std::optional<std::string>& header,
                                          const UnsubscribeOptions& options = {});

}  // namespace wf::triage
