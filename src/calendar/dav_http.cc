#include "calendar/dav_http.h"

#include <algorithm>
#include <optional>

#include "util/base64.h"

namespace wf::calendar {

std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string pair(user);
    pair += ':';
    pair += password;
    return "Basic " + base64_encode(pair);
}

DavLogin::DavLogin(std::vector<std::string> users, std::string password)
    : password_(std::move(password)) {
    for (auto& u : users)
        if (!u.empty() && std::find(users_.begin(), users_.end(), u) == users_.end())
            users_.push_back(std::move(u));
}

std::vector<std::string> DavLogin::order() const {
    std::size_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = preferred_;
    }
    std::vector<std::string> out;
    if (users_.empty()) return out;
    out.push_back(users_[first]);
    for (std::size_t i = 0; i < users_.size(); ++i)
        if (i != first) out.push_back(users_[i]);
    return out;
}

std::string DavLogin::authorization(const std::string& user) const {
    return basic_authorization(user, password_);
}

void DavLogin::accepted(const std::string& user) const {
    const auto at = std::find(users_.begin(), users_.end(), user);
    if (at == users_.end()) return;
    std::lock_guard lock(mutex_);
    preferred_ = static_cast<std::size_t>(at - users_.begin());
}

Result<DavAnswer, net::HttpError> dav_exchange(net::HttpRequest request, const DavLogin& login,
                                               const DavPolicy& policy) {
    using Kind = net::HttpError::Kind;
    request.max_redirects = 0;
    for (int hop = 0;; ++hop) {
        auto origin = net::url_origin(request.url);
        if (!origin)
            return Err{net::HttpError{Kind::InvalidRequest, "invalid URL: " + request.url}};
        const bool may_auth =
            !login.empty() && policy.may_authenticate && policy.may_authenticate(*origin);
        // The user name of each attempt; none: without credentials. The next attempt follows
        // only a 401.
        std::vector<std::optional<std::string>> attempts;
        if (!may_auth || policy.only_after_challenge) attempts.emplace_back();
        if (may_auth)
            for (auto& user : login.order()) attempts.emplace_back(std::move(user));
        DavAnswer answer;
        for (const auto& user : attempts) {
            net::HttpRequest r = request;
            if (user) r.headers.emplace_back("Authorization", login.authorization(*user));
            auto sent = net::http_request(r);
            if (!sent) return Err{std::move(sent).error()};
            static_cast<net::HttpResponse&>(answer) = std::move(sent).value();
            if (answer.status != 401) {
                if (user) login.accepted(*user);
                answer.accepted_user = user;
                break;
            }
            if (user) answer.refused_users.push_back(*user);
        }
        answer.final_url = request.url;
        const int s = answer.status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        auto location = answer.header("Location");
        if (!redirect || !location) return answer;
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
