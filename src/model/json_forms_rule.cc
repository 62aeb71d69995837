// Column codecs of rules and calendar events: matches, conditions, actions, priority, attendees.
#include <array>

#include "model/detail/json_forms.h"
#include "model/json_forms.h"

namespace wf {
namespace {

using forms_detail::newtype_text;
using forms_detail::newtype_value;
using forms_detail::StringC;
using forms_detail::write_newtype;
using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

constexpr std::array<std::string_view, 5> kStringMatchNames = {"Contains", "Equals", "StartsWith",
                                                               "EndsWith", "Regex"};
constexpr std::array<std::string_view, 5> kConditionNames = {"From", "To", "Subject", "Body",
                                                             "HasAttachment"};
constexpr std::array<std::string_view, 3> kPriorityNames = {"Normal", "Vip", "Low"};
constexpr std::array<std::string_view, 6> kRuleActionNames = {"MoveTo", "Label",  "MarkRead",
                                                              "Star",   "Delete", "SetPriority"};
constexpr std::array<std::string_view, 4> kAttendeeStatusNames = {"Accepted", "Declined",
                                                                  "Tentative", "NeedsAction"};
constexpr std::array<std::string_view, 3> kEventStatusNames = {"Confirmed", "Tentative",
                                                               "Cancelled"};

constexpr json::Field<Attendee> kAttendeeFields[] = {
    json::optional_field<&Attendee::name>("name"),
    json::required<&Attendee::email>("email"),
    json::required<&Attendee::status>("status"),
};
constexpr json::RecordSpec<Attendee> kAttendeeSpec{"struct Attendee", kAttendeeFields};

}  // namespace

WF_DEFINE_RECORD_CODEC(Attendee, AttendeeCodec, kAttendeeSpec)

WF_DEFINE_UNIT_ENUM_CODEC(Priority, PriorityCodec, kPriorityNames)
WF_DEFINE_UNIT_ENUM_CODEC(AttendeeStatus, AttendeeStatusCodec, kAttendeeStatusNames)
WF_DEFINE_UNIT_ENUM_CODEC(EventStatus, EventStatusCodec, kEventStatusNames)

// ---- StringMatch ----

Decoded<StringMatch> StringMatchCodec::from_value(const Value& v) {
    return json::read_variant_value<StringMatch>(
        v, kStringMatchNames, [](std::size_t i, const Value* c) -> Decoded<StringMatch> {
            WF_TRY(std::string text, newtype_value<StringC>(c));
            return StringMatch{static_cast<StringMatch::Kind>(i), std::move(text)};
        });
}

Decoded<StringMatch> StringMatchCodec::from_text(TextReader& r) {
    return json::read_variant_text<StringMatch>(
        r, kStringMatchNames, [](std::size_t i, TextReader* c) -> Decoded<StringMatch> {
            WF_TRY(std::string text, newtype_text<StringC>(c));
            return StringMatch{static_cast<StringMatch::Kind>(i), std::move(text)};
        });
}

void StringMatchCodec::write(Writer& w, const StringMatch& x) {
    write_newtype<StringC>(w, kStringMatchNames[static_cast<std::size_t>(x.kind)], x.text);
}

// ---- Condition ----

Decoded<Condition> ConditionCodec::from_value(const Value& v) {
    return json::read_variant_value<Condition>(
        v, kConditionNames, [](std::size_t i, const Value* c) -> Decoded<Condition> {
            auto kind = static_cast<Condition::Kind>(i);
            if (kind == Condition::Kind::HasAttachment) {
                WF_TRY_VOID(json::unit_content(c));
                return Condition::has_attachment();
            }
            WF_TRY(StringMatch m, newtype_value<StringMatchCodec>(c));
            return Condition{kind, std::move(m)};
        });
}

Decoded<Condition> ConditionCodec::from_text(TextReader& r) {
    return json::read_variant_text<Condition>(
        r, kConditionNames, [](std::size_t i, TextReader* c) -> Decoded<Condition> {
            auto kind = static_cast<Condition::Kind>(i);
            if (kind == Condition::Kind::HasAttachment) {
                WF_TRY_VOID(json::unit_content_text(c));
                return Condition::has_attachment();
            }
            WF_TRY(StringMatch m, newtype_text<StringMatchCodec>(c));
            return Condition{kind, std::move(m)};
        });
}

void ConditionCodec::write(Writer& w, const Condition& x) {
    std::string_view name = kConditionNames[static_cast<std::size_t>(x.kind)];
    if (x.kind == Condition::Kind::HasAttachment)
        w.string(name);
    else
        write_newtype<StringMatchCodec>(w, name, x.match);
}

// ---- RuleAction ----

Decoded<RuleAction> RuleActionCodec::from_value(const Value& v) {
    return json::read_variant_value<RuleAction>(
        v, kRuleActionNames, [](std::size_t i, const Value* c) -> Decoded<RuleAction> {
            switch (i) {
                case 0: {
                    WF_TRY(Uuid id, newtype_value<json::DefaultCodec<Uuid>>(c));
                    return RuleAction{RuleAction::MoveTo{id}};
                }
                case 1: {
                    WF_TRY(std::string label, newtype_value<StringC>(c));
                    return RuleAction{RuleAction::Label{std::move(label)}};
                }
                case 2:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::MarkRead{}};
                case 3:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::Star{}};
                case 4:
                    WF_TRY_VOID(json::unit_content(c));
                    return RuleAction{RuleAction::Delete{}};
                default: {
                    WF_TRY(Priority p, newtype_value<PriorityCodec>(c));
                    return RuleAction{RuleAction::SetPriority{p}};
                }
            }
        });
}

Decoded<RuleAction> RuleActionCodec::from_text(TextReader& r) {
    return json::read_variant_text<RuleAction>(
        r, kRuleActionNames, [](std::size_t i, TextReader* c) -> Decoded<RuleAction> {
            switch (i) {
                case 0: {
                    WF_TRY(Uuid id, newtype_text<json::DefaultCodec<Uuid>>(c));
                    return RuleAction{RuleAction::MoveTo{id}};
                }
                case 1: {
                    WF_TRY(std::string label, newtype_text<StringC>(c));
                    return RuleAction{RuleAction::Label{std::move(label)}};
                }
                case 2:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::MarkRead{}};
                case 3:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::Star{}};
                case 4:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return RuleAction{RuleAction::Delete{}};
                default: {
                    WF_TRY(Priority p, newtype_text<PriorityCodec>(c));
                    return RuleAction{RuleAction::SetPriority{p}};
                }
            }
        });
}

void RuleActionCodec::write(Writer& w, const RuleAction& x) {
    std::string_view name = kRuleActionNames[x.value.index()];
    if (auto* m = std::get_if<RuleAction::MoveTo>(&x.value))
        write_newtype<json::DefaultCodec<Uuid>>(w, name, m->folder_id);
    else if (auto* l = std::get_if<RuleAction::Label>(&x.value))
        write_newtype<StringC>(w, name, l->label);
    else if (auto* p = std::get_if<RuleAction::SetPriority>(&x.value))
        write_newtype<PriorityCodec>(w, name, p->priority);
    else
        w.string(name);
}

}  // namespace wf
