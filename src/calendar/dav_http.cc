#include "calendar/dav_http.h"

#include "util/base64.h"

namespace wf::calendar {

std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string pair(user);
    pair += ':';
    pair += password;
    return "Basic " + base64_encode(pair);
}

Result<net::HttpResponse, net::HttpError> dav_exchange(net::HttpRequest request,
                                                       const std::string& authorization,
                                                       const DavPolicy& policy) {
    using Kind = net::HttpError::Kind;
    request.max_redirects = 0;
    for (int hop = 0;; ++hop) {
        auto origin = net::url_origin(request.url);
        if (!origin)
            return Err{net::HttpError{Kind::InvalidRequest, "invalid URL: " + request.url}};
        const bool may_auth =
            !authorization.empty() && policy.may_authenticate && policy.may_authenticate(*origin);
        bool with_auth = may_auth && !policy.only_after_challenge;
        net::HttpResponse response;
        for (int attempt = 0; attempt < 2; ++attempt) {
            net::HttpRequest r = request;
            if (with_auth) r.headers.emplace_back("Authorization", authorization);
            WF_TRY(response, net::http_request(r));
            if (response.status == 401 && may_auth && !with_auth) {
                with_auth = true;
                continue;
            }
            break;
        }
        response.final_url = request.url;
        const int s = response.status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        auto location = response.header("Location");
        if (!redirect || !location) return response;
        if (hop >= policy.max_redirects)
            return Err{net::HttpError{Kind::InvalidRequest, "too many redirects", true}};
        auto next = net::resolve_url(request.url, *location);
        auto next_origin = next ? net::url_origin(*next) : std::nullopt;
        if (!next_origin || (policy.may_follow && !policy.may_follow(*next_origin)))
            return Err{
                net::HttpError{Kind::InvalidRequest, "refused redirect to " + *location, true}};
        request.url = *next;
        if (s == 303) {
            request.method = "GET";
            request.body.clear();
        }
    }
}

}  // namespace wf::calendar
