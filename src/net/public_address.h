// Whether an address is on the public internet, for every fetch whose address comes from mail
// or from an outside service (remote images, avatars, unsubscribe links): such a fetch must not
// reach this computer or the local network.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace wf::net {

// Not loopback, unspecified, private (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7),
// link-local (169.254/16, fe80::/10), site-local, multicast, broadcast, documentation,
// benchmarking or reserved; an IPv4 address mapped, embedded or NAT64-translated into IPv6 is
// judged as IPv4. Numeric text (an IPv6 zone suffix "%eth0" is ignored); anything else is not
// public.
bool is_public_address(std::string_view numeric);

// The same for a resolved peer (IPv4 or IPv6; other families are not public).
bool is_public_peer(const sockaddr* address);

// Whether such a fetch may connect to this peer: a public address, or one listed in
// `also_allowed` as numeric text (the tests' local fixtures; empty in the program).
bool is_allowed_peer(const sockaddr* address, const std::vector<std::string>& also_allowed);

// That rule as the HttpRequest::allow_peer check, so that the address actually connected to (on
// every redirect too) is judged, and not only what the name resolved to before the request: a
// name may resolve to another address the second time it is asked.
std::function<bool(const sockaddr*)> allow_public_peers(std::vector<std::string> also_allowed = {});

// The numeric text of a peer ("192.0.2.1", "2001:db8::1"); empty for other families.
std::string numeric_address(const sockaddr* address);

}  // namespace wf::net
