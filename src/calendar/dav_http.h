// One WebDAV exchange with the redirects followed here rather than in the HTTP client, so that
// every hop is checked before anything is sent to it: where it may lead and whether the account's
// credentials may go with it.
#pragma once

#include <functional>
#include <string>

#include "net/http_client.h"
#include "net/url.h"
#include "util/result.h"

namespace wf::calendar {

struct DavPolicy {
    // A redirect target we may follow at all (an unset function allows every http(s) target).
    std::function<bool(const net::UrlOrigin&)> may_follow;
    // A target that may receive the Authorization value.
    std::function<bool(const net::UrlOrigin&)> may_authenticate;
    // Send the credentials only after the server answered 401 without them.
    bool only_after_challenge = false;
    int max_redirects = 5;
};

// "Basic " + base64(user ":" password).
std::string basic_authorization(std::string_view user, std::string_view password);

// Sends `request` (its max_redirects is ignored) and returns the final answer, whose final_url
// is the last URL asked. A refused redirect or too many of them is an InvalidRequest error.
Result<net::HttpResponse, net::HttpError> dav_exchange(net::HttpRequest request,
                                                       const std::string& authorization,
                                                       const DavPolicy& policy);

}  // namespace wf::calendar
