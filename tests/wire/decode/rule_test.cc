// Rules with their conditions, matches, actions and priorities: the golden table.
#include "wire/decode/rule.h"

#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Decodes mail rules, and separately their conditions, actions and priorities, and compares each
// result with an exact written-back text or message. The parts have readers of their own so that
// the enum forms can be tested without wrapping each one in a full rule. A rule's reader runs the
// same kinds of values inside its conditions and actions lists, and a fault deep in a list comes
// out as the rule's own message. The table drives all four readers by name, and a last test checks
// the key matcher.
const std::map<std::string, testing::Reader>& rule_readers() {
    // StringMatch has no entry here, so its variants are reached through a condition such as
    // {"From":{"Contains":"x"}}. A new part needs an entry before rows can name it, since an
    // unlisted name stops the table at that row.
    static const std::map<std::string, testing::Reader> r = {
        {"rule", testing::value_reader<RuleForm>(deserialize_rule)},
        {"condition", testing::value_reader<ConditionForm>(deserialize_condition)},
        {"rule_action", testing::value_reader<RuleActionForm>(deserialize_rule_action)},
        {"priority", testing::value_reader<PriorityForm>(deserialize_priority)},
    };
    return r;
}

// Carries its own JSON quotes, so it can stand after "id": in an object or straight after "[" in
// the array form.
#define ID "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""
// Used both as an account_id and as a MoveTo target. The row with the short UUID spells this value
// out with its last digit dropped: the final group then has 11 digits, and groups are counted from
// zero, so the message names group 4.
#define FOLDER "\"0f8fad5b-d9cb-469f-a165-70867728950e\""

