// User rules: what a rule tests and what it does, and the blocked senders beside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/uuid.h"

namespace wf {

// Normal, Vip or Low: the priority of a contact and of a rule action.
enum class Priority { Normal, Vip, Low };

// "Normal", "Vip" or "Low": the bare word of contacts.priority (no JSON quotes).
std::string_view format_priority(Priority p);
// The priority whose word equals text exactly; none for any other text.
std::optional<Priority> parse_priority_word(std::string_view text);

// Every kind carries one text: the text or the pattern to match.
struct StringMatch {
    enum class Kind { Contains, Equals, StartsWith, EndsWith, Regex };
    Kind kind = Kind::Contains;
    std::string text;
    friend bool operator==(const StringMatch&, const StringMatch&) = default;
};

// From, To, Subject and Body carry a StringMatch; HasAttachment carries nothing (match unused).
struct Condition {
    enum class Kind { From, To, Subject, Body, HasAttachment };
    Kind kind = Kind::HasAttachment;
    StringMatch match;

    static Condition has_attachment() { return {Kind::HasAttachment, {}}; }
    friend bool operator==(const Condition&, const Condition&) = default;
};

struct RuleAction {
    struct MoveTo {
        Uuid folder_id;
        friend bool operator==(const MoveTo&, const MoveTo&) = default;
    };
    struct Label {
        std::string label;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct MarkRead {
        friend bool operator==(const MarkRead&, const MarkRead&) = default;
    };
    struct Star {
        friend bool operator==(const Star&, const Star&) = default;
    };
    struct Delete {
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct SetPriority {
        Priority priority = Priority::Normal;
        friend bool operator==(const SetPriority&, const SetPriority&) = default;
    };
    std::variant<MoveTo, Label, MarkRead, Star, Delete, SetPriority> value;
    friend bool operator==(const RuleAction&, const RuleAction&) = default;
};

struct Rule {
    Uuid id;
    std::optional<Uuid> account_id;  // none: the rule applies to every account
    std::string name;
    std::vector<Condition> conditions;
    std::vector<RuleAction> actions;
    bool enabled = true;
    bool stop_processing = false;
    friend bool operator==(const Rule&, const Rule&) = default;
};

struct BlockedSender {
    Uuid id;
    std::string address;
    Uuid account_id;
    std::string blocked_at;  // as stored
    friend bool operator==(const BlockedSender&, const BlockedSender&) = default;
};

}  // namespace wf
