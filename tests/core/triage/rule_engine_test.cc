// Rules against messages: each text test, the conditions' fields, evaluation order and stop,
// what actions come to, and a pattern that would run away stopped at its limit while the other
// rules go on.
#include "core/triage/rule_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"

namespace wf::triage {
namespace {

using K = StringMatch::Kind;

// Checks rules at three levels: one text test through string_matches, whole rules through
// RuleSet::match, and the resulting action list through plan_rule_actions. The helpers m, rule and
// message build the small inputs, and each test changes just the fields it is about. match returns
// one flat list holding the actions of the rules that applied, in rule order, so the tests read
// its size to see which rules fired. plan_rule_actions then folds that list into flag changes and
// at most one destination folder.
StringMatch m(K k, std::string text) {
    return StringMatch{k, std::move(text)};
}

// An empty condition list makes a rule that applies to every message, which the ordering test
// uses. The account is left unset here, so a rule is global until a test gives it one.
Rule rule(std::string name, std::vector<Condition> conditions, std::vector<RuleAction> actions,
          bool stop = false) {
    Rule r;
    r.id = Uuid::random_v4();
    r.name = std::move(name);
    r.conditions = std::move(conditions);
    r.actions = std::move(actions);
    r.stop_processing = stop;
    return r;
}

// The sender has both a display name and a mixed-case address, so a From condition can be tried on
// either. There is no Cc, body or attachment until a test adds it.
Email message() {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = Uuid::random_v4();
    e.folder_id = Uuid::random_v4();
    e.from = Address{std::string("Shop News"), "News@Shop.example"};
    e.to = {Address{std::nullopt, "me@example.org"}};
    e.subject = "Your invoice for March";
    return e;
}

const RuleAction kRead{RuleAction::MarkRead{}};
const RuleAction kStar{RuleAction::Star{}};
const RuleAction kDelete{RuleAction::Delete{}};

// Contains, StartsWith and EndsWith compare lower-cased text, so "É" is found in "café".
// Lower-casing is not full folding: "STRASSE" becomes "strasse", which holds no "ß". Equals
// ignores case for ASCII letters alone and does not trim, so a trailing blank in the pattern makes
// it fail.
TEST(StringMatches, EachKindOnItsText) {
    struct Row {
        StringMatch match;
        std::string text;
        bool holds;
    } rows[] = {
        {m(K::Contains, ""), "anything", true},
        {m(K::Contains, "VOICE"), "Your invoice", true},
        {m(K::Contains, "É"), "café", true},  // full Unicode lower-casing
        {m(K::Contains, "ß"), "STRASSE", false},
        {m(K::StartsWith, "your"), "Your invoice", true},
        {m(K::StartsWith, "invoice"), "Your invoice", false},
        {m(K::EndsWith, "INVOICE"), "Your invoice", true},
        {m(K::Equals, "news@shop.example"), "News@Shop.example", true},
        {m(K::Equals, "É"), "é", false},  // ASCII letters only
        {m(K::Equals, "news@shop.example "), "news@shop.example", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(string_matches(r.match, r.text), r.holds) << r.match.text << " / " << r.text;
}

TEST(RuleSet, ConditionsLookAtTheirFields) {
    Email e = message();
    e.to = {Address{std::string("Team"), "team@example.org"}};
    // An absent body fails even Contains with an empty text, which would hold on any text that is
    // present.
    e.body_text = std::nullopt;
    struct Row {
        const char* name;
        Condition condition;
        bool holds;
    } rows[] = {
        {"From address, any ASCII case",
         {Condition::Kind::From, m(K::Equals, "news@shop.example")},
         true},
        {"From display name", {Condition::Kind::From, m(K::Equals, "shop news")}, true},
        {"To display name", {Condition::Kind::To, m(K::Contains, "tea")}, true},
        {"To never sees Cc", {Condition::Kind::To, m(K::Contains, "boss@")}, false},
        {"Subject regex is case-sensitive",
         {Condition::Kind::Subject, m(K::Regex, "^your")},
         false},
        {"Subject regex with (?i)", {Condition::Kind::Subject, m(K::Regex, "(?i)^your")}, true},
        {"Regex \\d is Unicode", {Condition::Kind::Subject, m(K::Regex, "\\d")}, false},
        {"Body without a fetched body", {Condition::Kind::Body, m(K::Contains, "")}, false},
        {"no attachment", Condition::has_attachment(), false},
        {"pattern that does not compile", {Condition::Kind::Subject, m(K::Regex, "([a-")}, false},
    };
    // Without this Cc the row "To never sees Cc" would pass for lack of any boss@ address in the
    // message.
    e.cc = {Address{std::nullopt, "boss@example.org"}};
    for (const Row& r : rows) {
        // The rule carries one action, so a list size of 1 or 0 says whether its condition held. A
        // pattern that does not compile gives 0 and leaves the set usable.
        const RuleSet set({rule("r", {r.condition}, {kRead})});
        EXPECT_EQ(set.match(e).size(), r.holds ? 1u : 0u) << r.name;
    }
}

TEST(RuleSet, AttachmentsListedOrAnnouncedByTheHeaderCount) {
    const RuleSet set({rule("r", {Condition::has_attachment()}, {kRead})});
    Email listed = message();
    listed.attachments = {Attachment{"q3.pdf", "application/pdf", 9, std::nullopt}};
    Email announced = message();  // stored from its header block, body not fetched yet
    // The marker stands in for the attachment list, which stays empty here, so the condition must
    // accept either source.
    announced.bodystructure = std::string(kAnnouncedAttachments);
    EXPECT_EQ(set.match(listed).size(), 1u);
    EXPECT_EQ(set.match(announced).size(), 1u);
    EXPECT_EQ(set.match(message()).size(), 0u);
}

TEST(RuleSet, RulesRunInOrderUntilOneStops) {
    // It comes first, has no conditions and asks to stop, so if it were run it would add a Delete
    // and end the pass before the other rules.
    Rule disabled = rule("0 disabled", {}, {kDelete}, true);
    disabled.enabled = false;
    const Uuid a = Uuid::random_v4(), b = Uuid::random_v4();
    const RuleSet set({disabled, rule("1 to A", {}, {RuleAction{RuleAction::MoveTo{a}}}),
                       rule("2 to B", {{Condition::Kind::Subject, m(K::Contains, "invoice")}},
                            {RuleAction{RuleAction::MoveTo{b}}, kRead}, true),
                       rule("3 never", {}, {kStar})});
    const Email e = message();
    const auto actions = set.match(e);
    // One action comes from rule 1 and two from rule 2; rule 3 would have made it four.
    ASSERT_EQ(actions.size(), 3u);
    const RulePlan plan = plan_rule_actions(e, actions);
    EXPECT_EQ(plan.move_to, b);  // the last MoveTo wins
    EXPECT_TRUE(plan.flags.seen && plan.seen_changed);
    EXPECT_FALSE(plan.flags.starred);  // rule 3 came after the stop
}

TEST(RulePlan, FlagsAlreadySetAndOwnFolderChangeNothing) {
    Email e = message();
    e.flags.seen = true;
    // The message is already read and already in the target folder, so both requests come to
    // nothing. The label and the priority count neither as a flag change nor as a move.
    const RulePlan plan = plan_rule_actions(
        e, {kRead, RuleAction{RuleAction::MoveTo{e.folder_id}}, RuleAction{RuleAction::Label{"x"}},
            RuleAction{RuleAction::SetPriority{Priority::Vip}}});
    EXPECT_FALSE(plan.flags_changed);
    EXPECT_FALSE(plan.move_to);
}

TEST(RuleSet, ARunawayPatternStopsAtItsLimitAndTheOtherRulesGoOn) {
    testing::LogCapture logs;
    Email e = message();
    // The final "!" keeps the run of letters from ever reaching the end anchor, so a backtracking
    // matcher tries a huge number of ways to split the run between the two nested repeats.
    e.subject = std::string(50'000, 'a') + "!";
    const RuleSet set(
        {rule("Runaway", {{Condition::Kind::Subject, m(K::Regex, "(a+)+$")}}, {kDelete}),
         rule("Next", {{Condition::Kind::Subject, m(K::EndsWith, "!")}}, {kStar})},
        PatternLimits{100'000, 1'000});
    const auto start = std::chrono::steady_clock::now();
    const auto actions = set.match(e);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A pattern cut off at its limit counts as not matching. That matters because its rule
    // deletes: the Delete must not appear, while the next rule still adds its Star.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RuleAction::Star>(actions[0].value));
    EXPECT_EQ(logs.count("Rule 'Runaway': pattern stopped at its limit"), 1u) << logs.text();
}

TEST(RuleSet, OnlyTheAccountsOwnAndGlobalRulesApply) {
    const Uuid mine = Uuid::random_v4();
    Rule global = rule("g", {}, {kRead});
    Rule own = rule("o", {}, {kRead});
    own.account_id = mine;
    Rule other = rule("x", {}, {kRead});
    other.account_id = Uuid::random_v4();
    // The rule without an account and the one for this account are kept in their given order,
    // which decides the outcome when later actions override earlier ones.
    const auto kept = rules_for_account({global, own, other}, mine);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "g");
    EXPECT_EQ(kept[1].name, "o");
}

}  // namespace
}  // namespace wf::triage
