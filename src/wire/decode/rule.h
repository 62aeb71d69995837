// Readers of a user rule (create_rule, update_rule `rule`) with its conditions, string matches
// and actions, and of `Priority` (the content of SetPriority and the priority of a contact
// change). Rule keys are snake_case; variant names are matched exactly, letter case included.
//
//     {"id":"…","name":"News","conditions":[{"From":{"Contains":"@news."}}],
//      "actions":[{"MoveTo":"…folder id…"},"MarkRead"],"enabled":true,"stop_processing":false}
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/rule.h"
#include "wire/decode/forms.h"

namespace wf::wire {

// Seven fields; account_id is optional (its array element may be null), the rest required.
json::Decoded<Rule> deserialize_rule(const json::Value& v);
json::Decoded<Rule> deserialize_rule_seq(const json::Value& array);
json::Decoded<Rule> deserialize_rule_map(const json::Value& object);
std::optional<std::size_t> identify_rule_field(std::string_view key);

json::Decoded<std::vector<Condition>> deserialize_condition_list(const json::Value& v);
json::Decoded<std::vector<Condition>> collect_condition_list(const json::Value& array);
json::Decoded<std::vector<RuleAction>> deserialize_rule_action_list(const json::Value& v);
json::Decoded<std::vector<RuleAction>> collect_rule_action_list(const json::Value& array);

// Enumerations: the value reader, the variant reader (a name and the content, null when the
// value was a bare name) and the one-key object form.
json::Decoded<Condition> deserialize_condition(const json::Value& v);
json::Decoded<Condition> read_condition_variant(std::string_view name, const json::Value* content);
json::Decoded<Condition> read_condition_map(const json::Value& object);

// The content of a From, To, Subject or Body condition (null when there was none).
json::Decoded<StringMatch> deserialize_string_match(const json::Value* content);
json::Decoded<StringMatch> read_string_match_variant(std::string_view name,
                                                     const json::Value* content);
json::Decoded<StringMatch> read_string_match_map(const json::Value& object);

json::Decoded<RuleAction> deserialize_rule_action(const json::Value& v);
json::Decoded<RuleAction> read_rule_action_variant(std::string_view name,
                                                   const json::Value* content);
json::Decoded<RuleAction> read_rule_action_map(const json::Value& object);

json::Decoded<Priority> deserialize_priority(const json::Value& v);
json::Decoded<Priority> read_priority_variant(std::string_view name, const json::Value* content);
json::Decoded<Priority> read_priority_map(const json::Value& object);

struct RuleForm {
    using type = Rule;
    static json::Decoded<Rule> from_value(const json::Value& v);
    static void write(json::Writer& w, const Rule& r);
};

}  // namespace wf::wire
