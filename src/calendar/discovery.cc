#include "calendar/discovery.h"

#include <libpsl.h>

#include <cctype>

#include "calendar/caldav_client.h"
#include "calendar/dav_http.h"
#include "calendar/dav_xml.h"
#include "util/log.h"

namespace wf::calendar {
namespace {

constexpr std::string_view kDiscoveryLog = "wrenfold_calendar::caldav";

const char kPrincipalQuery[] =
    "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:current-user-principal/>"
    "</d:prop></d:propfind>";
const char kHomeSetQuery[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
    "  <d:prop>\n"
    "    <c:calendar-home-set />\n"
    "  </d:prop>\n"
    "</d:propfind>";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string url_without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool within(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

const psl_ctx_t* suffixes() {
    static const psl_ctx_t* ctx = [] {
        const psl_ctx_t* c = psl_latest(nullptr);
        return c ? c : psl_builtin();
    }();
    return ctx;
}

// The requests of one account's discovery.
class Prober {
  public:
    Prober(std::string registrable, std::vector<std::string> users, std::string password,
           const DiscoveryOptions& o)
        : login_(std::move(users), std::move(password)), o_(o) {
        allowed_.push_back(std::move(registrable));
        policy_.max_redirects = o.max_redirects;
        policy_.only_after_challenge = true;
        policy_.may_follow = [this](const net::UrlOrigin& to) { return allowed(to); };
        policy_.may_authenticate = policy_.may_follow;
    }
    void allow_host(std::string host) { allowed_.push_back(std::move(host)); }

    bool allowed(const net::UrlOrigin& to) const {
        if (to.scheme != "https") return false;
        for (const auto& d : allowed_)
            if (within(to.host, d)) return true;
        return false;
    }

    Result<DavAnswer, net::HttpError> send(std::string method, std::string url,
                                           std::vector<std::pair<std::string, std::string>> h,
                                           std::string body) const {
        auto origin = net::url_origin(url);
        if (!origin || !allowed(*origin))
            return Err{
                net::HttpError{net::HttpError::Kind::InvalidRequest, "refused address " + url}};
        net::HttpRequest req;
        req.method = std::move(method);
        req.url = std::move(url);
        req.headers = std::move(h);
        req.body = std::move(body);
        req.total_timeout = o_.timeout;
        req.connect_timeout = o_.timeout;
        req.connect_to = o_.connect_to;
        req.max_body_bytes = 4 * 1024 * 1024;
        return dav_exchange(std::move(req), login_, policy_);
    }

    std::optional<std::string> home_set(const std::string& principal_url) const {
        log::debug(kDiscoveryLog, "looking up calendar-home-set",
                   {{"principal_url", principal_url}});
        auto r = send("PROPFIND", principal_url,
                      {{"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}},
                      kHomeSetQuery);
        if (!r) {
            log::debug(kDiscoveryLog, "calendar-home-set PROPFIND failed",
                       {{"error", r.error().message}});
            return std::nullopt;
        }
        if (!r->is_success()) {
            log::debug(kDiscoveryLog, "calendar-home-set PROPFIND returned non-success",
                       {{"status", std::to_string(r->status)}});
            return std::nullopt;
        }
        auto href = home_set_href_from_xml(r->body);
        if (!href) return std::nullopt;
        if (href->rfind("http", 0) == 0) return url_without_trailing_slashes(*href);
        auto url = net::resolve_url(r->final_url, *href);
        if (!url) return std::nullopt;
        return url_without_trailing_slashes(*url);
    }

    std::optional<std::string> well_known(const std::string& domain) const {
        const std::string url = "https://" + domain + "/.well-known/caldav";
        log::debug(kDiscoveryLog, "trying CalDAV well-known", {{"url", url}});
        auto r = send("PROPFIND", url, {{"Depth", "0"}, {"Content-Type", "application/xml"}},
                      kPrincipalQuery);
        if (!r) {
            log::debug(kDiscoveryLog, "well-known PROPFIND request failed",
                       {{"domain", domain}, {"error", r.error().message}});
            return std::nullopt;
        }
        log::debug(kDiscoveryLog, "well-known response",
                   {{"domain", domain},
                    {"status", std::to_string(r->status)},
                    {"final_url", r->final_url}});
        if (r->is_success()) {
            const std::string fallback = url_without_trailing_slashes(r->final_url);
            auto principal = principal_href_from_xml(r->body);
            if (!principal) return fallback;
            log::debug(kDiscoveryLog, "found current-user-principal",
                       {{"principal_href", *principal}});
            auto principal_url = net::resolve_url(r->final_url, *principal);
            if (!principal_url) return std::nullopt;
            if (auto home = home_set(*principal_url)) return home;
            return fallback;
        }
        auto g = send("GET", url, {}, {});
        if (!g) {
            log::debug(kDiscoveryLog, "well-known GET request failed",
                       {{"domain", domain}, {"error", g.error().message}});
            return std::nullopt;
        }
        log::debug(kDiscoveryLog, "well-known GET response",
                   {{"domain", domain}, {"status", std::to_string(g->status)}});
        if (g->status >= 200 && g->status < 400) return url_without_trailing_slashes(g->final_url);
        return std::nullopt;
    }

    // Whether the URL answers as a CalDAV server: a PROPFIND that lists calendars, or one that
    // answers a multistatus where OPTIONS names calendar-access.
    bool is_caldav(const std::string& url) const {
        auto p = send("PROPFIND", url,
                      {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                      propfind_calendars_body());
        if (!p || p->status != 207) return false;
        auto list = read_calendar_collections(p->body);
        if (!list) return false;
        if (!list->empty()) return true;
        auto o = send("OPTIONS", url, {}, {});
        if (!o || !o->is_success()) return false;
        auto dav = o->header("DAV");
        return dav && lower(*dav).find("calendar-access") != std::string::npos;
    }

  private:
    DavLogin login_;
    const DiscoveryOptions& o_;
    std::vector<std::string> allowed_;
    DavPolicy policy_;
};

}  // namespace

std::map<std::string, std::string> DiscoveryOptions::default_discovery_presets() {
    return {
        {"icloud.com", "https://caldav.icloud.com"},
        {"me.com", "https://caldav.icloud.com"},
        {"mac.com", "https://caldav.icloud.com"},
        {"fastmail.com", "https://caldav.fastmail.com/dav/calendars"},
    };
}

std::optional<std::string> registrable_domain(std::string_view host) {
    const std::string h = lower(host);
    if (h.empty()) return std::nullopt;
    const char* r = psl_registrable_domain(suffixes(), h.c_str());
    if (!r) return std::nullopt;
    return std::string(r);
}

std::optional<std::string> discover_caldav_url(std::string_view email, std::string_view password,
                                               const DiscoveryOptions& options,
                                               std::string_view mail_login) {
    const auto at = email.find('@');
    if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string domain = lower(email.substr(at + 1));
    const auto registrable = registrable_domain(domain);
    if (!registrable) return std::nullopt;
    Prober prober(*registrable, {std::string(email), std::string(mail_login)},
                  std::string(password), options);
    const std::string who(email);
    log::debug(kDiscoveryLog, "starting CalDAV auto-discovery",
               {{"email", who}, {"domain", domain}});

    std::vector<std::string> candidates = {domain};
    if (auto parent = parent_domain(domain); parent && within(*parent, *registrable))
        candidates.push_back(*parent);
    for (const auto& d : candidates) {
        auto url = prober.well_known(d);
        if (url && prober.is_caldav(*url)) {
            log::info(kDiscoveryLog, "CalDAV discovered via well-known on " + d,
                      {{"email", who}, {"url", *url}});
            return url;
        }
    }
    if (auto preset = options.presets.find(domain_without_first_label(domain));
        preset != options.presets.end()) {
        if (auto origin = net::url_origin(preset->second)) {
            prober.allow_host(origin->host);
            if (prober.is_caldav(preset->second)) {
                log::info(kDiscoveryLog, "CalDAV using known preset",
                          {{"email", who}, {"url", preset->second}});
                return preset->second;
            }
        }
    }
    log::info(kDiscoveryLog, "CalDAV discovery failed \u2014 no CalDAV endpoint found",
              {{"email", who}});
    return std::nullopt;
}

}  // namespace wf::calendar
