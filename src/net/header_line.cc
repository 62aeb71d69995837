#include "net/header_line.h"

#include <limits>

#include "util/strings.h"

namespace wf::net {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

HeaderLine read_header_line(std::string_view line) {
    if (starts_with(line, "HTTP/")) return {HeaderLine::Kind::Status, {}, {}};
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    return {HeaderLine::Kind::Field, std::string(trim(line.substr(0, colon))),
            std::string(trim(line.substr(colon + 1)))};
}

std::optional<std::uint64_t> content_length_value(std::string_view value) {
    if (value.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    return n;
}

}  // namespace wf::net