// A variant without data may be written as "Star" or {"Star":null} and is written back as the
// plain string; one with data needs a map with exactly one key, so {} and two keys fail alike.
// UUID characters are judged before length: "abc" is all hex and fails with length 3, while
// "inbox" fails on `i` at 1 although its length is wrong too. A list stops at its first bad
// element, so ["Star",7,"Bogus"] reports 7. Between keys, actions is read before stop_processing
// whatever the written order.
constexpr GoldenCase kRuleCases[] = {
    // Rule, object form.
    {"rule",
     R"({"id":)" ID
     R"(,"name":"n","conditions":[],"actions":[],"enabled":true,"stop_processing":false})",
     R"(= {"id":)" ID
     R"(,"account_id":null,"name":"n","conditions":[],"actions":[],"enabled":true,"stop_processing":false})"},
    {"rule",
     R"({"id":)" ID R"(,"account_id":)" FOLDER
     R"(,"name":"News","conditions":[{"From":{"Contains":"@news."}},"HasAttachment",{"Subject":{"Regex":"^\\[list\\]"}}],"actions":[{"MoveTo":)" FOLDER
     R"(},"MarkRead",{"Label":"lists"},{"SetPriority":{"Low":null}},{"Star":null},"Delete"],"enabled":false,"stop_processing":true})",
     R"(= {"id":)" ID R"(,"account_id":)" FOLDER
     R"(,"name":"News","conditions":[{"From":{"Contains":"@news."}},"HasAttachment",{"Subject":{"Regex":"^\\[list\\]"}}],"actions":[{"MoveTo":)" FOLDER
     R"(},"MarkRead",{"Label":"lists"},{"SetPriority":"Low"},"Star","Delete"],"enabled":false,"stop_processing":true})"},
    {"rule", R"({"name":"n","conditions":[],"actions":[],"enabled":true,"stop_processing":false})",
     "missing field `id`"},
    {"rule",
     R"({"id":)" ID R"(,"conditions":[],"actions":[],"enabled":true,"stop_processing":false})",
     "missing field `name`"},
    {"rule", R"({"id":)" ID R"(,"name":"n","actions":[],"enabled":true,"stop_processing":false})",
     "missing field `conditions`"},
    {"rule",
     R"({"id":)" ID R"(,"name":"n","conditions":[],"enabled":true,"stop_processing":false})",
     "missing field `actions`"},
    {"rule", R"({"id":)" ID R"(,"name":"n","conditions":[],"actions":[],"stop_processing":false})",
     "missing field `enabled`"},
    {"rule", R"({"id":)" ID R"(,"name":"n","conditions":[],"actions":[],"enabled":true})",
     "missing field `stop_processing`"},
    {"rule",
     R"({"id":)" ID
     R"(,"name":"n","conditions":[],"actions":[],"enabled":true,"stopProcessing":true})",
     "missing field `stop_processing`"},
    {"rule", R"({"id":null})", "invalid type: null, expected a formatted UUID string"},
    {"rule", R"({"account_id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
    {"rule", R"({"name":null})", "invalid type: null, expected a string"},
    {"rule", R"({"conditions":{}})", "invalid type: map, expected a sequence"},
    {"rule", R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
    {"rule", R"({"actions":[{"MoveTo":"abc"}]})",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
    {"rule", R"({"actions":[{"MoveTo":"inbox"}],"id":)" ID "}",
     "UUID parsing failed: invalid character: found `i` at 1"},
    {"rule", R"({"actions":["Star",7,"Bogus"]})",
     "invalid type: integer `7`, expected string or map"},
    {"rule", R"({"stop_processing":null,"actions":[{"MoveTo":"x"}]})",
     "UUID parsing failed: invalid character: found `x` at 1"},
    {"rule", R"({"name":"n","account_id":"bad id"})",
     "UUID parsing failed: invalid character: found ` ` at 4"},
    {"rule", "true", "invalid type: boolean `true`, expected struct Rule"},
    // Rule, array form.
    {"rule", "[" ID R"(,null,"n",[],[],true,false])",
     R"(= {"id":)" ID
     R"(,"account_id":null,"name":"n","conditions":[],"actions":[],"enabled":true,"stop_processing":false})"},
    {"rule", "[" ID R"(,null,"n",[],[],true])",
     "invalid length 6, expected struct Rule with 7 elements"},
    {"rule", "[" ID R"(,null,"n",[],[],true,false,1])",
     "invalid length 8, expected fewer elements in array"},

    // Condition and StringMatch.
    {"condition", R"("HasAttachment")", R"(= "HasAttachment")"},
    {"condition", R"({"HasAttachment":null})", R"(= "HasAttachment")"},
    {"condition", R"({"HasAttachment":{}})", "invalid type: map, expected unit"},
    {"condition", R"({"From":{"Contains":"x"}})", R"(= {"From":{"Contains":"x"}})"},
    {"condition", R"({"Body":{"EndsWith":""}})", R"(= {"Body":{"EndsWith":""}})"},
    {"condition", R"({"To":{"Equals":"a@b"}})", R"(= {"To":{"Equals":"a@b"}})"},
    {"condition", R"({"From":{"contains":"x"}})",
     "unknown variant `contains`, expected one of `Contains`, `Equals`, `StartsWith`, `EndsWith`, "
     "`Regex`"},
    {"condition", R"({"From":"Contains"})", "invalid type: unit variant, expected newtype variant"},
    {"condition", R"("From")", "invalid type: unit variant, expected newtype variant"},
    {"condition", R"({"From":{"Contains":5}})", "invalid type: integer `5`, expected a string"},
    {"condition", R"({"From":{"Contains":null}})", "invalid type: null, expected a string"},
    {"condition", R"({"From":null})", "invalid type: null, expected string or map"},
    {"condition", R"({"From":{"Contains":"x"},"To":{"Contains":"y"}})",
     "invalid value: map, expected map with a single key"},
    {"condition", "{}", "invalid value: map, expected map with a single key"},
    {"condition", R"({"From":{}})", "invalid value: map, expected map with a single key"},
    {"condition", R"("Cc")",
     "unknown variant `Cc`, expected one of `From`, `To`, `Subject`, `Body`, `HasAttachment`"},
    {"condition", "[]", "invalid type: sequence, expected string or map"},

    // RuleAction.
    {"rule_action", R"({"MoveTo":)" FOLDER "}", R"(= {"MoveTo":)" FOLDER "}"},
    {"rule_action", R"({"MoveTo":null})", "invalid type: null, expected a formatted UUID string"},
    {"rule_action", R"({"MoveTo":"0f8fad5b-d9cb-469f-a165-70867728950"})",
     "UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
    {"rule_action", R"("MoveTo")", "invalid type: unit variant, expected newtype variant"},
    {"rule_action", R"("Label")", "invalid type: unit variant, expected newtype variant"},
    {"rule_action", R"({"Label":5})", "invalid type: integer `5`, expected a string"},
    {"rule_action", R"({"MarkRead":true})", "invalid type: boolean `true`, expected unit"},
    {"rule_action", R"("SetPriority")", "invalid type: unit variant, expected newtype variant"},
    {"rule_action", R"({"SetPriority":null})", "invalid type: null, expected string or map"},
    {"rule_action", R"({"SetPriority":"Vip"})", R"(= {"SetPriority":"Vip"})"},
    {"rule_action", R"({"SetPriority":{"Vip":null}})", R"(= {"SetPriority":"Vip"})"},
    {"rule_action", R"({"SetPriority":"vip"})",
     "unknown variant `vip`, expected one of `Normal`, `Vip`, `Low`"},
    {"rule_action", R"("Bogus")",
     "unknown variant `Bogus`, expected one of `MoveTo`, `Label`, `MarkRead`, `Star`, `Delete`, "
     "`SetPriority`"},

    // Priority.
    {"priority", R"("Normal")", R"(= "Normal")"},
    {"priority", R"({"Low":null})", R"(= "Low")"},
    {"priority", R"({"Low":0})", "invalid type: integer `0`, expected unit"},
    {"priority", "1", "invalid type: integer `1`, expected string or map"},
};

// Messages are compared whole, including the list of expected variants, so adding, renaming or
// reordering a variant of an enum whose list is quoted above means updating those rows as well. A
// mismatch does not stop the loop; the remaining rows still run.
TEST(RuleRecords, GoldenTable) {
    testing::run_golden(rule_readers(), kRuleCases);
}

// The index follows declaration order from zero, so stop_processing, the seventh field, is 6. The
// array rows rely on the same order: six elements are one too few and eight one too many.
TEST(RuleRecords, KeyMatcher) {
    EXPECT_EQ(identify_rule_field("stop_processing"), 6u);
    // Keys match only in the spelling the rule is written back with. A camel-case key is ignored,
    // so the row that gives "stopProcessing":true still ends in a missing `stop_processing`.
    EXPECT_EQ(identify_rule_field("accountId"), std::nullopt);
}

}  // namespace
}  // namespace wf::wire
