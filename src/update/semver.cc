#include "update/semver.h"

#include "util/strings.h"

namespace wf::update {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<std::uint64_t, SemVerError> number(std::string_view s, std::string_view what) {
    if (!is_digits(s))
        return Err{
            SemVerError{SemVerError::Kind::BadNumber, fmt("invalid {} number `{}`", what, s)}};
    if (s.size() > 1 && s[0] == '0')
        return Err{SemVerError{SemVerError::Kind::BadNumber,
                               fmt("{} number `{}` has a leading zero", what, s)}};
    std::uint64_t n = 0;
    for (char c : s) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10)
            return Err{SemVerError{SemVerError::Kind::BadNumber,
                                   fmt("{} number `{}` is too large", what, s)}};
        n = n * 10 + d;
    }
    return n;
}

Result<std::vector<std::string>, SemVerError> identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!is_identifier(id))
            return Err{
                SemVerError{SemVerError::Kind::BadIdentifier,
                            fmt("invalid {} identifier `{}`", pre ? "pre-release" : "build", id)}};
        if (pre && is_digits(id) && id.size() > 1 && id[0] == '0')
            return Err{SemVerError{SemVerError::Kind::BadIdentifier,
                                   fmt("pre-release identifier `{}` has a leading zero", id)}};
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        // Same magnitude compares by length first (build metadata may carry leading zeros).
        std::string_view x = a, y = b;
        while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
        while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
        if (x.size() != y.size()) return x.size() <=> y.size();
        if (auto c = x.compare(y); c != 0) return c <=> 0;
        return a.size() <=> b.size();
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer, SemVerError> parse_semver(std::string_view text) {
    if (text.empty()) return Err{SemVerError{SemVerError::Kind::Empty, "empty version text"}};
    SemVer v;
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    const std::size_t d1 = core.find('.');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
        core.find('.', d2 + 1) != std::string_view::npos)
        return Err{SemVerError{SemVerError::Kind::NotThreeNumbers,
                               fmt("`{}` is not MAJOR.MINOR.PATCH", text)}};
    WF_TRY(v.major, number(core.substr(0, d1), "major"));
    WF_TRY(v.minor, number(core.substr(d1 + 1, d2 - d1 - 1), "minor"));
    WF_TRY(v.patch, number(core.substr(d2 + 1), "patch"));
    if (has_pre) {
        WF_TRY(v.pre, identifiers(pre, true));
    }
    if (has_build) {
        WF_TRY(v.build, identifiers(build, false));
    }
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    return compare_lists(a.build, b.build);
}

std::string to_string(const SemVer& v) {
    std::string s = fmt("{}.{}.{}", v.major, v.minor, v.patch);
    for (std::size_t i = 0; i < v.pre.size(); ++i) s += (i == 0 ? "-" : ".") + v.pre[i];
    for (std::size_t i = 0; i < v.build.size(); ++i) s += (i == 0 ? "+" : ".") + v.build[i];
    return s;
}

}  // namespace wf::update
