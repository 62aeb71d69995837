/*
 * Tests messages against mail rules and turns the hits into a plan of changes. RuleSet prepares
 * each enabled rule once, lower-casing its texts and compiling its patterns, so that match can run
 * over many messages cheaply. match collects the actions of the rules that hold, in rule order,
 * and plan_rule_actions folds that list into final flags and at most one move. Nothing here writes
 * to a store; the plan is only returned.
 */
#include "core/triage/rule_engine.h"

#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::triage {
namespace {

constexpr std::string_view kRuleEngineTarget = "wrenfold_core::rules";

struct CompiledCondition {
    Condition condition;
    std::string lowered;             // the pattern lower-cased (Contains, StartsWith, EndsWith)
    std::optional<Pattern> pattern;  // Regex only; none when it does not compile
};

// The conditions here are the prepared form of rule.conditions, in the same order; rule itself
// supplies the name, the actions and stop_processing.
struct CompiledRule {
    Rule rule;
    std::vector<CompiledCondition> conditions;
};

// Both texts must be lower-cased already. Equals and Regex are handled by the callers. An empty
// pattern holds for every text in all three kinds.
bool lowered_test(StringMatch::Kind kind, std::string_view text, std::string_view pattern) {
    switch (kind) {
        case StringMatch::Kind::Contains:
            return text.find(pattern) != std::string_view::npos;
        case StringMatch::Kind::StartsWith:
            return text.starts_with(pattern);
        case StringMatch::Kind::EndsWith:
            return text.ends_with(pattern);
        default:
            return false;
    }
}

// The message's texts lower-cased on first use, once per evaluation of all rules.
class LoweredTexts {
  public:
    // The key is the string's address, not its content, so the message must stay in place and
    // unchanged while this object lives. The returned view is good only until the next call, which
    // may grow the vector and move the strings.
    std::string_view of(const std::string* text) {
        for (auto& [key, value] : done_)
            if (key == text) return value;
        done_.emplace_back(text, to_lower_unicode(*text));
        return done_.back().second;
    }

  private:
    std::vector<std::pair<const std::string*, std::string>> done_;
};

// One condition's text test; `rule` and `email` only name a limit hit in the log.
bool text_holds(const CompiledCondition& c, const std::string& text, LoweredTexts& lowered,
                const Rule& rule, const Email& email) {
    const StringMatch& m = c.condition.match;
    switch (m.kind) {
        case StringMatch::Kind::Equals:
            // Only ASCII letters are folded here, so "É" and "é" differ under Equals, while the
            // lower-cased kinds treat them as the same.
            return equals_ignoring_ascii_case(text, m.text);
        case StringMatch::Kind::Regex: {
            // A pattern that did not compile makes its condition false, so the rule never fires
            // instead of firing without that condition.
            if (!c.pattern) return false;
            // Searches the text as written, so case counts unless the pattern itself says (?i).
            const SearchOutcome o = c.pattern->search(text);
            if (o == SearchOutcome::LimitHit) {
                log::warn(kRuleEngineTarget,
                          fmt("Rule '{}': pattern stopped at its limit on email {}; "
                              "treated as no match",
                              rule.name, email.id.to_string()));
                return false;
            }
            return o == SearchOutcome::Match;
        }
        default:
            return lowered_test(m.kind, lowered.of(&text), c.lowered);
    }
}

bool address_holds(const CompiledCondition& c, const Address& a, LoweredTexts& lowered,
                   const Rule& rule, const Email& email) {
    if (text_holds(c, a.email, lowered, rule, email)) return true;
    // Without a display name the address is tested again, with the same result. Both arms are
    // strings inside the message, so text_holds gets a reference to the original and its address
    // works as a key in LoweredTexts.
    return text_holds(c, a.name ? *a.name : a.email, lowered, rule, email);
}

bool condition_holds(const CompiledCondition& c, LoweredTexts& lowered, const Rule& rule,
                     const Email& email) {
    switch (c.condition.kind) {
        case Condition::Kind::From:
            return address_holds(c, email.from, lowered, rule, email);
        case Condition::Kind::To:
            // One fitting recipient is enough; a message without recipients does not match.
            for (const Address& a : email.to)
                if (address_holds(c, a, lowered, rule, email)) return true;
            return false;
        case Condition::Kind::Subject:
            return text_holds(c, email.subject, lowered, rule, email);
        case Condition::Kind::Body:
            // A message without a text body fails the condition, even for an empty pattern.
            return email.body_text && text_holds(c, *email.body_text, lowered, rule, email);
        case Condition::Kind::HasAttachment:
            return shows_attachments(email);
    }
    return false;
}

}  // namespace

