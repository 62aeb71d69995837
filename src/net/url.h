// URL parsing for clients that follow references a server gives them (hrefs, redirects).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf::net {

// The reference resolved against an absolute base URL (RFC 3986), in its normalised text form;
// none when the base is no absolute URL or the result is invalid.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Scheme (lower case), host (lower case) and port (the scheme's default when not written).
struct UrlOrigin {
    std::string scheme;
    std::string host;
    int port = 0;
    friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};
// None for a text that is no absolute http or https URL.
std::optional<UrlOrigin> url_origin(std::string_view url);

// Whether a URL's host names this computer: "localhost", or a loopback address (127.0.0.0/8,
// ::1, bracketed or not).
bool is_loopback_host(std::string_view host);

// Why a credential (a password, a token, an API key) may not be sent to this URL: it is no
// http(s) URL, or it is plain http to another host than this computer (a loopback address or
// "localhost", where nothing crosses a network). None when it may. Every client that sends one
// to a configurable address asks this first: an address given through the environment or a
// setting must not carry the credential off the computer in the clear.
std::optional<std::string> refuse_credential_url(std::string_view url);

}  // namespace wf::net
