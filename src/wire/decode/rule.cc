#include "wire/decode/rule.h"

#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::Value;

constexpr std::string_view kConditionNames[] = {"From", "To", "Subject", "Body", "HasAttachment"};
constexpr std::string_view kStringMatchNames[] = {"Contains", "Equals", "StartsWith", "EndsWith",
                                                  "Regex"};
constexpr std::string_view kRuleActionNames[] = {"MoveTo", "Label",  "MarkRead",
                                                 "Star",   "Delete", "SetPriority"};
constexpr std::string_view kPriorityNames[] = {"Normal", "Vip", "Low"};

using Conditions = json::ListCodec<ConditionForm>;
using Actions = json::ListCodec<RuleActionForm>;

constexpr json::Field<Rule> kRuleFields[] = {
    json::required<&Rule::id>("id"),
    json::optional_field<&Rule::account_id>("account_id"),
    json::required<&Rule::name>("name"),
    json::required<&Rule::conditions, Conditions>("conditions"),
    json::required<&Rule::actions, Actions>("actions"),
    json::required<&Rule::enabled>("enabled"),
    json::required<&Rule::stop_processing>("stop_processing"),
};
constexpr json::RecordSpec<Rule> kRuleSpec{"struct Rule", kRuleFields};

}  // namespace

// ---- Rule ----

Decoded<Rule> deserialize_rule(const Value& v) {
    return json::read_record(v, kRuleSpec);
}
Decoded<Rule> deserialize_rule_seq(const Value& array) {
    return json::read_record_seq(array, kRuleSpec);
}
Decoded<Rule> deserialize_rule_map(const Value& object) {
    return json::read_record_map(object, kRuleSpec);
}
std::optional<std::size_t> identify_rule_field(std::string_view key) {
    return json::identify_field(kRuleSpec, key);
}

Decoded<std::vector<Condition>> deserialize_condition_list(const Value& v) {
    return Conditions::from_value(v);
}
Decoded<std::vector<Condition>> collect_condition_list(const Value& array) {
    return Conditions::from_value(array);
}
Decoded<std::vector<RuleAction>> deserialize_rule_action_list(const Value& v) {
    return Actions::from_value(v);
}
Decoded<std::vector<RuleAction>> collect_rule_action_list(const Value& array) {
    return Actions::from_value(array);
}

// ---- Condition and StringMatch ----

Decoded<Condition> read_condition_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kConditionNames));
    const auto kind = static_cast<Condition::Kind>(index);
    if (kind == Condition::Kind::HasAttachment) {
        WF_TRY_VOID(json::unit_content(content));
        return Condition::has_attachment();
    }
    WF_TRY(StringMatch match, deserialize_string_match(content));
    return Condition{kind, std::move(match)};
}
Decoded<Condition> read_condition_map(const Value& object) {
    return detail::read_one_key_object(object, read_condition_variant);
}
Decoded<Condition> deserialize_condition(const Value& v) {
    return detail::read_enum_value(v, read_condition_variant);
}

Decoded<StringMatch> read_string_match_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kStringMatchNames));
    WF_TRY(const Value* text, json::newtype_content(content));
    WF_TRY(std::string s, json::read_string(*text));
    return StringMatch{static_cast<StringMatch::Kind>(index), std::move(s)};
}
Decoded<StringMatch> read_string_match_map(const Value& object) {
    return detail::read_one_key_object(object, read_string_match_variant);
}
Decoded<StringMatch> deserialize_string_match(const Value* content) {
    WF_TRY(const Value* v, json::newtype_content(content));
    return detail::read_enum_value(*v, read_string_match_variant);
}

// ---- RuleAction ----

Decoded<RuleAction> read_rule_action_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kRuleActionNames));
    switch (index) {
        case 0: {
            WF_TRY(const Value* c, json::newtype_content(content));
            WF_TRY(Uuid folder, json::read_uuid(*c));
            return RuleAction{RuleAction::MoveTo{folder}};
        }
        case 1: {
            WF_TRY(const Value* c, json::newtype_content(content));
            WF_TRY(std::string label, json::read_string(*c));
            return RuleAction{RuleAction::Label{std::move(label)}};
        }
        case 2:
            WF_TRY_VOID(json::unit_content(content));
            return RuleAction{RuleAction::MarkRead{}};
        case 3:
            WF_TRY_VOID(json::unit_content(content));
            return RuleAction{RuleAction::Star{}};
        case 4:
            WF_TRY_VOID(json::unit_content(content));
            return RuleAction{RuleAction::Delete{}};
        default: {
            WF_TRY(const Value* c, json::newtype_content(content));
            WF_TRY(Priority p, deserialize_priority(*c));
            return RuleAction{RuleAction::SetPriority{p}};
        }
    }
}
Decoded<RuleAction> read_rule_action_map(const Value& object) {
    return detail::read_one_key_object(object, read_rule_action_variant);
}
Decoded<RuleAction> deserialize_rule_action(const Value& v) {
    return detail::read_enum_value(v, read_rule_action_variant);
}

// ---- Priority ----

Decoded<Priority> read_priority_variant(std::string_view name, const Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kPriorityNames));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<Priority>(index);
}
Decoded<Priority> read_priority_map(const Value& object) {
    return detail::read_one_key_object(object, read_priority_variant);
}
Decoded<Priority> deserialize_priority(const Value& v) {
    return detail::read_enum_value(v, read_priority_variant);
}

// ---- forms ----

Decoded<Rule> RuleForm::from_value(const Value& v) {
    return deserialize_rule(v);
}
void RuleForm::write(json::Writer& w, const Rule& r) {
    json::write_record(w, r, kRuleSpec);
}

}  // namespace wf::wire