// Tests one text without a prepared RuleSet, lower-casing both sides on each call. Regex answers
// false here, as only RuleSet compiles and searches patterns.
bool string_matches(const StringMatch& match, std::string_view text) {
    switch (match.kind) {
        case StringMatch::Kind::Equals:
            return equals_ignoring_ascii_case(text, match.text);
        case StringMatch::Kind::Regex:
            return false;
        default:
            return lowered_test(match.kind, to_lower_unicode(text), to_lower_unicode(match.text));
    }
}

// A rule without an account applies to every account. The order of the input is kept, because
// match depends on it for stop_processing.
std::vector<Rule> rules_for_account(const std::vector<Rule>& enabled, const Uuid& account_id) {
    std::vector<Rule> out;
    for (const Rule& r : enabled)
        if (r.enabled && (!r.account_id || *r.account_id == account_id)) out.push_back(r);
    return out;
}

struct RuleSet::Impl {
    std::vector<CompiledRule> rules;
};

RuleSet::RuleSet(std::vector<Rule> rules, PatternLimits limits) : impl_(std::make_unique<Impl>()) {
    for (Rule& r : rules) {
        if (!r.enabled) continue;
        CompiledRule cr;
        for (const Condition& c : r.conditions) {
            CompiledCondition cc{c, {}, std::nullopt};
            // HasAttachment looks at no text, so it needs neither a lowered text nor a pattern.
            if (c.kind != Condition::Kind::HasAttachment) {
                if (c.match.kind == StringMatch::Kind::Regex) {
                    std::string why;
                    cc.pattern = Pattern::compile(c.match.text, &why, limits);
                    if (!cc.pattern)
                        log::debug(kRuleEngineTarget,
                                   fmt("Rule '{}': pattern does not compile: {}", r.name, why));
                } else {
                    cc.lowered = to_lower_unicode(c.match.text);
                }
            }
            cr.conditions.push_back(std::move(cc));
        }
        // Moved only now, since the loop above still reads the conditions and name of r.
        cr.rule = std::move(r);
        impl_->rules.push_back(std::move(cr));
    }
}
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;
RuleSet::~RuleSet() = default;

bool RuleSet::empty() const {
    return impl_->rules.empty();
}

// All conditions of a rule must hold, and a rule with none holds for every message.
// stop_processing counts only when its rule matched. Take A (Star), B (Delete, stop) and C
// (MoveTo): if all three fit, the answer is Star and Delete; if B does not fit, it is Star and
// MoveTo.
std::vector<RuleAction> RuleSet::match(const Email& email) const {
    std::vector<RuleAction> actions;
    LoweredTexts lowered;
    for (const CompiledRule& cr : impl_->rules) {
        bool all = true;
        for (const CompiledCondition& c : cr.conditions)
            if (!condition_holds(c, lowered, cr.rule, email)) {
                all = false;
                break;
            }
        if (!all) continue;
        actions.insert(actions.end(), cr.rule.actions.begin(), cr.rule.actions.end());
        if (cr.rule.stop_processing) break;
    }
    return actions;
}

// Starts from the message's present flags and marks a change only where a flag was off. For a
// message already read, MarkRead, Star, Star marks just the star as changed, and only once.
RulePlan plan_rule_actions(const Email& email, const std::vector<RuleAction>& actions) {
    RulePlan plan;
    plan.flags = email.flags;
    std::optional<Uuid> target;
    const std::string id = email.id.to_string();
    for (const RuleAction& a : actions) {
        if (const auto* m = std::get_if<RuleAction::MoveTo>(&a.value)) {
            // A later MoveTo replaces an earlier one, so the last rule to name a folder wins.
            target = m->folder_id;
        } else if (std::holds_alternative<RuleAction::MarkRead>(a.value)) {
            if (!plan.flags.seen) plan.flags.seen = plan.seen_changed = true;
        } else if (std::holds_alternative<RuleAction::Star>(a.value)) {
            if (!plan.flags.starred) plan.flags.starred = plan.starred_changed = true;
        } else if (std::holds_alternative<RuleAction::Delete>(a.value)) {
            if (!plan.flags.deleted) plan.flags.deleted = plan.deleted_changed = true;
        } else if (const auto* l = std::get_if<RuleAction::Label>(&a.value)) {
            log::debug(kRuleEngineTarget, "Rule action Label(" + l->label + ") on email " + id +
                                              " (not yet persisted)");
        } else if (const auto* p = std::get_if<RuleAction::SetPriority>(&a.value)) {
            log::debug(kRuleEngineTarget, "Rule action SetPriority(" +
                                              std::string(format_priority(p->priority)) +
                                              ") on email " + id + " (not yet persisted)");
        }
    }
    plan.flags_changed = plan.seen_changed || plan.starred_changed || plan.deleted_changed;
    // A move to the folder the message is already in is left out of the plan.
    if (target && *target != email.folder_id) plan.move_to = target;
    return plan;
}

}  // namespace wf::triage
