// User rules evaluated against stored messages. A RuleSet is compiled once from the rules in
// their evaluation order (sort order, then name): Regex conditions become patterns once per set,
// not once per test, searched under match and depth limits; a search stopped by its limit logs
// a warning and counts as no match, so a user's pattern never hangs a sync. A pattern that does
// not compile holds for no text. Evaluation reads only the message; carrying the actions out is
// the caller's (the engine queues the server's side).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/triage/pattern.h"
#include "model/email.h"
#include "model/rule.h"
#include "util/uuid.h"

namespace wf::triage {

// The test of one text, for every kind but Regex (which needs a compiled pattern; false here).
bool string_matches(const StringMatch& match, std::string_view text);

// The rules that apply to an account's mail: its own and the global ones, enabled, order kept.
std::vector<Rule> rules_for_account(const std::vector<Rule>& enabled, const Uuid& account_id);

class RuleSet {
  public:
    explicit RuleSet(std::vector<Rule> rules, PatternLimits limits = {});
    RuleSet(RuleSet&&) noexcept;
    RuleSet& operator=(RuleSet&&) noexcept;
    ~RuleSet();

    bool empty() const;
    // The actions of every matching rule in rule order, up to and including the first matching
    // rule that stops processing. Disabled rules are skipped.
    std::vector<RuleAction> match(const Email& email) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a message's actions come to, starting from its stored flags: the flags afterwards (seen,
// starred, deleted set by MarkRead, Star, Delete), whether they changed, and the folder of the
// last MoveTo when it is not the message's own. Label and SetPriority change nothing (a debug
// line each).
struct RulePlan {
    EmailFlags flags;
    bool flags_changed = false;
    bool seen_changed = false;
    bool starred_changed = false;
    bool deleted_changed = false;
    std::optional<Uuid> move_to;
};
RulePlan plan_rule_actions(const Email& email, const std::vector<RuleAction>& actions);

}  // namespace wf::triage
