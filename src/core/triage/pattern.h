// A regular expression compiled once with Unicode semantics (UTF, UCP: \b, \d, \s and
// case-insensitive matching follow Unicode) and searched under a match and a depth limit, so
// a hostile pattern cannot hang its caller. Safe to search from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wf::triage {

struct PatternLimits {
    std::uint32_t match_limit = 1'000'000;  // backtracking steps of one search
    std::uint32_t depth_limit = 10'000;     // nested backtracking frames (interpreter only)
};

enum class SearchOutcome { Match, NoMatch, LimitHit };

class Pattern {
  public:
    // None with the compiler's message in `error` when the text does not compile.
    static std::optional<Pattern> compile(std::string_view text, std::string* error = nullptr,
                                          PatternLimits limits = {});
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

    // Unanchored search; invalid UTF-8 in the subject never matches across its bad bytes.
    SearchOutcome search(std::string_view subject) const;

  private:
    struct Impl;
    explicit Pattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace wf::triage
