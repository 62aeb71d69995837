// Small text helpers used everywhere: "{}" formatting without a formatting library.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace wf {

namespace detail {
template <class T>
void append_one(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char>) {
        out += v;
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(v);
    } else {
        std::ostringstream s;
        s << v;
        out += s.str();
    }
}
inline void format_rest(std::string& out, std::string_view pattern) {
    out += pattern;
}
template <class A, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const A& a, const Rest&... rest) {
    auto pos = pattern.find("{}");
    if (pos == std::string_view::npos) {
        out += pattern;
        return;
    }
    out += pattern.substr(0, pos);
    append_one(out, a);
    format_rest(out, pattern.substr(pos + 2), rest...);
}
}  // namespace detail

// Replaces each "{}" in pattern, left to right, with the next argument.
template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    detail::format_rest(out, pattern, args...);
    return out;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// ASCII-only case rules, for protocol words, header names and addresses' domains: no locale,
// other bytes compare as they are.
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
inline bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           equals_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace wf
