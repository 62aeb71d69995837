#include "model/rule.h"

#include <array>

namespace wf {

namespace {
constexpr std::array<std::string_view, 3> kPriorityWords = {"Normal", "Vip", "Low"};
}  // namespace

std::string_view format_priority(Priority p) {
    return kPriorityWords[static_cast<std::size_t>(p)];
}

std::optional<Priority> parse_priority_word(std::string_view text) {
    for (std::size_t i = 0; i < kPriorityWords.size(); ++i)
        if (kPriorityWords[i] == text) return static_cast<Priority>(i);
    return std::nullopt;
}

}  // namespace wf
