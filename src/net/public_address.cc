#include "net/public_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

namespace wf::net {
namespace {

bool public_v4(std::uint32_t a) {  // host order
    const auto in = [a](std::uint32_t net, int bits) {
        return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8) ||
             in(0xa9fe0000, 16) || in(0xac100000, 12) || in(0xc0000000, 24) || in(0xc0000200, 24) ||
             in(0xc0a80000, 16) || in(0xc6120000, 15) || in(0xc6336400, 24) || in(0xcb007100, 24) ||
             in(0xe0000000, 4) || in(0xf0000000, 4));
}

std::uint32_t embedded_v4(const unsigned char* b) {
    return (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
           (std::uint32_t(b[14]) << 8) | b[15];
}

bool public_v6(const in6_addr& a) {
    const unsigned char* b = a.s6_addr;
    static const unsigned char kZero[16] = {0};
    if (std::equal(b, b + 15, kZero) && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
    const bool mapped = std::equal(b, b + 10, kZero) && b[10] == 0xff && b[11] == 0xff;
    const bool compatible = std::equal(b, b + 12, kZero);
    if (mapped || compatible) return public_v4(embedded_v4(b));
    if ((b[0] & 0xfe) == 0xfc) return false;                  // fc00::/7 unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // fec0::/10 site-local
    if (b[0] == 0xff) return false;                           // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // docs
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b)  // NAT64 of IPv4
        return public_v4(embedded_v4(b));
    return true;
}

}  // namespace

bool is_public_address(std::string_view numeric) {
    const std::string text(numeric.substr(0, numeric.find('%')));
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return public_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return public_v6(v6);
    return false;
}

bool is_public_peer(const sockaddr* a) {
    if (!a) return false;
    if (a->sa_family == AF_INET)
        return public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
    if (a->sa_family == AF_INET6)
        return public_v6(reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

bool is_allowed_peer(const sockaddr* address, const std::vector<std::string>& also_allowed) {
    if (!also_allowed.empty()) {
        const std::string text = numeric_address(address);
        if (std::find(also_allowed.begin(), also_allowed.end(), text) != also_allowed.end())
            return true;
    }
    return is_public_peer(address);
}

std::function<bool(const sockaddr*)> allow_public_peers(std::vector<std::string> also_allowed) {
    return [allowed = std::move(also_allowed)](const sockaddr* peer) {
        return is_allowed_peer(peer, allowed);
    };
}

std::string numeric_address(const sockaddr* a) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a && a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
    else if (a && a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
    return buf;
}

}  // namespace wf::net
