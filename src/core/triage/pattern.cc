/*
 * Wraps PCRE2 for yes/no searches under limits fixed at compile time. compile builds the code and
 * a match context that carries the limits, and tries to add JIT code; search takes the JIT or the
 * interpreter accordingly and maps the return code to one of three outcomes.
 */
#include "core/triage/pattern.h"

// Must stand before the include: it makes the plain pcre2_ names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

namespace wf::triage {

struct Pattern::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool jit = false;
    ~Impl() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

// The move members and destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from Pattern holds a null impl_ and must not be searched.
Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::optional<Pattern> Pattern::compile(std::string_view text, std::string* error,
                                        PatternLimits limits) {
    int code_error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code_error,
                                     &offset, nullptr);
    if (!code) {
        if (error) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(code_error, buffer, sizeof buffer);
            *error = reinterpret_cast<const char*>(buffer);
            *error += " at offset " + std::to_string(offset);
        }
        return std::nullopt;
    }
    auto impl = std::make_unique<Impl>();
    impl->code = code;
    impl->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(impl->context, limits.match_limit);
    pcre2_set_depth_limit(impl->context, limits.depth_limit);
    // JIT honours the match limit too; without it the interpreter runs under both limits.
    impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Pattern(std::move(impl));
}

SearchOutcome Pattern::search(std::string_view subject) const {
    // One vector pair is all a yes/no search needs; each search has its own scratch area.
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    // Failed allocation shares the LimitHit outcome, which the callers here treat as no match.
    if (!data) return SearchOutcome::LimitHit;
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = impl_->jit
                       ? pcre2_jit_match(impl_->code, s, subject.size(), 0, 0, data, impl_->context)
                       : pcre2_match(impl_->code, s, subject.size(), 0, 0, data, impl_->context);
    pcre2_match_data_free(data);
    // Zero is a match too: PCRE2 returns it when the vector is too small for all groups. With one
    // pair, a hit on a pattern whose capture group took part gives 0.
    if (rc >= 0) return SearchOutcome::Match;
    if (rc == PCRE2_ERROR_NOMATCH) return SearchOutcome::NoMatch;
    return SearchOutcome::LimitHit;  // match, depth or heap limit, JIT stack
}

}  // namespace wf::triage
