// One WebDAV exchange with the redirects followed here rather than in the HTTP client, so that
// every hop is checked before anything is sent to it: where it may lead and whether the account's
// credentials may go with it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The Basic credentials of one account: the user names to try, in order, with its password. Many
// servers know a user by a login that is not the e-mail address (often the mail server's), so a
// server that refuses one name with 401 is asked again with the next; the name it accepted is
// tried first from then on. Shared by the operations of one client, which may run at once.
class DavLogin {
  public:
    DavLogin() = default;  // no credentials
    // Empty and repeated names are dropped.
    DavLogin(std::vector<std::string> users, std::string password);

    bool empty() const { return users_.empty(); }
    // The user names in the order they are tried now.
    std::vector<std::string> order() const;
    std::string authorization(const std::string& user) const;
    // The server took this name: it goes first from now on.
    void accepted(const std::string& user) const;

  private:
    std::vector<std::string> users_;
    std::string password_;
    mutable std::mutex mutex_;  // guards preferred_
    mutable std::size_t preferred_ = 0;
};

// The final answer of an exchange.
struct DavAnswer : net::HttpResponse {
    // The user names the server answered 401 to on the last URL asked, in the order tried.
    std::vector<std::string> refused_users;
    // The user name of the final answer when it was not a 401; none when it went without one.
    std::optional<std::string> accepted_user;
};

// Sends `request` (its max_redirects is ignored) and returns the final answer, whose final_url
// is the last URL asked. A refused redirect or too many of them is an InvalidRequest error.
Result<DavAnswer, net::HttpError> dav_exchange(net::HttpRequest request, const DavLogin& login,
                                               const DavPolicy& policy);

}  // namespace wf::calendar
