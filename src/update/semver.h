// Semantic versions (semver.org 2.0.0): strict parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace wf::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // build metadata identifiers
};

// Why a text is no semantic version; `text` for people ("`1.2` is not MAJOR.MINOR.PATCH").
struct SemVerError {
    enum class Kind {
        Empty,
        NotThreeNumbers,  // not MAJOR.MINOR.PATCH
        BadNumber,        // not digits, a leading zero, or too large
        BadIdentifier,    // a pre-release or build identifier outside [0-9A-Za-z-]
    };
    Kind kind = Kind::NotThreeNumbers;
    std::string text;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD], numbers without leading zeros, identifiers of
// [0-9A-Za-z-], numeric pre-release identifiers without leading zeros. No "v" prefix, no spaces.
Result<SemVer, SemVerError> parse_semver(std::string_view text);

// Precedence: the three numbers, then the pre-release (a version without one ranks above the
// same version with one; identifiers compared numerically when both are numbers, else as
// ASCII text, numbers below text, a longer list above its prefix), then, as a last tie-break,
// the build metadata compared the same way.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& v);

}  // namespace wf::update
